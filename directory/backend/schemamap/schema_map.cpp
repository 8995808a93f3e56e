// Mapping, checking and reading the compiled schema map.
#include "directory/backend/schemamap/schema_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "directory/backend/schemamap/attr_list.h"
#include "platform/base/root.h"
#include "platform/trace/qxldptrace.h"

namespace {

using AttrList = std::vector<const tSchemaMapAttr*>;

// The one map of the process. The mutex orders loading, unloading and the status; readers take no
// lock and go by "loaded". The table and pool pointers lead into the mapped file, so they hold
// only while it is loaded.
struct MapState {
    std::mutex mu;  // load and unload
    std::string path_override;
    qx::Status status = qx::Status::NotFound("schema map not loaded yet");

    const std::uint8_t* view = nullptr;
    std::size_t size = 0;
    const tSchemaMapNameIndex* class_index = nullptr;
    const tSchemaMapNameIndex* naming_index = nullptr;
    const std::uint16_t* table_refs = nullptr;
    const tSchemaMapClass* classes = nullptr;
    const tSchemaMapAttr* attrs = nullptr;
    const char* class_pool = nullptr;
    const char* naming_pool = nullptr;
    const char* attr_pool = nullptr;
    const char16_t* table_pool = nullptr;
    const char16_t* column_pool = nullptr;
    const char16_t* constraint_pool = nullptr;
    const char16_t* rule_pool = nullptr;
    std::uint32_t class_count = 0;
    std::uint32_t naming_count = 0;
    std::uint32_t table_ref_count = 0;
    std::uint32_t attr_count = 0;
    // One slot per class, null until GetClassAttributes first builds that class's list. The lists
    // belong to the slots and are freed at unload.
    std::unique_ptr<std::atomic<const AttrList*>[]> slots;
    // Set last when loading and cleared first when unloading.
    std::atomic<bool> loaded{false};
    std::atomic<std::uint64_t> generation{0};  // one more at every load
};

MapState& State() {
    static MapState* s = new MapState;  // never destroyed: handles may outlive static order
    return *s;
}

// The order of every name table here: Validate checks the tables with it and the binary searches
// rely on it. Capitals fold to lower case, so "A_" comes before "AB", because "_" is 95 and "b" is
// 98.
int CompareNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// The bounds of every pool and table, checked before the first read.
class Checker {
  public:
    // Copies the whole header, so the caller must already know that the file is long enough to
    // hold one.
    Checker(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        std::memcpy(words_, data, sizeof words_);
    }
    std::uint32_t Word(int i) const { return words_[i]; }

