/*
 * Puts the three dialog commands of this folder into the host record's function pointers, through
 * which the host reaches them; a null record is ignored.
 */
#include "setup/wizard/base_services.h"

#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/list_dialog.h"

void SetWizardBaseServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnDrawListDialog = &qx::wizard::DrawListDialog;
    context->pfnDrawGetPathDialog = &qx::wizard::DrawGetPathDialog;
    context->pfnDrawCompDialog = &qx::wizard::DrawCompDialog;
}
