/*
 * Stores, loads and updates the records of a backup specification: a header, dates, durations,
 * sizes and results, and a tree of item nodes under one root. Every Serialize works in both
 * directions through one BKArchive, so the order of its transfers is the byte layout, and the
 * first non-zero code ends the work. The specification owns its root and nodes own their children,
 * while each node also points back to the specification to learn how the tree is to be stored. An
 * operation runs as BeginOperation, then EndOperation, with SetResult recording the outcome after
 * BeginOperation has reset the result.
 */
#include "backup/spec/bk_spec.h"

#include <unistd.h>

#include <atomic>
#include <limits>

#include "platform/text/text.h"

namespace {

// An application tag is a few bytes of the application's own; a length past
// this is a damaged file, refused before allocating.
constexpr std::uint32_t kMaxTagBytes = 1u << 20;
// Deepest tree a load accepts: real trees are a few levels deep, and a damaged
// file must not recurse the stack away.
constexpr int kMaxTreeDepth = 128;
// Counts the nested node loads on this thread. Being thread-local, it keeps loads running in
// parallel from using up each other's depth.
thread_local int t_load_depth = 0;
// GetComputerNameW's room: 15 characters and the terminator.
constexpr std::size_t kComputerNameChars = 15;

// Holds only the pointer, so the text behind it must outlive every use. Null means the real host
// name is asked for.
std::atomic<const char16_t*> g_computer_name{nullptr};

// Runs the transfers in order and stops at the first non-zero code.
template <typename... F>
int Steps(F&&... steps) {
    // The comma fold runs left to right, and once rc is non-zero the remaining steps are skipped,
    // so nothing is transferred after a failure.
    int rc = 0;
    ((rc == 0 ? (rc = steps()) : 0), ...);
    return rc;
}

bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Decimal digits at "i", saturating instead of overflowing.
std::uint32_t ReadNumber(std::u16string_view s, std::size_t* i) {
    // Kept in 64 bits: the largest saturated value times ten plus nine still fits, so the clamp
    // sees the true product. Digits past the clamp are still consumed, leaving the index after the
    // whole number. With no digit at the index the result is 0 and the index stays put.
    std::uint64_t v = 0;
    while (*i < s.size() && IsAsciiDigit(s[*i])) {
        v = v * 10 + (s[*i] - u'0');
        if (v > std::numeric_limits<std::uint32_t>::max()) v = std::numeric_limits<std::uint32_t>::max();
        ++*i;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

bool qx::backup::GetComputerName(BKString* out) {
    if (const char16_t* pinned = g_computer_name.load()) {
        *out = pinned;
        return true;
    }
    // One byte is held back from gethostname and stays zero, so the text is terminated even if a
    // long name is cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return false;
    std::string name(host);
    // Only the host label is kept: "db01.corp.local" ends up as "DB01".
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);  // NetBIOS names are upper case
    if (name.size() > kComputerNameChars) name.resize(kComputerNameChars);
    *out = BKString(std::u16string_view(qx::text::FromUtf8(name)));
    return true;
}

void qx::backup::SetComputerNameForTest(const char16_t* name) {
    g_computer_name.store(name);
}

// ---- version ----

void BKAppVersion::SetText(const BKString& text) {
    text_ = text;
    major_ = minor_ = revision_ = letter_ = 0;
    const std::u16string_view s = text_.View();
    std::size_t i = 0;
    major_ = ReadNumber(s, &i);
    // The search starts after the major digits and skips anything up to the first dot. Without a
    // dot only the major number is set.
    const std::size_t dot = s.find(u'.', i);
    if (dot == std::u16string_view::npos) return;
    i = dot + 1;
    minor_ = ReadNumber(s, &i);
    while (i < s.size() && s[i] == u' ') ++i;
    if (i >= s.size()) return;
    // A dot counts only with a digit behind it; a trailing dot leaves the revision at 0.
    if (s[i] == u'.' && i + 1 < s.size() && IsAsciiDigit(s[i + 1])) {
        ++i;
        revision_ = ReadNumber(s, &i);
    } else if (s[i] >= u'a' && s[i] <= u'z') {
        revision_ = s[i] - u'a' + 1;
        letter_ = 1;
    } else if (s[i] >= u'A' && s[i] <= u'Z') {
        // Capitals follow the small letters: z is 26, A is 27.
        revision_ = s[i] - u'A' + 27;
        letter_ = 1;
    }
}

// The text takes no part, so "4.6C" and "4.6 C" are equal although they are spelled differently.
bool BKAppVersion::operator==(const BKAppVersion& o) const {
    return major_ == o.major_ && minor_ == o.minor_ && revision_ == o.revision_ && letter_ == o.letter_;
}

bool BKAppVersion::operator<(const BKAppVersion& o) const {
    if (major_ != o.major_) return major_ < o.major_;
    if (minor_ != o.minor_) return minor_ < o.minor_;
    // Compared before the revision, so a lettered version sorts after every numbered one with the
    // same major and minor: 4.6.40 comes before 4.6a, though 40 is greater than 1.
    if (letter_ != o.letter_) return letter_ < o.letter_;
    return revision_ < o.revision_;
}

// The parsed numbers travel next to the text, and a load takes them as stored without parsing the
// text again.
int BKAppVersion::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return text_.Serialize(ar); },
                 [&] { return ar.Transfer32(&major_); }, [&] { return ar.Transfer32(&minor_); },
                 [&] { return ar.Transfer32(&revision_); }, [&] { return ar.Transfer32(&letter_); });
}