    // End of the region that starts at header word "i": the next larger offset
    // of the header, or the end of the file.
    std::size_t RegionEnd(int i) const {
        // The header stores no lengths, so a region is taken to reach to the next one. With
        // regions at 1000, 3000 and 2000 in a file of 4000 bytes, the first ends at 2000 and the
        // second at 4000.
        std::size_t start = words_[i], end = size_;
        for (int w : {kHdrClassIndexOffset, kHdrNamingIndexOffset, kHdrTableRefOffset, kHdrClassTableOffset,
                      kHdrAttrTableOffset, kHdrClassNamePool, kHdrNamingPool, kHdrAttrNamePool,
                      kHdrTableNamePool, kHdrColumnNamePool, kHdrConstraintPool, kHdrRulePool}) {
            if (words_[w] > start && words_[w] < end) end = words_[w];
        }
        return end;
    }
    // A region of "bytes" at header word "i", 2-aligned, inside the file.
    bool Region(int i, std::size_t bytes) const {
        std::size_t start = words_[i];
        // The start is compared with the size first, so the subtraction cannot wrap. In a file of
        // 1000 bytes, 20 bytes at 990 fail because only 10 are left.
        return start >= kSchemaMapHeaderBytes && start % 2 == 0 && start <= size_ && bytes <= size_ - start;
    }
    // A NUL-terminated ASCII text at "offset" of the pool at header word "i".
    bool AsciiText(int i, std::size_t offset) const {
        std::size_t start = words_[i], end = RegionEnd(i);
        // The offset is tested against the region's length before the search, and the NUL must lie
        // inside the region: a text running on into the next pool is refused.
        if (start < kSchemaMapHeaderBytes || start > end || offset >= end - start) return false;
        return std::memchr(data_ + start + offset, 0, end - start - offset) != nullptr;
    }
    // A NUL-terminated UTF-16 text at unit "offset" of the pool at header word "i".
    bool WideText(int i, std::size_t offset) const {
        std::size_t start = words_[i], end = RegionEnd(i);
        if (start < kSchemaMapHeaderBytes || start % 2 || start > end) return false;
        // Offsets count 16-bit units, not bytes, so unit 5 lies at byte 10. An offset at or behind
        // the last unit never enters the loop and is refused.
        std::size_t units = (end - start) / 2;
        for (std::size_t u = offset; u < units; ++u) {
            std::uint16_t c;
            std::memcpy(&c, data_ + start + 2 * u, 2);
            if (c == 0) return true;
        }
        return false;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint32_t words_[kHdrWords];
};

// Serves both name indexes. Besides the bounds it requires that each entry leads to an existing
// class, because Lookup uses that number to index the class table unchecked.
qx::Status CheckIndex(const Checker& ck, const std::uint8_t* data, int off_word, std::uint32_t count,
                      int pool_word, std::uint32_t class_count, const char* what) {
    // Widening the count first keeps the multiplication from wrapping at 32 bits.
    if (!ck.Region(off_word, std::size_t{count} * sizeof(tSchemaMapNameIndex)))
        return qx::Status::Corruption(std::string(what) + " outside the file");
    const auto* items = reinterpret_cast<const tSchemaMapNameIndex*>(data + ck.Word(off_word));
    const char* pool = reinterpret_cast<const char*>(data + ck.Word(pool_word));
    // Each key is proved to end inside its pool before it is compared, and its predecessor passed
    // the same test a round earlier. Equal keys are refused too, also when they differ only in
    // case.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ck.AsciiText(pool_word, items[i].keyOffset))
            return qx::Status::Corruption(std::string(what) + " key");
        if (items[i].classIndex >= class_count)
            return qx::Status::Corruption(std::string(what) + " class index");
        // The binary search needs strictly ascending keys.
        if (i > 0 && CompareNoCaseAscii(pool + items[i - 1].keyOffset, pool + items[i].keyOffset) >= 0)
            return qx::Status::Corruption(std::string(what) + " not sorted");
    }
    return qx::Status::Ok();
}

// Checks from the outside in: header, counts, tables, then the records, so that each table's
// bounds are known before its records are read. The state is filled only after the last check, so
// a refused file changes nothing in it.
qx::Status Validate(const std::uint8_t* data, std::size_t size, MapState& m) {
    if (size < kSchemaMapHeaderBytes) return qx::Status::Corruption("shorter than its header");
    Checker ck(data, size);
    if (ck.Word(kHdrMagic) != kSchemaMapMagic) return qx::Status::Corruption("not a schema map (magic)");
    std::uint32_t classes = ck.Word(kHdrClassCount), naming = ck.Word(kHdrNamingCount),
                  refs = ck.Word(kHdrTableRefCount);
    // Class numbers below kNoSuperior keep that value free as the mark of a class without a
    // superior.
    if (classes == 0 || classes >= kNoSuperior) return qx::Status::Corruption("class count");
    if (naming > 0xFFFF || refs == 0 || refs > 0xFFFF) return qx::Status::Corruption("index counts");
    // The table has one record more than there are classes; the extra one closes the last class's
    // attribute range.
    if (!ck.Region(kHdrClassTableOffset, std::size_t{classes + 1} * sizeof(tSchemaMapClass)))
        return qx::Status::Corruption("class table outside the file");
    const auto* cls = reinterpret_cast<const tSchemaMapClass*>(data + ck.Word(kHdrClassTableOffset));
    // The closing record's first attribute is the total. Two classes with 3 and 2 attributes have
    // the starts 0 and 3, and the closing record holds 5.
    std::uint32_t attrs = cls[classes].firstAttr;
    if (!ck.Region(kHdrAttrTableOffset, std::size_t{attrs} * sizeof(tSchemaMapAttr)))
        return qx::Status::Corruption("attribute table outside the file");
    if (!ck.Region(kHdrTableRefOffset, std::size_t{refs} * 2))
        return qx::Status::Corruption("table references");
    for (int pool : {kHdrTableNamePool, kHdrColumnNamePool, kHdrConstraintPool, kHdrRulePool})
        if (!ck.WideText(pool, 0)) return qx::Status::Corruption("UTF-16 pool");
    const auto* ref = reinterpret_cast<const std::uint16_t*>(data + ck.Word(kHdrTableRefOffset));
    // Table references are offsets into the table-name pool; checking them here lets
    // SchemaMapTableName add them to the pool without a test.
    for (std::uint32_t i = 0; i < refs; ++i)
        if (!ck.WideText(kHdrTableNamePool, ref[i])) return qx::Status::Corruption("table name");

    qx::Status s =
        CheckIndex(ck, data, kHdrClassIndexOffset, classes, kHdrClassNamePool, classes, "class index");
    if (!s.ok()) return s;
    s = CheckIndex(ck, data, kHdrNamingIndexOffset, naming, kHdrNamingPool, classes, "naming index");
    if (!s.ok()) return s;

    const auto* attr = reinterpret_cast<const tSchemaMapAttr*>(data + ck.Word(kHdrAttrTableOffset));
    const char* attr_pool = reinterpret_cast<const char*>(data + ck.Word(kHdrAttrNamePool));
    // Marks the positions already used as a declared order, across all attributes.
    std::vector<bool> seen(attrs);
    for (std::uint32_t c = 0; c < classes; ++c) {
        if (!ck.AsciiText(kHdrClassNamePool, cls[c].nameOffset)) return qx::Status::Corruption("class name");
        std::uint32_t first = cls[c].firstAttr, n = cls[c].attrCount;
        // The ranges must join without gap or overlap: class 0 starts at 0 and each class ends
        // where the next record starts.
        if ((c == 0 && first != 0) || first + n != cls[c + 1].firstAttr || first + n > attrs)
            return qx::Status::Corruption("class attribute range");
        if (cls[c].superior != kNoSuperior && cls[c].superior >= classes)
            return qx::Status::Corruption("superior class");
        // The superior chain must end: at most one step per class.
        std::uint32_t steps = 0;
        for (std::uint16_t up = cls[c].superior; up != kNoSuperior; up = cls[up].superior)
            if (++steps > classes) return qx::Status::Corruption("superior chain loops");
        for (std::uint32_t a = first; a < first + n; ++a) {
            const tSchemaMapAttr& r = attr[a];
            if (!ck.AsciiText(kHdrAttrNamePool, r.nameOffset))
                return qx::Status::Corruption("attribute name");
            if (r.tableIndex >= refs) return qx::Status::Corruption("attribute table index");
            if (!ck.WideText(kHdrColumnNamePool, r.columnOffset) ||
                !ck.WideText(kHdrConstraintPool, r.constraintOffset) ||
                !ck.WideText(kHdrRulePool, r.ruleOffset))
                return qx::Status::Corruption("attribute text");
            if (r.ownerClass >= classes) return qx::Status::Corruption("attribute owner");
            // Each position must lie in the class's own range and occur once, so the positions are
            // a reordering of that range. For a class at 3 with two attributes, 3 and 4 in either
            // order pass, while 3 twice is refused.
            if (r.declOrder < first || r.declOrder >= first + n || seen[r.declOrder])
                return qx::Status::Corruption("declared order");
            seen[r.declOrder] = true;
            // FindAttribute searches each class's range by halves and needs strictly rising names.
            // The first attribute is not compared, as the one before it belongs to another class.
            if (a > first &&
                CompareNoCaseAscii(attr_pool + attr[a - 1].nameOffset, attr_pool + r.nameOffset) >= 0)
                return qx::Status::Corruption("class attributes not sorted");
        }
    }

    // The class-name index names every class once, by the class's own name, so
    // a lookup by name never lands on another class.
    const auto* cidx = reinterpret_cast<const tSchemaMapNameIndex*>(data + ck.Word(kHdrClassIndexOffset));
    std::vector<bool> indexed(classes);
    for (std::uint32_t i = 0; i < classes; ++i) {
        std::uint16_t c = cidx[i].classIndex;
        // The offsets themselves must agree, not just the texts. As the index has as many entries
        // as there are classes, refusing repeats also proves that none is left out.
        if (indexed[c] || cidx[i].keyOffset != cls[c].nameOffset)
            return qx::Status::Corruption("class index does not match the classes");
        indexed[c] = true;
    }

    // Everything has passed; the pointers are now set for the readers, who repeat few of these
    // checks.
    m.view = data;
    m.size = size;
    m.class_count = classes;
    m.naming_count = naming;
    m.table_ref_count = refs;
    m.attr_count = attrs;
    m.class_index = reinterpret_cast<const tSchemaMapNameIndex*>(data + ck.Word(kHdrClassIndexOffset));
    m.naming_index = reinterpret_cast<const tSchemaMapNameIndex*>(data + ck.Word(kHdrNamingIndexOffset));
    m.table_refs = ref;
    m.classes = cls;
    m.attrs = attr;
    m.class_pool = reinterpret_cast<const char*>(data + ck.Word(kHdrClassNamePool));
    m.naming_pool = reinterpret_cast<const char*>(data + ck.Word(kHdrNamingPool));
    m.attr_pool = attr_pool;
    m.table_pool = reinterpret_cast<const char16_t*>(data + ck.Word(kHdrTableNamePool));
    m.column_pool = reinterpret_cast<const char16_t*>(data + ck.Word(kHdrColumnNamePool));
    m.constraint_pool = reinterpret_cast<const char16_t*>(data + ck.Word(kHdrConstraintPool));
    m.rule_pool = reinterpret_cast<const char16_t*>(data + ck.Word(kHdrRulePool));
    return qx::Status::Ok();
}

// The caller holds the mutex. On failure "loaded" stays false, so a later CQXldapSchemaMap tries
// again.
qx::Status LoadLocked(MapState& m) {
    std::string path = SchemaMapPath();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        qx::Status s = qx::PosixError("schema map " + path, errno);
        return errno == ENOENT ? qx::Status::NotFound(s.message()) : s;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return qx::Status::Corruption("schema map " + path + " is not a regular file");
    }
    std::size_t size = static_cast<std::size_t>(st.st_size);
    // The size is bounded before mapping, which also rules out an empty file, for which mmap would
    // fail.
    if (size < kSchemaMapHeaderBytes || size > kMaxSchemaMapBytes) {
        ::close(fd);
        return qx::Status::Corruption("schema map " + path + " has a bad size");
    }
    // A shared read-only mapping: every process that maps the file shares its pages.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return qx::PosixError("mapping schema map " + path, errno);
    // The mapping does not need the descriptor closed above. If the check fails, the mapping is
    // removed and no pointer in the state refers to it.
    qx::Status s = Validate(static_cast<const std::uint8_t*>(p), size, m);
    if (!s.ok()) {
        ::munmap(p, size);
        return qx::Status::Corruption("schema map " + path + " refused: " + s.message());
    }
    m.slots.reset(new std::atomic<const AttrList*>[m.class_count]);
    // The array is created without initial values, so each slot is set to null before any reader
    // may see it.
    for (std::uint32_t i = 0; i < m.class_count; ++i) m.slots[i].store(nullptr);
    // Counts successful loads only; unloading does not change it. A different number therefore
    // tells that pointers taken earlier came from another load.
    m.generation.fetch_add(1, std::memory_order_relaxed);
    m.loaded.store(true, std::memory_order_release);  // readers see the pointers set above
    return qx::Status::Ok();
}

