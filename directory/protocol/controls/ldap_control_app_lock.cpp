#include "directory/protocol/controls/ldap_control_app_lock.h"

#include "directory/protocol/controls/ldap_control_value.h"

std::unique_ptr<CQXldpCtrlAppLock> CQXldpCtrlAppLock::Create(SdCtrlErrorRecord* record, char criticality,
                                                             int operation, int customer_id,
                                                             int application_id) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    writer->Printf("{iii}", static_cast<ber_int_t>(operation), static_cast<ber_int_t>(customer_id),
                   static_cast<ber_int_t>(application_id));
    auto control = MakeOwnedControl<CQXldpCtrlAppLock>(record, kCtrlAppLock, criticality, writer.get());
    if (control) {
        control->operation_ = operation;
        control->customer_id_ = customer_id;
        control->application_id_ = application_id;
    }
    return control;
}

std::unique_ptr<CQXldpCtrlAppLock> CQXldpCtrlAppLock::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlAppLock, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    ber_int_t operation = 0, customer_id = 1, application_id = 1;
    if (reader->Scanf("{iii}", &operation, &customer_id, &application_id) == LBER_ERROR) return nullptr;
    auto control = std::make_unique<CQXldpCtrlAppLock>(raw, false);
    control->operation_ = operation;
    control->customer_id_ = customer_id;
    control->application_id_ = application_id;
    return control;
}
