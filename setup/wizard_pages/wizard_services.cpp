#include "setup/wizard_pages/wizard_services.h"

#include "setup/wizard/base_services.h"
#include "setup/wizard_pages/custom_dialog.h"
#include "setup/wizard_pages/msg_dialog.h"
#include "setup/wizard_pages/query_dialog.h"
#include "setup/wizard_pages/switch_dialog.h"
#include "setup/wizard_pages/text_dialog.h"
#include "setup/wizard_pages/time_dialog.h"
#include "setup/wizard_pages/user_dialog.h"

void SetWizardServices(TarnHostContext* context) {
    if (!context) return;
    SetWizardBaseServices(context);
    context->pfnCustomDialog = &qx::wizard::CustomDialog;
    context->pfnDrawMsgDialog = &qx::wizard::DrawMsgDialog;
    context->pfnDrawTextDialog = &qx::wizard::DrawTextDialog;
    context->pfnDrawQueryDialog = &qx::wizard::DrawQueryDialog;
    context->pfnDrawUserDialog = &qx::wizard::DrawUserDialog;
    context->pfnDrawTimeDialog = &qx::wizard::DrawTimeDialog;
    context->pfnDrawSwitchDialog = &qx::wizard::DrawSwitchDialog;
}
