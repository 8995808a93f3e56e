#include "setup/wizard/wizard_services.h"

#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/switch_dialog.h"

void SetWizardServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnDrawListDialog = &qx::wizard::DrawListDialog;
    context->pfnDrawGetPathDialog = &qx::wizard::DrawGetPathDialog;
    context->pfnDrawCompDialog = &qx::wizard::DrawCompDialog;
    context->pfnDrawSwitchDialog = &qx::wizard::DrawSwitchDialog;
}
