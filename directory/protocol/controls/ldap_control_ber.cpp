/*
 * Wraps one BER element for either writing or reading, a direction fixed by the constructor. Each
 * step that can fail checks the error flag and the direction before it calls the BER library. A
 * step in the wrong direction is refused without setting the flag, so the wrapper stays usable.
 */
#include "directory/protocol/controls/ldap_control_ber.h"

CQXldpBer::CQXldpBer(SdCtrlErrorRecord* record) : reading_(false) {
    ber_ = ber_alloc_t(record ? record->ber_options : 0);
    if (!ber_) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        throw kLdapCtrlNoMemory;
    }
}

CQXldpBer::CQXldpBer(const berval* value) : reading_(true) {
    if (!value) throw kLdapCtrlParamError;
    ber_ = ber_init_v3(value);
    if (!ber_) throw kLdapCtrlNoMemory;
}

CQXldpBer::~CQXldpBer() {
    // The 1 releases the buffer along with the element. A constructor that throws never gets here,
    // so ber_ is set.
    ber_free(ber_, 1);
}

int CQXldpBer::Printf(const char* format, ...) {
    if (error_ || reading_) return -1;
    va_list args;
    va_start(args, format);
    int rc = ber_printfV(ber_, format, args);
    va_end(args);
    if (rc == -1) error_ = true;
    return rc;
}

ber_tag_t CQXldpBer::Scanf(const char* format, ...) {
    if (error_ || !reading_) return LBER_ERROR;
    va_list args;
    va_start(args, format);
    ber_tag_t tag = ber_scanfV(ber_, format, args);
    va_end(args);
    if (tag == LBER_ERROR) error_ = true;
    return tag;
}

ber_tag_t CQXldpBer::PeekTag(ber_len_t* length) {
    if (error_ || !reading_) return LBER_ERROR;
    return ber_peek_tag(ber_, length);
}

ber_tag_t CQXldpBer::FirstElement(ber_len_t* length, char** end) {
    if (error_ || !reading_) return LBER_ERROR;
    ber_tag_t tag = ber_first_element(ber_, length, end);
    if (tag == LBER_ERROR) error_ = true;
    return tag;
}

ber_tag_t CQXldpBer::NextElement(ber_len_t* length, char* end) {
    if (error_ || !reading_) return LBER_ERROR;
    ber_tag_t tag = ber_next_element(ber_, length, end);
    if (tag == LBER_ERROR) error_ = true;
    return tag;
}

ber_len_t CQXldpBer::Remaining() const {
    // Without the pointer comparison, a negative difference would turn into a huge unsigned length
    // in the cast below.
    if (!reading_ || !ber_->ber_ptr || ber_->ber_end <= ber_->ber_ptr) return 0;
    return static_cast<ber_len_t>(ber_->ber_end - ber_->ber_ptr);
}