// The caller holds the mutex. Ends every class pointer, attribute pointer, name and list handed
// out so far, since they lie in the mapping or in the slots. Does nothing when no map is loaded.
void UnloadLocked(MapState& m) {
    if (!m.loaded.load()) return;
    m.loaded.store(false);
    // Classes whose list was never asked for hold null here, and deleting null does nothing.
    for (std::uint32_t i = 0; i < m.class_count; ++i) delete m.slots[i].load();
    m.slots.reset();
    ::munmap(const_cast<std::uint8_t*>(m.view), m.size);
    m.view = nullptr;
    m.size = 0;
    m.class_count = m.naming_count = m.table_ref_count = m.attr_count = 0;
    m.status = qx::Status::NotFound("schema map unloaded");
}

// Binary search shared by both name indexes. A null key and a map that is not loaded are answered
// like an unknown name, and "out" is written only on success.
long Lookup(const tSchemaMapNameIndex* items, std::uint32_t count, const char* pool, const char* key,
            const tSchemaMapClass** out) {
    MapState& m = State();
    if (!key || !m.loaded.load(std::memory_order_acquire)) return QXldap_MAP_eOBJECT_CLASS_NOT_FOUND;
    // Signed bounds are needed: with no entries "hi" starts at -1, and for a key below the first
    // one it falls to -1, which ends the loop.
    long lo = 0, hi = static_cast<long>(count) - 1;
    while (lo <= hi) {
        long mid = (lo + hi) / 2;
        int cmp = CompareNoCaseAscii(key, pool + items[mid].keyOffset);
        if (cmp == 0) {
            *out = &m.classes[items[mid].classIndex];
            return 0;
        }
        if (cmp < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return QXldap_MAP_eOBJECT_CLASS_NOT_FOUND;
}

}  // namespace

// Takes effect at the next load; a map already loaded stays as it is.
void SetSchemaMapPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().path_override = path;
}

