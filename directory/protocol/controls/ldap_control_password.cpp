/*
 * Builds and decodes the two password controls. Each Create passes its type id and criticality to
 * MakeOwnedControl, with a value writer only where there is a value. Each Decode checks the type
 * first, then the value, and returns none on a mismatch, so a returned object is fully read.
 */
#include "directory/protocol/controls/ldap_control_password.h"

#include "directory/protocol/controls/ldap_control_value.h"

std::unique_ptr<CQXldpCtrlPwdExpiring> CQXldpCtrlPwdExpiring::Create(SdCtrlErrorRecord* record,
                                                                     char criticality, int seconds) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    writer->Printf("{i}", static_cast<ber_int_t>(seconds));
    auto control =
        MakeOwnedControl<CQXldpCtrlPwdExpiring>(record, kCtrlPwdExpiring, criticality, writer.get());
    if (control) control->seconds_ = seconds;
    return control;
}

std::unique_ptr<CQXldpCtrlPwdExpiring> CQXldpCtrlPwdExpiring::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlPwdExpiring, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    ber_int_t seconds = 0;
    // A value that is not a sequence with an integer gives none rather than a control with 0
    // seconds.
    if (reader->Scanf("{i}", &seconds) == LBER_ERROR) return nullptr;
    auto control = std::make_unique<CQXldpCtrlPwdExpiring>(raw, false);
    control->seconds_ = seconds;
    return control;
}

std::unique_ptr<CQXldpCtrlPwdExpired> CQXldpCtrlPwdExpired::Create(SdCtrlErrorRecord* record,
                                                                   char criticality) {
    // The null writer stands for a control without a value, the only form that Decode accepts.
    return MakeOwnedControl<CQXldpCtrlPwdExpired>(record, kCtrlPwdExpired, criticality, nullptr);
}

std::unique_ptr<CQXldpCtrlPwdExpired> CQXldpCtrlPwdExpired::Decode(LDAPControl* raw) {
    // The value is looked at only after ctrl_matches has accepted "raw".
    if (!ctrl_matches(kCtrlPwdExpired, raw) || raw->ldctl_value.bv_val) return nullptr;
    return std::make_unique<CQXldpCtrlPwdExpired>(raw, false);
}
