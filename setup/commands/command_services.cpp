// The install commands' entries in the host record.
#include "setup/commands/command_services.h"

#include "setup/commands/copy_list.h"
#include "setup/commands/message_box_command.h"
#include "setup/commands/registry_command.h"
#include "setup/commands/single_copy.h"

// Sets these five entries and leaves the rest of the record as it is, so services filled in
// earlier survive; a null record is ignored.
void SetCommandServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnKWCopyFileList = &KWCopyFileList;
    context->pfnCreateDirectory = &CreateDirectory;
    context->pfnKWCopyFile = &KWCopyFile;
    context->pfnRegDBSetKeyValue = &RegDBSetKeyValue;
    context->pfnMessageBox = &MessageBox;
}
