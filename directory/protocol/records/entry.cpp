/*
 * Builds, searches, frees and normalises directory entries. The merge and append calls find or
 * create an attribute and pass their values on to AppendValues, which allocates one block per call
 * and links its nodes to the end of the list. Freeing relies on that layout: a header in front of
 * each block tells how many consecutive list nodes belong to it. An entry's allocation context,
 * when set, supplies all of its records and makes entry_destroy do nothing. Assertions take a
 * separate path: decode, lower-case the type, look up its syntax, normalise the value.
 */
#include "directory/protocol/records/entry.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/entry_alloc.h"
#include "platform/trace/qxldptrace.h"

namespace {

inline constexpr int kValueFreeTraceKind = 522;

// A block of value nodes starts with its node count, so that freeing can walk
// the list block by block without asking the allocator for the block's size.
struct ValueBlockHeader {
    std::size_t node_count;
};
// The first node sits directly behind the header, so the header's size must keep it aligned.
static_assert(sizeof(ValueBlockHeader) % alignof(SdValueNode) == 0);

// Returns the first node, not the start of the allocation. The nodes are uninitialised, and the
// caller must fill and link all of them.
SdValueNode* NewValueBlock(std::size_t count, void* ctx) {
    const std::size_t bytes = sizeof(ValueBlockHeader) + count * sizeof(SdValueNode);
    auto* header = static_cast<ValueBlockHeader*>(qxfe::RecordAlloc(ctx, bytes));
    header->node_count = count;
    return reinterpret_cast<SdValueNode*>(header + 1);
}

// Valid only for the first node of a block; from another node it would read node data as a header.
// The result is also the address that free needs.
ValueBlockHeader* HeaderOf(SdValueNode* first_of_block) {
    return reinterpret_cast<ValueBlockHeader*>(first_of_block) - 1;
}

berval* CopyValue(const berval* val, void* ctx) {
    // A value without bytes has nothing to copy: it is stored as the empty
    // value rather than taken for an allocation failure.
    static const berval kEmpty{0, const_cast<char*>("")};
    // The stated length is ignored here, so a value of length 5 with null bytes is stored with
    // length 0.
    if (val->bv_val == nullptr) val = &kEmpty;
    berval* copy = ctx != nullptr ? ber_bvdup_ex(val, ctx) : ber_bvdup(val);
    if (copy == nullptr) qxfe::OutOfMemory("ber_bvdup", val->bv_len);
    return copy;
}

// Appends the "count" values of "vals" to "a" as one block.
void AppendValues(SdAttribute* a, const berval* const* vals, std::size_t count, void* ctx) {
    SdValueNode* block = NewValueBlock(count, ctx);
    a->count += static_cast<int>(count);
    for (std::size_t i = 0; i < count; ++i) {
        SdValueNode* node = &block[i];
        node->value = CopyValue(vals[i], ctx);
        node->next = nullptr;
        // Linking through "last" keeps the order of addition and joins the blocks: three values
        // and then one give a chain of four nodes, the third pointing into the second block.
        if (a->last != nullptr) {
            a->last->next = node;
        } else {
            a->first = node;
        }
        a->last = node;
    }
}

// Lower-cases a copy, since the caller's text is const and may be a literal.
char* LowerCopy(const char* type, void* ctx) {
    const std::size_t len = std::strlen(type);
    auto* copy = static_cast<char*>(qxfe::RecordAlloc(ctx, len + 1));
    std::memcpy(copy, type, len + 1);
    return attr_type_lower(copy);
}

// Appends a new, empty attribute to "e".
SdAttribute* AppendAttr(SdEntry* e, const char* type, bool borrow) {
    auto* a = static_cast<SdAttribute*>(qxfe::RecordAlloc(e->alloc_ctx, sizeof(SdAttribute)));
    // A borrowed type is never written through nor freed here.
    a->type = borrow ? const_cast<char*>(type) : LowerCopy(type, e->alloc_ctx);
    // attr_destroy reads this flag to decide whether the type may be freed.
    a->borrowed = borrow ? 1 : 0;
    a->first = nullptr;
    a->last = nullptr;
    a->count = 0;
    a->syntax = kSyntaxCaseIgnore;
    a->next = nullptr;
    if (e->last_attr != nullptr) {
        e->last_attr->next = a;
    } else {
        e->first_attr = a;
    }
    e->last_attr = a;
    ++e->attr_count;
    return a;
}

// "borrow" matters only when a new attribute is made; one that is found keeps its type and its
// flag.
SdAttribute* FindOrAppendAttr(SdEntry* e, const char* type, bool borrow) {
    SdAttribute* a = attr_list_find(e->first_attr, type);
    return a != nullptr ? a : AppendAttr(e, type, borrow);
}

}  // namespace

int entry_merge_attr(SdEntry* e, const char* type, berval** vals) {
    // The attribute is created before the values are counted, so an empty array still leaves an
    // attribute with no values.
    SdAttribute* a = FindOrAppendAttr(e, type, false);
    return values_add(a, vals, e->alloc_ctx);
}

int entry_merge_attr_value(SdEntry* e, const char* type, const berval* val, int borrow) {
    SdAttribute* a = FindOrAppendAttr(e, type, borrow != 0);
    return value_add_one(a, val, e->alloc_ctx);
}

int entry_append_attr(SdEntry* e, const char* type, const berval* val, int borrow) {
    // Skips the search, so types can repeat; later merges then go to the first attribute of that
    // type.
    SdAttribute* a = AppendAttr(e, type, borrow != 0);
    return value_add_one(a, val, e->alloc_ctx);
}