// ---- records ----

int CKWbkp_BSpecHeader::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return application_id.Serialize(ar); },
                 [&] { return application_name.Serialize(ar); },
                 [&] { return application_version.Serialize(ar); },
                 [&] { return ar.Transfer32(&master_template); }, [&] { return device_name.Serialize(ar); },
                 [&] { return spec_name.Serialize(ar); }, [&] { return description.Serialize(ar); },
                 [&] { return backup_id.Serialize(ar); }, [&] { return restore_id.Serialize(ar); },
                 [&] { return ar.Transfer32(&backup_spec); }, [&] { return system_version.Serialize(ar); });
}

// The end goes before the start. Pairs differ in their order: durations put the actual value
// first, sizes the estimated one. Swapping any of them would still load, but with the values
// exchanged.
int CKWbkp_OperationDates::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return end.Serialize(ar); },
                 [&] { return start.Serialize(ar); });
}

int CKWbkp_OperationDurations::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return actual.Serialize(ar); },
                 [&] { return estimated.Serialize(ar); });
}

int CKWbkp_OperationSizes::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return ar.Transfer32(&estimated); },
                 [&] { return ar.Transfer32(&actual); });
}

// The status goes first because it decides whether anything follows. Without a status, the error
// and the pair are left out of the bytes.
int CKWbkp_OperationResult::Serialize(BKArchive& ar) {
    if (int rc = ar.Transfer32(&status)) return rc;
    if (status == KWbkp_cNOSTATUS) {
        // The fields absent from the bytes are cleared, so loading into a used object keeps no
        // values from its earlier result.
        if (!ar.IsStoring()) {
            error = 0;
            pair = _KWbkp_tErr();
        }
        return kBkOk;
    }
    return Steps([&] { return ar.Transfer32(&error); }, [&] { return ar.Transfer32(&pair.type); },
                 [&] { return ar.Transfer32(&pair.code); });
}

int CKWbkp_ItemInfo::Serialize(BKArchive& ar) {
    auto tag = [&]() -> int {
        // Holds the real size when storing; when loading, the transfer overwrites it with the
        // stored length.
        std::uint32_t n = static_cast<std::uint32_t>(application_tag.size());
        if (int rc = ar.Transfer32(&n)) return rc;
        if (ar.IsStoring()) return n ? ar.Write(application_tag.data(), n) : kBkOk;
        application_tag.clear();
        if (n == 0) return kBkOk;
        // Exactly 1048576 bytes is still accepted, one more is a read fault.
        if (n > kMaxTagBytes) return kBkReadFault;
        try {
            application_tag.resize(n);
        } catch (const std::bad_alloc&) {
            return kBkNoMemory;
        }
        return ar.Read(application_tag.data(), n);
    };
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return description.Serialize(ar); },
                 tag, [&] { return ar.Transfer32(&backup_hook); },
                 [&] { return ar.Transfer32(&restore_hook); }, [&] { return ar.Transfer32(&backup_node); },
                 [&] { return ar.Transfer32(&checked); }, [&] { return ar.Transfer32(&atomic); });
}

int CKWbkp_PhysicalItem::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return ar.Transfer32(&type); },
                 [&] { return path.Serialize(ar); }, [&] { return filter.Serialize(ar); },
                 [&] { return ar.Transfer32(&recurse); });
}

int CKWbkp_ItemLocation::Serialize(BKArchive& ar) {
    return Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return ar.Transfer32(&start_block); },
                 [&] { return ar.Transfer32(&block_count); }, [&] { return file_time.Serialize(ar); },
                 [&] { return ar.Transfer32(&attributes); }, [&] { return ar.Transfer32(&spare); });
}

// ---- node ----

int CKWbkp_Node::AddChild(CKWbkp_Node* child) {
    if (!child) return kBkInvalidParameter;
    if (int rc = children_.Append(child)) return rc;
    child->parent_ = this;
    child->SetSpecification(spec_);
    return kBkOk;
}

