// The engine's settings and housekeeping: its folders, the clean-up of old
// logs and histories, the free-space watch, the system backup's language
// nodes and the estimates of a backup or restore.
#include <map>

#include "backup/devices/bk_item.h"
#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

using namespace qx::backup::engine;

namespace {

// One search of "pattern"; entries in order, or the Windows error of the start.
DWORD FindAll(const BKString& pattern, std::vector<WIN32_FIND_DATAW>* out, DWORD* end_error) {
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    do {
        out->push_back(data);
    } while (FindNextFileW(h, &data));
    *end_error = GetLastError();
    FindClose(h);
    return 0;
}

bool IsDir(const WIN32_FIND_DATAW& d) {
    return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t SizeOf(const WIN32_FIND_DATAW& d) {
    return std::uint64_t{d.nFileSizeHigh} << 32 | d.nFileSizeLow;
}

bool IsDotEntry(const char16_t* name) {
    return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// "X:\" of a Windows path, or "D:\" when it has none.
BKString DriveRoot(const BKString& path) {
    if (path.GetLength() >= 2 && path.GetAt(1) == u':') return path.Left(2) + BKString(u"\\");
    return BKString(u"D:\\");
}

CKWbkp_Node* NewNode(CKWbkp_Node* parent, const BKString& description, std::uint32_t type,
                     const BKString& path, bool tree) {
    auto* node = new CKWbkp_Node(parent);
    node->info.description = description;
    node->physical.type = type;
    node->physical.path = path;
    if (tree) {
        node->physical.filter = u"*.*";
        node->physical.recurse = 1;
    }
    if (parent->AddChild(node) != 0) {
        delete node;
        return nullptr;
    }
    node->SetSpecification(parent->Specification());
    return node;
}

}  // namespace

void BKBackApp::LoadDataPaths() {
    RegQueryStringOr(HKEY_LOCAL_MACHINE, kBkConfigKey, u"BackupDefinitions", &m_strDefinitions,
                     u"d:\\Dravik\\Data\\Backup\\Definitions");
    RegQueryStringOr(HKEY_LOCAL_MACHINE, kBkConfigKey, u"DeviceDefinitions", &m_strDevices,
                     u"d:\\Dravik\\Data\\Backup\\Devices");
    RegQueryStringOr(HKEY_LOCAL_MACHINE, kBkConfigKey, u"BackupLogs", &m_strBackupLogs,
                     u"d:\\Dravik\\Data\\Backup\\BackupLogs");
    RegQueryStringOr(HKEY_LOCAL_MACHINE, kBkConfigKey, u"RestoreLogs", &m_strRestoreLogs,
                     u"d:\\Dravik\\Data\\Backup\\RestoreLogs");
    RegQueryStringOr(HKEY_LOCAL_MACHINE, kBkConfigKey, u"Applications", &m_strApplications,
                     u"d:\\Dravik\\Data\\Backup\\Applications");
}

int BKBackApp::CheckDiskSpaceThreshold(_KWbkp_tErr* err) {
    try {
        m_Msg.Trace(kTrace, kLevel, "", "Cleaning up obsolete logfiles ...");
        int days = 90;
        HKEY key = nullptr;
        if (LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBkConfigKey, 0, KEY_READ, &key)) {
            m_Msg.TraceId(kOpLog, kLevel, 85, "");
            *err = {3, DWORD(e)};
            return kBkRegistryFailed;
        }
        char16_t text[261] = {};
        const LSTATUS e = RegQueryString(key, u"BkpLogExpiry", text);
        RegCloseKey(key);
        // A value of more than 9 characters is refused as the 10-character field
        // of the configuration dialogs would refuse it.
        if (e != 0 || qx::text::Length(text) > 9) {
            m_Msg.TraceId(kOpLog, kLevel, 85, "");
            *err = {3, e != 0 ? DWORD(e) : DWORD(ERROR_INVALID_PARAMETER)};
            return kBkRegistryFailed;
        }
        days = 0;
        for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; ++p) days = days * 10 + (*p - u'0');
        CleanLogFolder(m_strBackupLogs, days, err);
        CleanLogFolder(m_strRestoreLogs, days, err);
        *err = {1, 0};
        const std::uint32_t threshold = ConfigDword(u"DiskThreshold", 90);
        const BKString root = DriveRoot(m_strBackupLogs);
        int r = 0;
        for (int n = days; n >= 2;) {
            r = CheckDiskThreshold(root, threshold);
            if (r != kBkDiskLimit) break;
            if (!m_bDiskLimitReported) {
                const unsigned percent = 100 - threshold;
                m_Msg.Report(kBoth, kLevel, kBkDiskLimit, percent, u"", 0,
                             "Free disk space limit %d percent has been reached.", int(percent));
                m_bDiskLimitReported = 1;
            }
            --n;
            CleanLogFolder(m_strBackupLogs, n, err);
            CleanLogFolder(m_strRestoreLogs, n, err);
            if (n < 2) r = CheckDiskThreshold(root, threshold);
        }
        if (r != 0 && r != kBkDiskLimit)
            m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0,
                         u"BKBackApp::CheckDiskSpaceThreshold function.  See log for details.", 0,
                         "BKBackApp::CheckDiskSpaceThreshold failed to get disk space info. %s",
                         Win32ErrorText(DWORD(r)).ToUtf8().c_str());
        return 0;
    } catch (...) {
        m_Msg.Trace(kOpLog | kWarn, kLevel, "",
                    "Backup/restore logfiles not cleaned up ... backup/restore will proceed normally");
        return kBkUnexpected;
    }
}

