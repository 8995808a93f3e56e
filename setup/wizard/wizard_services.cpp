/*
 * Connects the wizard commands to the host record by storing their addresses in its function
 * pointers, through which callers holding only the record reach the pages.
 */
#include "setup/wizard/wizard_services.h"

#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/custom_dialog.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/msg_dialog.h"
#include "setup/wizard/query_dialog.h"
#include "setup/wizard/switch_dialog.h"
#include "setup/wizard/text_dialog.h"
#include "setup/wizard/time_dialog.h"
#include "setup/wizard/user_dialog.h"

// Sets ten entries and leaves the rest of the record alone. A null context is ignored. An entry
// must match its command's signature exactly, or the assignment does not compile.
void SetWizardServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnDrawListDialog = &qx::wizard::DrawListDialog;
    context->pfnDrawGetPathDialog = &qx::wizard::DrawGetPathDialog;
    context->pfnDrawCompDialog = &qx::wizard::DrawCompDialog;
    context->pfnCustomDialog = &qx::wizard::CustomDialog;
    context->pfnDrawMsgDialog = &qx::wizard::DrawMsgDialog;
    context->pfnDrawTextDialog = &qx::wizard::DrawTextDialog;
    context->pfnDrawQueryDialog = &qx::wizard::DrawQueryDialog;
    context->pfnDrawUserDialog = &qx::wizard::DrawUserDialog;
    context->pfnDrawTimeDialog = &qx::wizard::DrawTimeDialog;
    context->pfnDrawSwitchDialog = &qx::wizard::DrawSwitchDialog;
}