// Takes no lock of its own: LoadLocked calls it with the mutex held, and std::mutex must not be
// locked twice by one thread.
std::string SchemaMapPath() {
    const std::string& o = State().path_override;
    return o.empty() ? qx::RootPath("etc/schemamap").string() : o;
}

// Loads the map unless another object has already done so, in which case both use the same one. A
// failure is not thrown but kept in the status, so callers ask IsLoaded or LoadStatus.
CQXldapSchemaMap::CQXldapSchemaMap() {
    MapState& m = State();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!m.loaded.load()) m.status = LoadLocked(m);
}

// Objects are not counted: destroying one unloads the map of the whole process, so the object has
// to live as long as the map is used.
CQXldapSchemaMap::~CQXldapSchemaMap() {
    MapState& m = State();
    std::lock_guard<std::mutex> lock(m.mu);
    UnloadLocked(m);
}

std::uint64_t SchemaMapGeneration() {
    return State().generation.load(std::memory_order_acquire);
}

bool CQXldapSchemaMap::IsLoaded() {
    return State().loaded.load(std::memory_order_acquire);
}

// Copies the status under the mutex, since a load or unload may be writing it.
qx::Status CQXldapSchemaMap::LoadStatus() {
    MapState& m = State();
    std::lock_guard<std::mutex> lock(m.mu);
    return m.status;
}

