// The generic list. A node is the header (two key hashes and the next record's
// address) directly before the record copy: one allocation of its own, or in
// a pooled list a slot of a block shared by many nodes.
#include <malloc.h>
#include <sys/mman.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "messaging/transfer/mta_crc.h"
#include "messaging/transfer/mta_list_internal.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_report.h"

namespace {

struct NodeHeader {
    std::uint32_t key1_hash;
    std::uint32_t key2_hash;
    void* next;
};
static_assert(sizeof(NodeHeader) == 8 + sizeof(void*));

// A pooled list's block: this header, then node slots.
struct Block {
    Block* previous;
    std::size_t bytes;  // the whole block
};

// The list as the library allocates it: the public part first.
struct ListState {
    QXmta_tList list;
    // Pooled: the nodes are carved from blocks mapped fresh (zero pages, so a
    // node needs no clearing) and given back together when the list goes. A
    // deleted node's slot stays unused until then.
    bool pooled;
    Block* last_block;  // the one nodes are taken from, null before the first
    std::size_t used;   // bytes of it taken
};
static_assert(std::is_standard_layout_v<ListState>);

// The first block holds a few nodes (most lists are short), each next one
// twice the last, up to about 16 MB.
constexpr std::size_t kFirstBlockNodes = 32;
constexpr std::size_t kMaxBlockBytes = std::size_t{16} << 20;
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

ListState* StateOf(QXmta_tList* list) {
    return reinterpret_cast<ListState*>(list);
}

std::size_t NodeBytes(const QXmta_tList* list) {
    const std::size_t n = sizeof(NodeHeader) + list->element_size;
    return (n + alignof(NodeHeader) - 1) / alignof(NodeHeader) * alignof(NodeHeader);
}

// A zeroed node: a slot of a pooled list's block, or an allocation of its own.
NodeHeader* NewNode(QXmta_tList* list) {
    ListState* state = StateOf(list);
    if (!state->pooled)
        return static_cast<NodeHeader*>(std::calloc(1, sizeof(NodeHeader) + list->element_size));
    const std::size_t node = NodeBytes(list);
    Block* block = state->last_block;
    if (block == nullptr || state->used + node > block->bytes) {
        std::size_t nodes = block == nullptr ? kFirstBlockNodes : 2 * (block->bytes - sizeof(Block)) / node;
        nodes = std::max<std::size_t>(1, std::min(nodes, kMaxBlockBytes / node));
        const std::size_t bytes = sizeof(Block) + nodes * node;
        void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        // A big block in large pages: far fewer faults, and a walk of
        // elements of 2 KB each no longer needs a page-table entry per element.
        if (bytes >= kLargePageBytes) ::madvise(base, bytes, MADV_HUGEPAGE);
        block = static_cast<Block*>(base);
        *block = Block{state->last_block, bytes};
        state->last_block = block;
        state->used = sizeof(Block);
    }
    auto* header = reinterpret_cast<NodeHeader*>(reinterpret_cast<unsigned char*>(block) + state->used);
    state->used += node;
    return header;
}

NodeHeader* HeaderOf(void* record) {
    return reinterpret_cast<NodeHeader*>(static_cast<unsigned char*>(record) - sizeof(NodeHeader));
}

// The key at "offset" of a record: the units up to its terminator, never past
// the record's end (a key that fills its record without a terminator ends there).
std::size_t KeyUnits(const QXmta_tList* list, const void* record, std::uint32_t offset) {
    const auto* key = reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(record) + offset);
    std::size_t max = (list->element_size - offset) / sizeof(char16_t);
    std::size_t n = 0;
    while (n < max && key[n] != 0) ++n;
    return n;
}

const char16_t* KeyAt(const void* record, std::uint32_t offset) {
    return reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(record) + offset);
}

bool KeyMatches(const QXmta_tList* list, void* record, std::uint32_t offset, std::uint32_t stored_hash,
                std::uint32_t hash, const char16_t* key, std::size_t key_units) {
    if (stored_hash != hash) return false;
    if (KeyUnits(list, record, offset) != key_units) return false;
    return std::memcmp(KeyAt(record, offset), key, key_units * sizeof(char16_t)) == 0;
}

void* FindFrom(QXmta_tList* list, void* record, const char16_t* key) {
    std::size_t units = 0;
    while (key[units] != 0) ++units;
    std::uint32_t hash = qx::transfer::KeyHash(key, units);
    for (; record != nullptr; record = HeaderOf(record)->next) {
        NodeHeader* h = HeaderOf(record);
        if (KeyMatches(list, record, list->key1_offset, h->key1_hash, hash, key, units) ||
            KeyMatches(list, record, list->key2_offset, h->key2_hash, hash, key, units))
            return record;
    }
    return nullptr;
}

void FreeNode(QXmta_tList* list, void* record) {
    if (!StateOf(list)->pooled) std::free(HeaderOf(record));
}