int BKBackApp::CleanLogFolder(const BKString& folder, int days, _KWbkp_tErr* err) {
    std::vector<WIN32_FIND_DATAW> entries;
    DWORD end = 0;
    if (DWORD e = FindAll(JoinPath(folder, BKString(u"*.*")), &entries, &end)) {
        *err = {3, e};
        if (e != ERROR_FILE_NOT_FOUND)
            m_Msg.Trace(kTrace, kLevel, "", "Error returned from FindFirstFile(), Win32 rc=%u", unsigned(e));
        return kBkAccessFailed;
    }
    BKCalendar today{};
    const FILETIME now = qx::win::fs::FileTimeFromUnixNs(qx::win::fs::CurrentFileSystem().NowNs());
    BKDateTime::ToCalendar(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime, &today);
    for (const auto& d : entries) {
        if (IsDir(d)) continue;
        const BKString name(d.cFileName);
        if (!EndsWithNoCase(name, u".bkp") && !EndsWithNoCase(name, u".rst") &&
            !EndsWithNoCase(name, u".log"))
            continue;
        const BKString full = JoinPath(folder, name);
        BKCalendar made{};
        if (!BKDateTime::ToCalendar(
                std::uint64_t{d.ftCreationTime.dwHighDateTime} << 32 | d.ftCreationTime.dwLowDateTime,
                &made)) {
            m_Msg.Trace(kTrace | kWarn, kLevel, "",
                        "FileTimeToSystemTime() returns error for '%s', Win32 rc=%u", full.ToUtf8().c_str(),
                        unsigned(ERROR_INVALID_PARAMETER));
            continue;
        }
        const int age =
            (today.day - made.day) + (today.month - made.month) * 30 + (today.year - made.year) * 365;
        if (age < days) continue;
        if (!SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL))
            m_Msg.Trace(kTrace, kLevel, "", "Cannot set file attributes for '%s', Win32 rc=%u",
                        full.ToUtf8().c_str(), unsigned(GetLastError()));
        if (!DeleteFileW(full.c_str()))
            m_Msg.Trace(kTrace, kLevel, "", "Cannot delete '%s', Win32 rc=%u", full.ToUtf8().c_str(),
                        unsigned(GetLastError()));
    }
    if (end == ERROR_NO_MORE_FILES) return 0;
    *err = {3, end};
    if (end != ERROR_FILE_NOT_FOUND)
        m_Msg.Trace(kTrace, kLevel, "", "Error returned from FindNextFile(), Win32 rc=%u", unsigned(end));
    return kBkAccessFailed;
}

void BKBackApp::DeleteArchiveFiles() {
    std::vector<WIN32_FIND_DATAW> entries;
    DWORD end = 0;
    if (FindAll(JoinPath(m_strBackupLogs, BKString(u"*.arc")), &entries, &end)) return;
    for (const auto& d : entries) {
        if (IsDir(d)) continue;
        const BKString full = JoinPath(m_strBackupLogs, BKString(d.cFileName));
        if (!SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL))
            m_Msg.Trace(kTrace, kLevel, "", "Cannot set file attributes for '%s', Win32 rc=%u",
                        full.ToUtf8().c_str(), unsigned(GetLastError()));
        if (!DeleteFileW(full.c_str()))
            m_Msg.Trace(kTrace, kLevel, "", "Cannot delete '%s', Win32 rc=%u", full.ToUtf8().c_str(),
                        unsigned(GetLastError()));
    }
}