int CQXldapSchemaMap::ClassCount() {
    return IsLoaded() ? static_cast<int>(State().class_count) : 0;
}

long CQXldapSchemaMap::FindClass(const char* name, const tSchemaMapClass** out) const {
    MapState& m = State();
    return Lookup(m.class_index, m.class_count, m.class_pool, name, out);
}

// Unlike class names, several naming keys may lead to the same class, and a class may have none.
long CQXldapSchemaMap::FindClassByNaming(const char* key, const tSchemaMapClass** out) const {
    MapState& m = State();
    return Lookup(m.naming_index, m.naming_count, m.naming_pool, key, out);
}

// The reverse of FindClassByNaming: walks the whole index and appends the matching keys in key
// order, without clearing "out".
void CQXldapSchemaMap::GetNamingKeys(const tSchemaMapClass* cls, std::vector<std::string>& out) const {
    if (!cls || !IsLoaded()) return;
    MapState& m = State();
    const int index = cls->GetIndex();
    for (std::uint32_t i = 0; i < m.naming_count; ++i)
        if (m.naming_index[i].classIndex == index)
            out.emplace_back(m.naming_pool + m.naming_index[i].keyOffset);
}

long CQXldapSchemaMap::GetClassByIndex(int index, const tSchemaMapClass** out) const {
    // The negative test comes before the cast, which would turn -1 into a huge number.
    if (!IsLoaded() || index < 0 || static_cast<std::uint32_t>(index) >= State().class_count)
        return QXldap_MAP_eOBJECT_CLASS_NOT_FOUND;
    *out = &State().classes[index];
    return 0;
}