void CKWbkp_Node::RemoveAllChildren() {
    while (CKWbkp_Node* c = children_.PopFront()) delete c;
}

// Passes the pointer down the whole subtree, because each node consults its own copy when it
// stores its children.
void CKWbkp_Node::SetSpecification(CKWbkp_BSpec* spec) {
    spec_ = spec;
    for (std::uint32_t i = 0; i < children_.GetCount(); ++i) children_.GetAt(i)->SetSpecification(spec);
}

// Ancestors are not changed. A checked node under an unchecked parent is still left out of a
// checked-only store, since the parent is skipped with everything below it.
void CKWbkp_Node::SetCheckedRecursive(bool checked) {
    info.checked = checked ? kBkCheckedYes : kBkCheckedNo;
    for (std::uint32_t i = 0; i < children_.GetCount(); ++i) children_.GetAt(i)->SetCheckedRecursive(checked);
}

// Must precede EndOperation, which subtracts the start set here. Both ask IsBackupNode afresh, so
// the mode has to stay the same in between.
void CKWbkp_Node::BeginOperation() {
    const BKDateTime now = BKDateTime::Now();
    if (IsBackupNode()) {
        backup_sizes.actual = 0;
        backup_dates.start = now;
        backup_result.Reset();
    } else {
        restore_sizes.actual = 0;
        restore_dates.start = now;
        restore_result.Reset();
    }
}

void CKWbkp_Node::EndOperation(std::uint32_t actual_size) {
    const BKDateTime now = BKDateTime::Now();
    if (IsBackupNode()) {
        backup_sizes.actual = actual_size;
        backup_dates.end = now;
        backup_durations.actual = backup_dates.end - backup_dates.start;
    } else {
        restore_dates.end = now;  // the restore keeps the size it set
        restore_durations.actual = restore_dates.end - restore_dates.start;
    }
}

// A null pair keeps the one already in the result.
void CKWbkp_Node::SetResult(std::uint32_t status, std::uint32_t error, const _KWbkp_tErr* pair) {
    CKWbkp_OperationResult& r = IsBackupNode() ? backup_result : restore_result;
    r.status = status;
    r.error = error;
    if (pair) r.pair = *pair;
}

// Adds this node and all its descendants, checked or not. The sum is 64-bit because 32-bit sizes
// soon outgrow their type: two nodes of 3000000000 make 6000000000.
std::uint64_t CKWbkp_Node::GetTotalActualBackupSize() const {
    std::uint64_t total = backup_sizes.actual;
    for (std::uint32_t i = 0; i < children_.GetCount(); ++i)
        total += children_.GetAt(i)->GetTotalActualBackupSize();
    return total;
}

int CKWbkp_Node::Serialize(BKArchive& ar) {
    int rc =
        Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return info.Serialize(ar); },
              [&] { return physical.Serialize(ar); }, [&] { return backup_dates.Serialize(ar); },
              [&] { return restore_dates.Serialize(ar); }, [&] { return backup_durations.Serialize(ar); },
              [&] { return restore_durations.Serialize(ar); }, [&] { return backup_sizes.Serialize(ar); },
              [&] { return restore_sizes.Serialize(ar); }, [&] { return location.Serialize(ar); },
              [&] { return backup_result.Serialize(ar); }, [&] { return restore_result.Serialize(ar); });
    if (rc) return rc;
    if (ar.IsStoring()) {
        if (!spec_ || !spec_->checked_only) return children_.Serialize(ar);
        std::uint32_t n = 0;
        // The count goes ahead of the nodes and must match what the next loop writes, so both use
        // the same test. With two of five children checked, 2 is written, followed by those two.
        for (std::uint32_t i = 0; i < children_.GetCount(); ++i) n += children_.GetAt(i)->IsChecked();
        if ((rc = ar.Transfer32(&n))) return rc;
        for (std::uint32_t i = 0; i < children_.GetCount(); ++i) {
            CKWbkp_Node* c = children_.GetAt(i);
            if (c->IsChecked() && (rc = c->Serialize(ar))) return rc;
        }
        return kBkOk;
    }
    // Dropped before reading, so a load replaces the old children instead of adding to them.
    RemoveAllChildren();
    // The root is checked at depth 0, so 128 levels load and a node on the next one is refused,
    // even if it has no children.
    if (t_load_depth >= kMaxTreeDepth) return kBkReadFault;
    ++t_load_depth;
    rc = children_.Serialize(ar);
    --t_load_depth;
    // Also runs after a failed load, so the children that did arrive are linked to their parent.
    for (std::uint32_t i = 0; i < children_.GetCount(); ++i) {
        children_.GetAt(i)->parent_ = this;
        children_.GetAt(i)->spec_ = spec_;
    }
    return rc;
}