DWORD BKBackApp::GetFreeDiskSpace(const BKString& root, std::uint32_t* free_mb, std::uint32_t* total_mb) {
    DWORD spc = 0, bps = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &free_clusters, &clusters)) {
        const DWORD e = GetLastError();
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::GetFreeDiskSpace failed, Win32 rc=%u", unsigned(e));
        return e;
    }
    const std::uint64_t unit = std::uint64_t{spc} * bps;
    *free_mb = static_cast<std::uint32_t>(unit * free_clusters / 1048576);
    *total_mb = static_cast<std::uint32_t>(unit * clusters / 1048576);
    return 0;
}

int BKBackApp::CheckDiskThreshold(const BKString& root, std::uint32_t threshold) {
    std::uint32_t free_mb = 0, total_mb = 0;
    if (DWORD e = GetFreeDiskSpace(root, &free_mb, &total_mb)) return int(e);
    const std::uint64_t limit = (threshold >= 100 ? 0 : std::uint64_t{100 - threshold}) * total_mb / 100;
    return free_mb > limit ? 0 : kBkDiskLimit;
}

int BKBackApp::ScanForLanguages(CKWbkp_Node* node, _KWbkp_tErr* err) {
    *err = {1, 0};
    if (!node) return 0;
    bool found = false;
    for (std::uint32_t i = 0; i < node->Children().GetCount() && !found; ++i) {
        CKWbkp_Node* c = node->Children().GetAt(i);
        found = c->physical.type == KWbkp_cNOTYPE &&
                c->info.description.CompareNoCase(u"Dravik Prompt Languages") == 0;
    }
    if (!found) return 0;
    BKString main;
    std::vector<WIN32_FIND_DATAW> hits;
    BKString root;
    DWORD end = 0;
    if (RegQueryStringOr(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\language", u"N_MAIN", &main, u"")) {
        root = main;
        FindAll(main + BKString(u"lang*"), &hits, &end);
    } else {
        m_Msg.Trace(
            kTrace, kLevel, "",
            "BKBackApp::ScanForLanguages() : Can not get QV languages path from the registry. QV languages "
            "will be found on D and F drives.");
        root = u"D:\\Dravik\\";
        if (FindAll(BKString(u"D:\\Dravik\\lang*"), &hits, &end) != 0 || hits.empty()) {
            hits.clear();
            root = u"F:\\Dravik\\";
            FindAll(BKString(u"F:\\Dravik\\lang*"), &hits, &end);
        }
    }
    if (hits.empty()) {
        m_Msg.Trace(kTrace, kLevel, "",
                    "BKBackApp::ScanForLanguages() : QV languages have not been found on the system.");
    } else {
        for (const auto& d : hits) {
            if (!IsDir(d)) continue;
            BKString desc;
            desc.Format("Dravik Language %s", qx::text::ToUtf8(d.cFileName).c_str());
            NewNode(node, desc, KWbkp_cNTFSBRANCH, root + BKString(d.cFileName), true);
        }
    }
    NewNode(node, BKString(u"L&H configuration file"), KWbkp_cNTFSFILE,
            BKString(u"D:\\asrlex\\bin\\asrapi.ini"), false);
    NewNode(node, BKString(u"L&H configuration database"), KWbkp_cNTFSBRANCH,
            BKString(u"D:\\asrlex\\tel1500"), true);
    char16_t windows[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        const BKString g2p = BKString(windows) + BKString(u"\\lhsp\\g2p");
        const DWORD a = GetFileAttributesW(g2p.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
            NewNode(node, BKString(u"L&H speech recognition drivers"), KWbkp_cNTFSBRANCH, g2p, true);
            NewNode(node, BKString(u"L&H drivers configuration"), KWbkp_cREGISTRY,
                    BKString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\L&H\\G2P"), false);
        }
    }
    return 0;
}

int BKBackApp::TotalBkpEstimates_BeginOfOp(CKWbkp_Node* root, _KWbkp_tErr* err, std::uint32_t* items,
                                           std::uint64_t* total_kb, bool system) {
    if (!root) return 0;
    if (!system) {
        *total_kb = 0;
        *items = root->Children().GetCount();
        return 0;
    }
    int rc = 0;
    *items += 1;
    for (std::uint32_t i = 0; i < root->Children().GetCount(); ++i) {
        CKWbkp_Node* c = root->Children().GetAt(i);
        const std::uint64_t before = *total_kb;
        switch (c->physical.type) {
            case KWbkp_cNOTYPE:
                *items += 2;
                break;
            case KWbkp_cNTFSBRANCH:
                *items += 1;
                rc = AddDirectorySize(c->physical.path, err, items, total_kb, c->physical.recurse);
                break;
            case KWbkp_cMMFSVOL:
                *items += 1;
                for (const char16_t* s : {u"b", u"t", u"v"}) {
                    std::uint64_t kb = 0;
                    rc = GetFileSizeKB(c->physical.path + BKString(s), &kb, err);
                    *total_kb += kb;
                    *items += 1;
                }
                break;
            case KWbkp_cDATABASE: {
                *items += 1;
                _KWbkp_tErr ignored;
                AddDirectorySize(c->physical.path, &ignored, items, total_kb, c->physical.recurse);
                BKString db;
                std::uint64_t kb = 0;
                if (RegQueryStringOr(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Database", u"DBPath", &db,
                                     u"")) {
                    rc = GetFileSizeKB(JoinPath(db, BKString(u"Tarnlog1.log")), &kb, err);
                } else {
                    rc = GetFileSizeKB(BKString(u"D:\\Dravik\\Database\\Tarnlog1.log"), &kb, err);
                    if (rc) rc = GetFileSizeKB(BKString(u"E:\\Dravik\\Database\\Tarnlog1.log"), &kb, err);
                }
                m_Msg.Trace(kTrace, kLevel, "",
                            "BKBackApp::TotalBkpEstimates_BeginOfOp-GetFileSize_BeginOfOp origsize%u - %u",
                            unsigned(*total_kb), unsigned(kb));
                *total_kb = *total_kb >= kb ? *total_kb - kb : 0;
                break;
            }
            case KWbkp_cREGISTRY:
                *items += 2;
                *total_kb += 84;
                break;
            default:
                break;
        }
        if (*total_kb <= before)
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::TotalBkpEstimates_BeginOfOp node not used for progress indicator type %u %u %u "
                "%u %u",
                unsigned(c->physical.type), unsigned(*items), unsigned(*total_kb), unsigned(before), 0u);
        else
            c->backup_sizes.estimated = static_cast<std::uint32_t>(*total_kb - before);
    }
    return rc;
}

int BKBackApp::AddDirectorySize(const BKString& folder, _KWbkp_tErr* err, std::uint32_t* items,
                                std::uint64_t* total_kb, std::uint32_t recurse) {
    std::vector<WIN32_FIND_DATAW> entries;
    DWORD end = 0;
    if (DWORD e = FindAll(JoinPath(folder, BKString(u"*.*")), &entries, &end)) {
        *err = {3, e};
        return e == ERROR_FILE_NOT_FOUND ? kBkFileMissing : kBkAccessFailed;
    }
    for (const auto& d : entries) {
        if (BKBackupItem::IsExcepted(JoinPath(folder, BKString(d.cFileName)).c_str())) continue;
        *total_kb += BKKilobytes(SizeOf(d));
        *items += 1;
    }
    if (recurse) {
        for (const auto& d : entries) {
            if (!IsDir(d) || IsDotEntry(d.cFileName)) continue;
            AddDirectorySize(JoinPath(folder, BKString(d.cFileName)), err, items, total_kb, recurse);
            *items += 1;
        }
    }
    return 0;
}

int BKBackApp::GetFileSizeKB(const BKString& file, std::uint64_t* kb, _KWbkp_tErr* err) {
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW(file.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        *err = {3, e};
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kBkFileMissing : kBkAccessFailed;
    }
    FindClose(h);
    *kb = BKKilobytes(SizeOf(d));
    return 0;
}

void BKBackApp::EstimateRestore(CKWbkp_Node* node, std::uint32_t* items, std::uint64_t* total_kb,
                                BKTimeSpan* duration) {
    if (!node) return;
    // The duration handed back is the whole tree's: that of the node the walk
    // starts at, which the caller shows as the restore's estimated time.
    *duration = node->backup_durations.actual;
    struct Walk {
        static void Go(BKBackApp* app, CKWbkp_Node* n, std::uint32_t* items, std::uint64_t* total) {
            if (!n->IsChecked()) return;
            const std::uint32_t s = n->backup_result.status;
            if (s != KWbkp_cSUCCESS && s != KWbkp_cPARTSUCCESS) return;
            const bool system = n->Specification() &&
                                n->Specification()->header.application_id.CompareNoCase(kBkSystemApp) == 0;
            if (system || n->info.restore_hook) *items += 1;
            *total += n->backup_sizes.actual;
            for (std::uint32_t i = 0; i < n->Children().GetCount(); ++i)
                Go(app, n->Children().GetAt(i), items, total);
        }
    };
    Walk::Go(this, node, items, total_kb);
}