// Appends in index order and does not clear "out". Without a loaded map the count is 0 and nothing
// is added, yet the result is still 0.
long CQXldapSchemaMap::GetObjectClasses(std::vector<const tSchemaMapClass*>& out) const {
    for (int i = 0; i < ClassCount(); ++i) out.push_back(&State().classes[i]);
    return 0;
}

// Returns the class's own attributes in declared order, built at the first request and then shared
// without a lock. The reference holds until the map is unloaded.
const std::vector<const tSchemaMapAttr*>& CQXldapSchemaMap::GetClassAttributes(
    const tSchemaMapClass* cls) const {
    MapState& m = State();
    // Static, so that the reference returned for no class or no map stays valid.
    static const AttrList kEmpty;
    if (!cls || !IsLoaded()) return kEmpty;
    int index = cls->GetIndex();
    if (const AttrList* have = m.slots[index].load(std::memory_order_acquire)) return *have;
    auto list = std::make_unique<AttrList>();
    list->reserve(cls->attrCount);
    // Record "a" holds the position of the attribute declared at that place. With a, b, c stored
    // at 3, 4, 5 but declared as c, a, b, the positions are 5, 3, 4 and the list comes out as c,
    // a, b.
    for (std::uint32_t a = cls->firstAttr; a < std::uint32_t{cls->firstAttr} + cls->attrCount; ++a)
        list->push_back(&m.attrs[m.attrs[a].declOrder]);
    const AttrList* expected = nullptr;
    // acq_rel: the winner's list is complete before others read it.
    if (m.slots[index].compare_exchange_strong(expected, list.get(), std::memory_order_acq_rel))
        return *list.release();
    // Another thread published first: "expected" now holds its list, and the unique_ptr frees the
    // one built here.
    return *expected;
}

// Touches the bytes A to Z only, so the bytes of longer UTF-8 characters stay intact.
void CQXldapSchemaMap::ToLower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

const char* tSchemaMapClass::GetName() const {
    return State().class_pool + nameOffset;
}

// Derived from the record's place in the class table, so it is meaningful only for a record inside
// the mapping, not for a copy.
int tSchemaMapClass::GetIndex() const {
    return static_cast<int>(this - State().classes);
}

