// The backup specification model: a tree of nodes under one specification,
// each node one backup item with its dates, durations, sizes and results for
// the backup and the restore. The same serialised specification is every file
// that describes backups (".bsp", ".bkp", ".rst", ".arc"), the directory block
// that ends a backup on the medium and the records of the listings; the byte
// layout is in docs/formats/backup_specification.md (DO NOT CHANGE).
//
// Thread-safety: one thread at a time per tree.
// Ownership: a specification owns its root, a node its children; the
// specification and parent pointers are borrowed.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/kit/bk_datetime.h"
#include "backup/kit/bk_ptr_array.h"
#include "backup/kit/bk_string.h"

// Stored values (DO NOT RENUMBER).
enum KWbkp_eStatus : std::uint32_t {
    KWbkp_cNOSTATUS = 0,
    KWbkp_cSUCCESS = 1,
    KWbkp_cSKIPPED = 2,
    KWbkp_cFAILURE = 4,
    KWbkp_cPARTSUCCESS = 8,
};

enum _KWbkp_ePhysType : std::uint32_t {
    KWbkp_cNOTYPE = 0,
    KWbkp_cNTFSBRANCH = 1,
    KWbkp_cMMFSVOL = 2,
    KWbkp_cMMFSBRANCH = 4,
    KWbkp_cDATABASE = 8,
    KWbkp_cREGISTRY = 16,
    KWbkp_cNTFSFILE = 32,
    KWbkp_cNTFSDIR = 64,
    KWbkp_cMMFSFILE = 128,
    KWbkp_cMMFSCAB = 129,
    KWbkp_cTEMPFILE = 130,
};

inline constexpr std::uint32_t kBkCheckedNo = 1;
inline constexpr std::uint32_t kBkCheckedYes = 4;
inline constexpr int kBkInvalidParameter = 87;

// The extended error pair that engine operations fill beside their code:
// type 1 a Win32 or tape error, 3 a system error with a Win32 code.
struct _KWbkp_tErr {
    std::uint32_t type = 1;
    std::uint32_t code = 0;
};

// The version of the application that owns a specification. Setting the text
// parses it: "2.02" is 2/2/0, "2.02a" revision 1 lettered, "2.02 B" revision
// 28 lettered, "2.02.7" revision 7. Ordering: major, minor, letter flag, revision.
class BKAppVersion : public BKSerializable {
  public:
    void SetText(const BKString& text);
    const BKString& Text() const { return text_; }
    std::uint32_t Major() const { return major_; }
    std::uint32_t Minor() const { return minor_; }
    std::uint32_t Revision() const { return revision_; }
    std::uint32_t Letter() const { return letter_; }
    bool operator==(const BKAppVersion& o) const;
    bool operator<(const BKAppVersion& o) const;
    int Serialize(BKArchive& ar) override;

  private:
    BKString text_;
    std::uint32_t major_ = 0, minor_ = 0, revision_ = 0, letter_ = 0;
};

struct CKWbkp_BSpecHeader : BKSerializable {
    BKString application_id;
    BKString application_name;
    BKAppVersion application_version;
    std::uint32_t master_template = 0;
    BKString device_name;
    BKString spec_name;
    BKString description;
    BKString backup_id;
    BKString restore_id;
    std::uint32_t backup_spec = 1;
    BKString system_version;
    int Serialize(BKArchive& ar) override;
};

struct CKWbkp_OperationDates : BKSerializable {
    BKDateTime start, end;
    int Serialize(BKArchive& ar) override;  // end, then start
};

struct CKWbkp_OperationDurations : BKSerializable {
    BKTimeSpan estimated, actual;
    int Serialize(BKArchive& ar) override;  // actual, then estimated
};

struct CKWbkp_OperationSizes : BKSerializable {
    std::uint32_t estimated = 0, actual = 0;  // kilobytes
    int Serialize(BKArchive& ar) override;    // estimated, then actual
};

// Kilobytes of "bytes", rounded up.
inline std::uint32_t BKKilobytes(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + 1023) / 1024);
}

// Four words inline in their record; only the status word is stored while it
// is KWbkp_cNOSTATUS.
struct CKWbkp_OperationResult {
    std::uint32_t status = KWbkp_cNOSTATUS;
    std::uint32_t error = 0;
    _KWbkp_tErr pair;
    int Serialize(BKArchive& ar);
    void Reset() { *this = CKWbkp_OperationResult(); }
};

struct CKWbkp_ItemInfo : BKSerializable {
    BKString description;
    std::vector<std::uint8_t> application_tag;
    std::uint32_t backup_hook = 0;
    std::uint32_t restore_hook = 0;
    std::uint32_t backup_node = 1;
    std::uint32_t atomic = 0;
    std::uint32_t checked = kBkCheckedNo;
    int Serialize(BKArchive& ar) override;  // ..., backup node, checked, atomic
};

