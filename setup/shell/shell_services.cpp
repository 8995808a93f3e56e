#include "setup/shell/shell_services.h"

#include "setup/shell/input_block.h"
#include "setup/shell/program_groups.h"
#include "setup/shell/shortcut.h"

void SetShellServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnAddPMGroup = &AddPMGroup;
    context->pfnAddPMItem = &AddPMItem;
    context->pfnExecuteWithInputBlocked = &ExecuteWithInputBlocked;
    context->pfnKWCreateShortcut = &KWCreateShortcut;
}
