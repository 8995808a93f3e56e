// The install commands' entries in the host record.
#include "setup/commands/command_services.h"

#include "setup/commands/copy_list.h"
#include "setup/commands/single_copy.h"

void SetCommandServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnKWCopyFileList = &KWCopyFileList;
    context->pfnCreateDirectory = &CreateDirectory;
    context->pfnKWCopyFile = &KWCopyFile;
}