// ---- specification ----

CKWbkp_BSpec::CKWbkp_BSpec(const char16_t* application_id) {
    header.application_id = application_id;
}

CKWbkp_BSpec::~CKWbkp_BSpec() {
    delete root_;
}

void CKWbkp_BSpec::SetRootNode(CKWbkp_Node* node) {
    // Without this test, setting the current root again would delete it and keep a dangling
    // pointer.
    if (node == root_) return;
    delete root_;
    root_ = node;
    if (root_) root_->SetSpecification(this);
}

void CKWbkp_BSpec::BeginOperation(const BKString& device_name, const BKString& operation_text) {
    const BKDateTime now = BKDateTime::Now();
    const BKString stamp = now.Format("%y%m%d %H%M");
    if (IsBackupSpec()) {
        // Stays empty when the name is prefixed or the computer name can't be had, so the backup
        // id then has just one space before the stamp.
        BKString computer_part;
        bool prefixed = false;
        // Only a match at position 0 counts: "user_a" is prefixed, "my_user_a" is not.
        for (const char16_t* p : {u"appb_", u"prom_", u"user_", u"vf_"})
            prefixed |= header.spec_name.Find(p) == 0;
        BKString computer;
        if (!prefixed && qx::backup::GetComputerName(&computer)) {
            header.description += u" (";
            header.description += computer;
            header.description += u")";
            computer_part = computer + BKString(u" ");
        }
        // For the name "nightly" on DB01 with the text "full", the id reads "nightly DB01", then
        // the stamp, then "full".
        header.backup_id =
            header.spec_name + BKString(u" ") + computer_part + stamp + BKString(u" ") + operation_text;
        backup_sizes.actual = 0;
        backup_dates.start = now;
        header.device_name = device_name;
        backup_result.Reset();
    } else {
        // Built on the backup id, which must therefore be in place before a restore begins. The
        // device name and operation text are not used here.
        header.restore_id = header.backup_id + BKString(u" ") + stamp;
        restore_dates.start = now;
        restore_result.Reset();
    }
}

void CKWbkp_BSpec::EndOperation(std::uint32_t actual_size) {
    const BKDateTime now = BKDateTime::Now();
    if (IsBackupSpec()) {
        backup_sizes.actual = actual_size;
        backup_dates.end = now;
        backup_durations.actual = backup_dates.end - backup_dates.start;
    } else {
        // Unlike a node, the specification takes its restored size from the caller.
        restore_sizes.actual = actual_size;
        restore_dates.end = now;
        restore_durations.actual = restore_dates.end - restore_dates.start;
    }
}

void CKWbkp_BSpec::SetResult(std::uint32_t status, std::uint32_t error, const _KWbkp_tErr* pair) {
    CKWbkp_OperationResult& r = IsBackupSpec() ? backup_result : restore_result;
    r.status = status;
    r.error = error;
    if (pair) r.pair = *pair;
}

int CKWbkp_BSpec::Serialize(BKArchive& ar) {
    int rc =
        Steps([&] { return BKSerializable::Serialize(ar); }, [&] { return header.Serialize(ar); },
              [&] { return backup_dates.Serialize(ar); }, [&] { return restore_dates.Serialize(ar); },
              [&] { return backup_durations.Serialize(ar); }, [&] { return restore_durations.Serialize(ar); },
              [&] { return backup_sizes.Serialize(ar); }, [&] { return restore_sizes.Serialize(ar); },
              [&] { return backup_result.Serialize(ar); }, [&] { return restore_result.Serialize(ar); });
    if (rc) return rc;
    if (ar.IsStoring()) {
        // A checked-only store with an unchecked root writes 0, just like a specification that has
        // no tree.
        std::uint32_t has_tree = !header_only && root_ && (!checked_only || root_->IsChecked()) ? 1 : 0;
        if ((rc = ar.Transfer32(&has_tree))) return rc;
        return has_tree ? root_->Serialize(ar) : kBkOk;
    }
    // Returns with the tree flag still unread in the archive and any existing root left as it was.
    if (header_only) return kBkOk;
    std::uint32_t has_tree = 0;
    if ((rc = ar.Transfer32(&has_tree))) return rc;
    if (!has_tree) {
        SetRootNode(nullptr);
        return kBkOk;
    }
    auto* root = new (std::nothrow) CKWbkp_Node();
    if (!root) return kBkNoMemory;
    // Attached before it is read, so the specification owns the tree even if the load fails
    // halfway. The caller must go by the return code, as a partial tree stays in place.
    SetRootNode(root);
    rc = root->Serialize(ar);
    // A node's load hands the pointer to its direct children only after their own subtrees are
    // read, so this pass is what reaches the deeper levels.
    root->SetSpecification(this);
    return rc;
}