QXmta_tStatus CreateList(QXmta_tList** list, std::uint32_t element_size, std::uint32_t key1_offset,
                         std::uint32_t key2_offset, bool pooled) {
    if (list == nullptr || element_size == 0 || key1_offset >= element_size || key2_offset >= element_size)
        return QXmta_eBAD_ARGUMENT;
    auto* made = static_cast<ListState*>(std::calloc(1, sizeof(ListState)));
    if (made == nullptr) return QXmta_eNO_MEMORY;
    made->list.element_size = element_size;
    made->list.key1_offset = key1_offset;
    made->list.key2_offset = key2_offset;
    made->pooled = pooled;
    *list = &made->list;
    return QXmta_eOK;
}

}  // namespace

namespace qx::transfer {

void* ListAddNodeAfter(QXmta_tList* list, void* last, const void* record) {
    if (list != nullptr && record == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: pucNewNode=NULL");
        return nullptr;
    }
    return ListAddFilledNodeAfter(list, last,
                                  [&](void* copy) { std::memcpy(copy, record, list->element_size); });
}

void* ListAddFilledNodeAfter(QXmta_tList* list, void* last, const std::function<void(void*)>& fill) {
    if (list == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: ptList=NULL");
        return nullptr;
    }
    NodeHeader* header = NewNode(list);
    if (header == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: ptNodeHeader=NULL");
        return nullptr;
    }
    void* copy = header + 1;
    fill(copy);
    header->key1_hash =
        qx::transfer::KeyHash(KeyAt(copy, list->key1_offset), KeyUnits(list, copy, list->key1_offset));
    header->key2_hash =
        list->key2_offset == list->key1_offset
            ? header->key1_hash
            : qx::transfer::KeyHash(KeyAt(copy, list->key2_offset), KeyUnits(list, copy, list->key2_offset));
    if (last == nullptr)
        list->first = copy;
    else
        HeaderOf(last)->next = copy;
    ++list->count;
    return copy;
}

QXmta_tStatus CreatePooledList(QXmta_tList** list, std::uint32_t element_size, std::uint32_t key1_offset,
                               std::uint32_t key2_offset) {
    return CreateList(list, element_size, key1_offset, key2_offset, true);
}

}  // namespace qx::transfer

extern "C" {

QXmta_tStatus QXmta_ulListCreate(QXmta_tList** list, std::uint32_t element_size, std::uint32_t key1_offset,
                                 std::uint32_t key2_offset) {
    return CreateList(list, element_size, key1_offset, key2_offset, false);
}

void QXmta_vListDestroy(QXmta_tList** list) {
    if (list == nullptr || *list == nullptr) return;
    ListState* state = StateOf(*list);
    const bool pooled = state->pooled;
    if (pooled) {
        for (Block* b = state->last_block; b != nullptr;) {
            Block* previous = b->previous;
            ::munmap(b, b->bytes);
            b = previous;
        }
    } else {
        void* record = (*list)->first;
        while (record != nullptr) {
            void* next = HeaderOf(record)->next;
            FreeNode(*list, record);
            record = next;
        }
    }
    std::free(state);
    *list = nullptr;
    // Lists of many records are freed in bulk; give the pages back (a pooled
    // list's blocks went back with their unmapping).
    if (!pooled) ::malloc_trim(0);
}

void* QXmta_pvListAddNode(QXmta_tList* list, const void* record) {
    void* last = list == nullptr ? nullptr : list->first;
    while (last != nullptr && HeaderOf(last)->next != nullptr) last = HeaderOf(last)->next;
    return qx::transfer::ListAddNodeAfter(list, last, record);
}

void* QXmta_pvListGetFirst(QXmta_tList* list) {
    return list == nullptr ? nullptr : list->first;
}

void* QXmta_pvListGetNext(void* record) {
    return record == nullptr ? nullptr : HeaderOf(record)->next;
}

void* QXmta_pvListFindFirst(QXmta_tList* list, const char16_t* key) {
    if (list == nullptr || key == nullptr) return nullptr;
    return FindFrom(list, list->first, key);
}

void* QXmta_pvListFindNext(QXmta_tList* list, void* record, const char16_t* key) {
    if (list == nullptr || record == nullptr || key == nullptr) return nullptr;
    return FindFrom(list, HeaderOf(record)->next, key);
}

void* QXmta_pvListDelNode(QXmta_tList* list, void* record) {
    if (list == nullptr || record == nullptr) return record;
    if (list->first == record) {
        list->first = HeaderOf(record)->next;
        FreeNode(list, record);
        --list->count;
        return list->first;
    }
    for (void* prev = list->first; prev != nullptr; prev = HeaderOf(prev)->next) {
        if (HeaderOf(prev)->next == record) {
            void* next = HeaderOf(record)->next;
            HeaderOf(prev)->next = next;
            FreeNode(list, record);
            --list->count;
            return next;
        }
    }
    return record;
}

std::uint32_t QXmta_ulListHowMany(const QXmta_tList* list) {
    return list == nullptr ? 0 : list->count;
}

void QXmta_vListPrint(QXmta_tList* /*list*/) {}
void QXmta_vListPrintNode(QXmta_tList* /*list*/, void* /*record*/) {}
}