// Searches the class itself, then one superior after another, so the nearest definition of a name
// wins. The hit is returned and also stored in "out" if given; a miss leaves "out" unchanged.
const tSchemaMapAttr* tSchemaMapClass::FindAttribute(const char* name, const tSchemaMapAttr** out) const {
    MapState& m = State();
    if (!name) return nullptr;
    std::uint32_t steps = 0;
    for (const tSchemaMapClass* c = this; c; ++steps) {
        // A class without attributes gives "hi" one below "lo" and is passed over: a start of 5
        // with count 0 searches from 5 to 4.
        long lo = c->firstAttr, hi = static_cast<long>(c->firstAttr) + c->attrCount - 1;
        while (lo <= hi) {
            long mid = (lo + hi) / 2;
            int cmp = CompareNoCaseAscii(name, m.attr_pool + m.attrs[mid].nameOffset);
            if (cmp == 0) {
                if (out) *out = &m.attrs[mid];
                return &m.attrs[mid];
            }
            if (cmp < 0) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
        if (c->superior == kNoSuperior || steps > m.class_count) break;
        c = &m.classes[c->superior];
    }
    return nullptr;
}

// Looks up the names in order until a null entry; a null array counts as no names and succeeds. On
// failure the attributes found before stay in "list", and "missing" points to the caller's own
// string.
bool tSchemaMapClass::ResolveAttributes(const char* const* names, CQXldapAttrTableList& list,
                                        bool ignore_missing, const char** missing) const {
    for (; names && *names; ++names) {
        const tSchemaMapAttr* attr = FindAttribute(*names);
        if (attr) {
            (void)list.AddAttribute(attr);
            continue;
        }
        if (ignore_missing) {
            tracer(2, 0, "Warning: Attribute not found but ignored: '%s'", *names);
            continue;
        }
        if (missing) *missing = *names;
        return false;
    }
    return true;
}

// Adds the class's attributes, then each superior's, in stored name order rather than declared
// order. Unlike FindAttribute it does not hide an inherited attribute whose name the class has
// too.
void tSchemaMapClass::CollectAttributes(CQXldapAttrTableList& list) const {
    MapState& m = State();
    std::uint32_t steps = 0;
    for (const tSchemaMapClass* c = this; c && steps <= m.class_count; ++steps) {
        for (std::uint32_t a = c->firstAttr; a < std::uint32_t{c->firstAttr} + c->attrCount; ++a)
            (void)list.AddAttribute(&m.attrs[a]);
        c = c->superior == kNoSuperior ? nullptr : &m.classes[c->superior];
    }
}

const char* tSchemaMapAttr::GetName() const {
    return State().attr_pool + nameOffset;
}

// Goes through the reference table: a tableIndex of 2 picks its third entry, whose value is the
// unit offset of the name in the table-name pool.
std::uint16_t tSchemaMapAttr::GetTableRef() const {
    return State().table_refs[tableIndex];
}

// This and the column lookup return pointers into the mapping and do not test the offset, so pass
// only references read from the loaded map.
const char16_t* SchemaMapTableName(std::uint16_t table_ref) {
    return State().table_pool + table_ref;
}

const char16_t* SchemaMapColumnName(std::uint16_t column_ref) {
    return State().column_pool + column_ref;
}

// Returns a copy that outlives the map, whereas the view below ends at unload.
std::u16string SchemaMapConstraintText(std::uint16_t constraint_ref) {
    return State().constraint_pool + constraint_ref;
}

std::u16string_view SchemaMapConstraintView(std::uint16_t constraint_ref) {
    return State().constraint_pool + constraint_ref;
}

std::u16string SchemaMapRuleText(std::uint16_t rule_ref) {
    return State().rule_pool + rule_ref;
}

// Compares exactly, including case.
bool SchemaTableNameEquals(std::uint16_t table_ref, std::u16string_view text) {
    return std::u16string_view(SchemaMapTableName(table_ref)) == text;
}

// Case matters here, unlike in FindAttribute. A null attribute equals nothing.
bool SchemaAttrNameEquals(std::string_view text, const tSchemaMapAttr* attr) {
    return attr && text == attr->GetName();
}

// Decided by the table index, not the table reference. Both ranges include their ends, and an
// index outside them counts as SQL.
int SchemaAttrStorageKind(const tSchemaMapAttr* attr) {
    int i = SchemaAttribTableIndex(attr);
    if (i >= kFirstRegistryTableRef && i <= kLastRegistryTableRef) return kStorageRegistry;
    if (i >= kFirstConferenceTableRef && i <= kLastConferenceTableRef) return kStorageConference;
    return kStorageSql;
}

// Null gives 0, which a caller cannot tell from a real index 0.
int SchemaAttribTableIndex(const tSchemaMapAttr* attr) {
    return attr ? attr->tableIndex : 0;
}