struct CKWbkp_PhysicalItem : BKSerializable {
    std::uint32_t type = KWbkp_cNOTYPE;
    BKString path;
    BKString filter;
    std::uint32_t recurse = 0;
    int Serialize(BKArchive& ar) override;
};

struct CKWbkp_ItemLocation : BKSerializable {
    std::uint32_t start_block = 0;
    std::uint32_t block_count = 0;
    BKDateTime file_time;
    std::uint32_t attributes = 0;
    std::uint32_t spare = 0;  // kept as read, never interpreted
    int Serialize(BKArchive& ar) override;
};

class CKWbkp_BSpec;
class CKWbkp_Node;

class CKWbkp_NodeList : public BKSerialList<CKWbkp_Node> {};

class CKWbkp_Node : public BKSerializable {
  public:
    explicit CKWbkp_Node(CKWbkp_Node* parent = nullptr) : parent_(parent) {}
    ~CKWbkp_Node() override = default;

    CKWbkp_ItemInfo info;
    CKWbkp_PhysicalItem physical;
    CKWbkp_OperationDates backup_dates, restore_dates;
    CKWbkp_OperationDurations backup_durations, restore_durations;
    CKWbkp_OperationSizes backup_sizes, restore_sizes;
    CKWbkp_ItemLocation location;
    CKWbkp_OperationResult backup_result, restore_result;

    CKWbkp_Node* Parent() const { return parent_; }
    CKWbkp_BSpec* Specification() const { return spec_; }
    const CKWbkp_NodeList& Children() const { return children_; }
    CKWbkp_NodeList& Children() { return children_; }

    // Takes "child". Returns 0, 87 for null, 8 when memory runs out (the child
    // stays the caller's).
    int AddChild(CKWbkp_Node* child);
    void RemoveAllChildren();
    // This node and every descendant.
    void SetSpecification(CKWbkp_BSpec* spec);
    bool IsChecked() const { return info.checked != kBkCheckedNo; }
    void SetCheckedRecursive(bool checked);
    bool IsBackupNode() const { return info.backup_node != 0; }

    void BeginOperation();
    void EndOperation(std::uint32_t actual_size);
    // "pair" is taken only when given.
    void SetResult(std::uint32_t status, std::uint32_t error, const _KWbkp_tErr* pair);
    // Actual backup sizes of this node and every descendant.
    std::uint64_t GetTotalActualBackupSize() const;

    int Serialize(BKArchive& ar) override;

  private:
    CKWbkp_Node* parent_;
    CKWbkp_BSpec* spec_ = nullptr;
    CKWbkp_NodeList children_;
};

class CKWbkp_BSpec : public BKSerializable {
  public:
    explicit CKWbkp_BSpec(const char16_t* application_id = nullptr);
    ~CKWbkp_BSpec() override;
    CKWbkp_BSpec(const CKWbkp_BSpec&) = delete;
    CKWbkp_BSpec& operator=(const CKWbkp_BSpec&) = delete;

    CKWbkp_BSpecHeader header;
    CKWbkp_OperationDates backup_dates, restore_dates;
    CKWbkp_OperationDurations backup_durations, restore_durations;
    CKWbkp_OperationSizes backup_sizes, restore_sizes;
    CKWbkp_OperationResult backup_result, restore_result;
    bool checked_only = false;  // storing writes only selected nodes
    bool header_only = false;   // the tree is neither written nor read

    CKWbkp_Node* RootNode() const { return root_; }
    // Deletes the old root, takes "node" (may be null) and attaches its tree.
    void SetRootNode(CKWbkp_Node* node);
    bool IsBackupSpec() const { return header.backup_spec != 0; }

    // Starts an operation now: a backup builds its backup id ("name [computer ]
    // YYMMDD HHMM text") and resets its size, start date, device and result; a
    // restore builds its restore id (backup id + " YYMMDD HHMM").
    void BeginOperation(const BKString& device_name, const BKString& operation_text);
    void EndOperation(std::uint32_t actual_size);
    void SetResult(std::uint32_t status, std::uint32_t error, const _KWbkp_tErr* pair);

    int Serialize(BKArchive& ar) override;

  private:
    CKWbkp_Node* root_ = nullptr;
};

class KWbkp_tBSpecList : public BKSerialList<CKWbkp_BSpec> {};

namespace qx::backup {
// The computer name that backup ids carry (GetComputerNameW: up to 15
// characters). Returns false when it cannot be read. Tests pin it.
bool GetComputerName(BKString* out);
void SetComputerNameForTest(const char16_t* name);  // null: the real host name
}  // namespace qx::backup
