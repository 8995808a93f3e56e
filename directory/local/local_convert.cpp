/*
 * Builds entries, modification lists and filter trees out of the caller's structures, copying
 * texts and values so that the results can be freed apart from the arguments. Entry and list
 * building both read values through one helper, which hides whether a modification carries strings
 * or bervals. An entry gets the values named in its DN before those of the modifications, and on
 * failure the half-built entry is destroyed and the output stays null. A list is linked node by
 * node into the caller's pointer, so it can be walked at every stage.
 */
#include "directory/local/local_convert.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/filter_string.h"

namespace {

char* Copy(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    char* c = static_cast<char*>(fe_malloc(n));
    std::memcpy(c, s, n);
    return c;
}

bool IsBerValues(const CQXDirLocal::LDAPMod* mod) {
    return (mod->mod_op & CQXDirLocal::kModBValues) != 0;
}

// Only the first slot is looked at: a null array and an array that starts with its terminator both
// count as having no values.
bool HasValues(const CQXDirLocal::LDAPMod* mod) {
    return IsBerValues(mod) ? mod->mod_vals.modv_bvals && mod->mod_vals.modv_bvals[0]
                            : mod->mod_vals.modv_strvals && mod->mod_vals.modv_strvals[0];
}

// The values of "mod" as a NULL-terminated array of new bervals.
berval** Values(const CQXDirLocal::LDAPMod* mod) {
    std::size_t n = 0;
    if (IsBerValues(mod)) {
        for (berval** v = mod->mod_vals.modv_bvals; v && *v; ++v) ++n;
    } else {
        for (char** v = mod->mod_vals.modv_strvals; v && *v; ++v) ++n;
    }
    // The extra zeroed slot keeps the array terminated while it fills, so a failure halfway can
    // hand it to ber_bvecfree. A modification without values gives an empty array, not null; null
    // means failure.
    auto** out = static_cast<berval**>(fe_calloc(n + 1, sizeof(berval*)));
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = IsBerValues(mod) ? ber_bvdup(mod->mod_vals.modv_bvals[i])
                                  : ber_bvcrt(mod->mod_vals.modv_strvals[i]);
        if (!out[i]) {
            ber_bvecfree(out);
            return nullptr;
        }
    }
    return out;
}

}  // namespace

int QXDirLocal_ModsToEntry(const char* dn, CQXDirLocal::LDAPMod** mods, SdEntry** entry) {
    *entry = nullptr;
    if (!mods || !mods[0] || !HasValues(mods[0])) return 83;
    auto* e = static_cast<SdEntry*>(fe_calloc(1, sizeof(SdEntry)));
    e->dn = dn_normalized(Copy(dn ? dn : ""));
    // The values of the first RDN: components up to the first ",", split at "+".
    std::string split = dn ? dn : "";
    std::size_t comma = split.find(',');
    if (comma != std::string::npos) {
        std::string rdn = split.substr(0, comma);
        std::size_t start = 0;
        for (;;) {
            std::size_t plus = rdn.find('+', start);
            // For "cn=a+sn=b,o=x" the RDN is "cn=a+sn=b": the plus at 4 ends the part "cn=a",
            // start becomes 5, and the last part is "sn=b".
            std::string part =
                rdn.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            std::size_t eq = part.find('=');
            if (eq == std::string::npos) {
                entry_destroy(e);
                return 34;
            }
            std::string type = part.substr(0, eq);
            // Points into part without copying, so it must be merged within this pass. For "cn=a",
            // eq is 2 and the length is 4 - 2 - 1 = 1.
            berval value{static_cast<ber_len_t>(part.size() - eq - 1), part.data() + eq + 1};
            berval* values[] = {&value, nullptr};
            if (entry_merge_attr(e, type.c_str(), values) != 0) {
                entry_destroy(e);
                return 83;
            }
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
    }
    for (CQXDirLocal::LDAPMod** m = mods; *m; ++m) {
        if (!(*m)->mod_type) {
            entry_destroy(e);
            return 83;
        }
        berval** values = Values(*m);
        // A failed conversion becomes -1 and so shares the failure path of a failed merge.
        int rc = values ? entry_merge_attr(e, (*m)->mod_type, values) : -1;
        ber_bvecfree(values);
        if (rc != 0) {
            entry_destroy(e);
            return 83;
        }
    }
    *entry = e;
    return 0;
}

int QXDirLocal_ModsToModList(CQXDirLocal::LDAPMod** mods, LDAPMod** list) {
    *list = nullptr;
    // Holds the address of the pointer to fill next, first the caller's and then each node's
    // mod_next, which keeps the order without a special first case.
    LDAPMod** link = list;
    for (CQXDirLocal::LDAPMod** m = mods; m && *m; ++m) {
        auto* node = static_cast<LDAPMod*>(fe_calloc(1, sizeof(LDAPMod)));
        *link = node;
        link = &node->mod_next;
        // The values are bervals from here on whatever the input was, so the flag that told them
        // apart is dropped.
        node->mod_op = (*m)->mod_op & ~CQXDirLocal::kModBValues;
        node->mod_type = attr_type_lower(Copy((*m)->mod_type ? (*m)->mod_type : ""));
        node->mod_bvalues = Values(*m);
        if (!node->mod_bvalues) return 1;
    }
    return 0;
}

void QXDirLocal_FreeModList(LDAPMod* list) {
    mods_free(list);
}

int QXDirLocal_StrToFilter(char* text, SdFilter** filter) {
    *filter = nullptr;
    if (!text) return -1;
    return filter_from_string(text, filter) == 0 ? 0 : -1;
}