SdAttribute* attr_list_find(SdAttribute* first, const char* type) {
    for (SdAttribute* a = first; a != nullptr; a = a->next) {
        // The pointer test comes first and also lets a null "type" match an attribute whose type
        // is null, without reaching strcasecmp.
        if (a->type == type || (a->type != nullptr && type != nullptr && strcasecmp(a->type, type) == 0)) {
            return a;
        }
    }
    return nullptr;
}

void attr_destroy(SdAttribute* a) {
    if (a == nullptr) return;
    value_free(a);
    if (a->borrowed == 0) std::free(a->type);
    std::free(a);
}

void entry_destroy(SdEntry* e) {
    // With a context, neither the DN nor the entry record is freed either.
    if (e == nullptr || e->alloc_ctx != nullptr) return;
    SdAttribute* a = e->first_attr;
    while (a != nullptr) {
        // Read before attr_destroy frees the record that holds it.
        SdAttribute* next = a->next;
        attr_destroy(a);
        a = next;
    }
    std::free(e->dn);
    std::free(e);
}

char* attr_type_lower(char* type) {
    if (type == nullptr) return nullptr;
    for (char* p = type; *p != '\0'; ++p) {
        // An explicit range instead of tolower keeps the result independent of the locale and
        // leaves bytes from 0x80 up alone.
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return type;
}

int values_add(SdAttribute* a, berval** vals, void* ctx) {
    std::size_t count = 0;
    while (vals != nullptr && vals[count] != nullptr) ++count;
    // A block of zero nodes would be linked nowhere, and nothing could free it later.
    if (count == 0) return 0;
    AppendValues(a, vals, count, ctx);
    return 0;
}

int value_add_one(SdAttribute* a, const berval* val, void* ctx) {
    // The address of "val" serves as an array of one; the count is passed along, so no NULL
    // terminator is needed.
    AppendValues(a, &val, 1, ctx);
    return 0;
}

int value_free(SdAttribute* a) {
    // Check the whole list before freeing anything: a damaged list must leave
    // every value in place, not half of them freed behind live pointers.
    for (SdValueNode* block = a->first; block != nullptr;) {
        SdValueNode* node = block;
        // Starts at 1 because the first node is already in hand. In a block of three, two steps
        // reach the last node, whose "next" is the start of the following block or null.
        for (std::size_t i = 1; i < HeaderOf(block)->node_count; ++i) {
            node = node->next;
            if (node == nullptr) {
                tracer(0x10000, kValueFreeTraceKind,
                       "Error while attempting to free value structure in value_free()");
                return -1;
            }
        }
        block = node->next;
    }
    for (SdValueNode* block = a->first; block != nullptr;) {
        SdValueNode* node = block;
        // Read up front, because the header goes away with the block.
        const std::size_t count = HeaderOf(block)->node_count;
        for (std::size_t i = 0; i < count; ++i) {
            SdValueNode* next = node->next;
            ber_bvfree(node->value);
            // Stays on the block's last node, whose link leads to the next block.
            if (i + 1 < count) node = next;
        }
        // Must be read before the free below, since the node lies inside that block.
        SdValueNode* following = node->next;
        std::free(HeaderOf(block));
        block = following;
    }
    // Leaves a valid empty list, so the attribute can take new values or be destroyed.
    a->first = nullptr;
    a->last = nullptr;
    a->count = 0;
    return 0;
}

void value_normalize(char* value, int syntax) {
    if (value == nullptr || (syntax & kSyntaxCaseIgnore) == 0) return;
    // Runs first because it works on the whole DN; the loop below then upper-cases the shortened
    // text.
    if ((syntax & kSyntaxDn) != 0) dn_normalize(value);
    char* out = value;
    // Writing never overtakes reading, as each character is either copied once or dropped.
    for (const char* in = value; *in != '\0'; ++in) {
        char c = *in;
        if ((syntax & kSyntaxTelephone) != 0 && (c == ' ' || c == '-')) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        *out++ = c;
    }
    *out = '\0';
}

// Start from a zeroed "ava": after a failure ava_free frees any pointer it finds there.
int get_ava(BerElement* ber, SdAva* ava) {
    if (ber_scanf(ber, "{ao}", &ava->type, &ava->value) == LBER_ERROR) {
        tracer(65535, 0, "  get_ava ber_scanf\n");
        return 2;
    }
    attr_type_lower(ava->type);
    const int syntax = attr_type_syntax(ava->type);
    value_normalize(ava->value.bv_val, syntax);
    // Only the telephone and DN forms can shorten a value.
    if ((syntax & (kSyntaxTelephone | kSyntaxDn)) != 0 && ava->value.bv_val != nullptr) {
        // Dropped characters moved the terminator, so the decoded length is stale: "613-555"
        // arrives with length 7 and becomes "613555" with 6.
        ava->value.bv_len = static_cast<decltype(ava->value.bv_len)>(std::strlen(ava->value.bv_val));
    }
    return 0;
}

// The fields are cleared after freeing, so a second call on a record that was kept frees nothing.
// A non-zero "free_record" needs a record from the heap.
void ava_free(SdAva* ava, int free_record) {
    if (ava == nullptr) return;
    if (ava->type != nullptr) ber_memfree(ava->type);
    if (ava->value.bv_val != nullptr) ber_memfree(ava->value.bv_val);
    ava->type = nullptr;
    ava->value.bv_val = nullptr;
    ava->value.bv_len = 0;
    if (free_record != 0) std::free(ava);
}
