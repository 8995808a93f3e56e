#include "directory/protocol/controls/ldap_control_sort_keys.h"

#include <cctype>
#include <cstring>

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_codes.h"

namespace {

inline constexpr int kSortKeyGrowth = 10;  // keys added per growth of a writable list

bool IsSpace(char c) {
    // The cast matters: isspace is undefined for negative values other than EOF, which a signed
    // char gives for bytes above 0x7f.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Gives the number of keys to expect. A lone "-" is a run too: "- cn" counts 2, but the first
// ParseOneKey takes both parts, the second finds no type, and the parse ends with -1.
std::size_t CountRuns(const char* text) {
    std::size_t runs = 0;
    bool in_run = false;
    for (const char* p = text; *p; ++p) {
        if (IsSpace(*p)) {
            in_run = false;
        } else if (!in_run) {
            in_run = true;
            ++runs;
        }
    }
    return runs;
}

void FreeKey(LDAPSortKey* key) {
    if (!key) return;
    CtrlFree(key->sk_attrtype);
    CtrlFree(key->sk_matchruleoid);
    CtrlFree(key);
}

// Parses one key from *cursor and moves the cursor past the character that
// ended it. Returns 0, 90 or -1 (no attribute type).
int ParseOneKey(const char** cursor, LDAPSortKey** out) {
    enum class State { kBeforeType, kInType, kAfterColon, kInRule };
    State state = State::kBeforeType;
    const char* p = *cursor;
    const char* type = nullptr;
    std::size_t type_len = 0;
    const char* rule = nullptr;
    std::size_t rule_len = 0;
    char reverse = 0;
    bool done = false;
    while (!done && *p) {
        char c = *p++;
        switch (state) {
            case State::kBeforeType:
                if (IsSpace(c)) break;
                // Only a dash before the type means reverse; later ones, as in "given-name",
                // belong to the text.
                if (c == '-') {
                    reverse = 1;
                    break;
                }
                // p has already moved past c, so the character just read is at p - 1.
                type = p - 1;
                state = State::kInType;
                break;
            case State::kInType:
                if (IsSpace(c)) {
                    type_len = static_cast<std::size_t>(p - 1 - type);
                    done = true;
                } else if (c == ':') {
                    type_len = static_cast<std::size_t>(p - 1 - type);
                    state = State::kAfterColon;
                }
                break;
            case State::kAfterColon:
                // A colon followed by a blank gives a key without a rule.
                if (IsSpace(c)) {
                    done = true;
                } else {
                    rule = p - 1;
                    state = State::kInRule;
                }
                break;
            case State::kInRule:
                if (IsSpace(c)) {
                    rule_len = static_cast<std::size_t>(p - 1 - rule);
                    done = true;
                }
                break;
        }
    }
    if (!done) {  // the end of the text ends every state
        // At the end of the text p stands on the terminator, not past a delimiter, so nothing is
        // subtracted: "cn" gives 2.
        if (state == State::kInType) type_len = static_cast<std::size_t>(p - type);
        if (state == State::kInRule) rule_len = static_cast<std::size_t>(p - rule);
    }
    *cursor = p;
    if (!type) return -1;

    // Zeroed memory lets FreeKey handle a key whose copies were not all made.
    auto* key = static_cast<LDAPSortKey*>(CtrlCalloc(1, sizeof(LDAPSortKey)));
    if (!key) return kLdapCtrlNoMemory;
    key->sk_reverseorder = reverse;
    key->sk_attrtype = CtrlMemDup(type, type_len);
    if (rule) key->sk_matchruleoid = CtrlMemDup(rule, rule_len);
    if (!key->sk_attrtype || (rule && !key->sk_matchruleoid)) {
        FreeKey(key);
        return kLdapCtrlNoMemory;
    }
    *out = key;
    return kLdapCtrlSuccess;
}

}  // namespace

int sort_keys_parse(LDAPSortKey*** keys, const char* text) {
    *keys = nullptr;
    if (!text) return kLdapCtrlParamError;
    std::size_t count = CountRuns(text);
    if (count == 0) return kLdapCtrlParamError;

    // One slot more than keys, all null at first, so the array is properly terminated after every
    // step of the loop.
    auto** array = static_cast<LDAPSortKey**>(CtrlCalloc(count + 1, sizeof(LDAPSortKey*)));
    if (!array) return kLdapCtrlNoMemory;
    const char* cursor = text;
    for (std::size_t i = 0; i < count; ++i) {
        int rc = ParseOneKey(&cursor, &array[i]);
        if (rc != kLdapCtrlSuccess) {
            // Frees just the keys parsed so far, because the failed slot is still null.
            sort_keys_free(array);
            return rc;
        }
    }
    array[count] = nullptr;
    *keys = array;
    return kLdapCtrlSuccess;
}

void sort_keys_free(LDAPSortKey** keys) {
    if (!keys) return;
    for (LDAPSortKey** k = keys; *k; ++k) FreeKey(*k);
    CtrlFree(keys);
}

// Wraps the caller's array, which must outlive the list. Without an array the list starts empty
// and writable.
CQXldpSortKeyList::CQXldpSortKeyList(LDAPSortKey** keys) {
    if (!keys) return;
    keys_ = keys;
    read_only_ = true;
    while (keys_[count_]) ++count_;
    capacity_ = count_;
}

CQXldpSortKeyList::~CQXldpSortKeyList() {
    if (!read_only_) sort_keys_free(keys_);
}

int CQXldpSortKeyList::Parse(const char* text) {
    if (read_only_) return kLdapCtrlNotSupported;
    // The old keys go first, so a failed parse leaves an empty list, and "text" must not point
    // into one of them.
    sort_keys_free(keys_);
    keys_ = nullptr;
    count_ = capacity_ = 0;
    int rc = sort_keys_parse(&keys_, text);
    if (rc == kLdapCtrlSuccess) {
        while (keys_[count_]) ++count_;
        capacity_ = count_;
    }
    return rc;
}

// Stores copies of both texts. A failure leaves the count and the existing keys as they were.
int CQXldpSortKeyList::Add(const char* type, const char* rule, char reverse) {
    if (read_only_) return kLdapCtrlNotSupported;
    if (!type) return kLdapCtrlParamError;
    if (count_ >= capacity_) {
        int grown = capacity_ + kSortKeyGrowth;
        // Capacity does not count the terminator: growing from 0 to 10 allocates 11 slots.
        auto** array = static_cast<LDAPSortKey**>(CtrlRealloc(keys_, (grown + 1) * sizeof(LDAPSortKey*)));
        if (array) {
            keys_ = array;
            capacity_ = grown;
            // Terminates the new array at once, since the key allocation below may still fail and
            // the destructor walks to the null.
            keys_[count_] = nullptr;
        }
        if (count_ >= capacity_) return kLdapCtrlNoMemory;
    }
    auto* key = static_cast<LDAPSortKey*>(CtrlCalloc(1, sizeof(LDAPSortKey)));
    if (!key) return kLdapCtrlNoMemory;
    key->sk_attrtype = CtrlStrDup(type);
    key->sk_matchruleoid = CtrlStrDup(rule);
    key->sk_reverseorder = reverse;
    // A null rule copy is an error only when a rule was given.
    if (!key->sk_attrtype || (rule && !key->sk_matchruleoid)) {
        FreeKey(key);
        return kLdapCtrlNoMemory;
    }
    keys_[count_++] = key;
    keys_[count_] = nullptr;
    return kLdapCtrlSuccess;
}

// The key stays the list's and is gone after Parse or the list's destruction, if the list owns its
// array.
const LDAPSortKey* CQXldpSortKeyList::Get(int index) const {
    if (index < 0 || index >= count_ || !keys_) return nullptr;
    return keys_[index];
}
