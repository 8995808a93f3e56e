/*
 * Answers SMTP questions from the shared address cache and writes the whole cache as readable text
 * to a dump file. Both lookups pass a search body to one helper that takes the read lock, runs the
 * body, turns exceptions into a status and releases the lock. The dump follows the same lock
 * sequence by itself, because it also has a file to close on each way out. Cache records are read
 * between EnterNAD and LeaveNAD, and results are copied to the caller before the release. The dump
 * path is separate state with its own mutex.
 */
#include "address/qxadd_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "address/nad/nad_lock.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_fault.h"
#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

using qx::address::NadToken;

// Protects the path text only; the cache segments are covered by the lock of EnterNAD and
// LeaveNAD.
std::mutex g_path_mu;
std::string g_path;  // guarded by g_path_mu; empty: the default

// Hands back the result of QXadd_FaultReport, but the callers here ignore it and return their own
// status.
QXadd_tStatus Fault(const char* function, const char* text, std::uint32_t event, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, event, status);
}

template <std::size_t N>
std::u16string_view Field(const char16_t (&field)[N]) {
    // The array size is deduced from the field and limits the scan, so a field filled to its last
    // unit needs no terminator. The view points into the record itself and must be used or copied
    // while the lock is held.
    return std::u16string_view(field, qx::text::LengthBounded(field, N));
}

// The location-bound SMTP record of "loc", or null.
const QXadd_tSMTPRec* SmtpOf(const QXadd_tNADContext* c, const QXadd_tLocationRec* loc) {
    // Index 0 stands for no SMTP record, which fits the record numbers used here, as they start at
    // 1.
    return loc->SMTPLocIndex == 0 ? nullptr : QXadd_SMTPRecord(c, loc->SMTPLocIndex);
}

// Runs "body" under the read lock with the frame of the lookups: lock failures
// reported under "fn" and returned, an exception 55501 after a report.
template <typename Body>
QXadd_tStatus Lookup(const char* fn, const QXadd_tHandle* handle, Body body) {
    // The handle is used without a check, so callers must reject null first, as both lookups do.
    QXadd_tNADContext* c = handle->context;
    NadToken token;
    // The token filled in here has to reach the matching LeaveNAD. When entering fails, the body
    // does not run and nothing is released.
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) {
        Fault(fn, "EnterNAD returns error", QXadd_kFaultEvent, rc);
        return rc;
    }
    QXadd_tStatus result = QXadd_eOK;
    // Keeps an exception from the body from skipping LeaveNAD, which would leave the read lock
    // held.
    try {
        body(c);
    } catch (...) {
        Fault(fn, "Unexpected exception", QXadd_kFaultEvent, 0);
        result = QXadd_eFAILED;
    }
    rc = LeaveNAD(c, kQXadd_LockRead, handle->customer, token);
    if (rc != 0) {
        Fault(fn, "LeaveNAD returns error", QXadd_kFaultEvent, rc);
        // A failure of the body takes precedence over a failed release; the release error is
        // returned only when the body succeeded.
        return result != 0 ? result : rc;
    }
    return result;
}

// The dump file, opened for appending: no symbolic link, only a regular file
// with one name, created owner-only.
FILE* OpenDump(const std::string& path) {
    // O_APPEND keeps earlier dumps and adds the new one behind them. O_NOFOLLOW refuses a symbolic
    // link as the last path element, and O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Tested on the open descriptor rather than on the path, so the answer concerns the very file
    // that will be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "a");
    // On success the stream owns the descriptor and fclose closes it; on failure ownership stays
    // here, so it must be closed by hand.
    if (f == nullptr) ::close(fd);
    return f;
}

// Formats cache folders as text. Each folder method prints its heading first, then either the "Not
// Loaded" note or the folder header and its rows. The methods take no lock, so the caller must
// hold the read lock for as long as it uses them.
class Dump {
  public:
    explicit Dump(FILE* f) : f_(f) {}
    // The attribute lets the compiler check arguments against the format. The format is parameter
    // 2 because the hidden object pointer counts as parameter 1.
    void Line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(f_, fmt, ap);
        va_end(ap);
    }
    template <std::size_t N>
    void Text(const char* label, const char16_t (&field)[N]) {
        // The temporary UTF-8 string lives until the end of the full expression, so the pointer
        // from c_str() stays valid during the call.
        std::fprintf(f_, "%s%s\n", label, qx::text::ToUtf8(std::u16string(Field(field))).c_str());
    }
    // Reads the segment's header, so the folder methods call it only after testing that the
    // segment has an address.
    void Header(const QXadd_tSegmentDesc& d) {
        const QXadd_tFolderHeader* h = FolderHeader(d);
        Line("\tVersion     : %u\n", static_cast<unsigned>(h->Version));
        Line("\tFirstFreeRow: %u\n", h->FirstFreeRow);
        Line("\tFreeRowCount: %u\n", h->FreeRowCount);
        Line("\tTotalRows   : %u\n\n", h->TotalRows);
    }
    void System(const QXadd_tSegmentDesc& d) {
        Line("SYSTEM INFO FOLDER\n\n");
        // A segment that is not loaded has no address; leaving here keeps the header and row reads
        // below from touching it.
        if (d.address() == nullptr) return NotLoaded();
        Header(d);
        // Rows count from 1 up to and including TotalRows, which is given the record size, as is
        // FolderRecord. Both calls must name the same record type, or rows would be read at wrong
        // offsets.
        for (std::uint32_t r = 1; r <= TotalRows(d, sizeof(QXadd_tSystemInfoRec)); ++r) {
            const auto* s =
                static_cast<const QXadd_tSystemInfoRec*>(FolderRecord(d, sizeof(QXadd_tSystemInfoRec), r));
            Line("\tServerID     : %u\n", s->ServerID);
            Line("\tLocalPrimeLoc: %u\n", s->LocalPrimeLoc);
            Line("\tQXS_Active   : %s\n", s->QXS_Active ? "Yes" : "No");
            Text("\tAMISprefix   : ", s->AMISprefix);
            Text("\tSMTPprefix   : ", s->SMTPprefix);
            for (int i = 0; i < 5; ++i) {
                // The printed number is one above the index, so Dtt[0] appears as prefix 1 and
                // code 1.
                Line("\tDTT prefix %d  : %s \tDTT code %d    : %s\n", i + 1,
                     qx::text::ToUtf8(std::u16string(Field(s->Dtt[i].prefix))).c_str(), i + 1,
                     qx::text::ToUtf8(std::u16string(Field(s->Dtt[i].code))).c_str());
            }
            Text("\tNameDialprefix  : ", s->NameDialprefix);
            Text("\tInternational   : ", s->International);
            Text("\tNational        : ", s->National);
            Text("\tLocal           : ", s->Local);
            Text("\tESN             : ", s->ESN);
            Text("\tLocalCountryCode: ", s->LocalCountryCode);
            Text("\tLocalAreaCode   : ", s->LocalAreaCode);
            Line("\tCaptureUnknownCLID: %s\n", s->CaptureUnknownCLID ? "Yes" : "No");
            Line("\tDefltDNType       : %u\n", static_cast<unsigned>(s->DefltDNType));
            Text("\tFQDN     : ", s->FQDN);
            Text("\tBcastMbox: ", s->BcastMbox);
            Text("\tGRBcastMbox: ", s->GRBcastMbox);
            Line("\tNetwkBcastPfx: %s\n\n",
                 qx::text::ToUtf8(std::u16string(Field(s->NetwkBcastPfx))).c_str());
        }
    }
    void Locations(const QXadd_tSegmentDesc& d) {
        Line("LOCATION INFO FOLDER\n\n");
        if (d.address() == nullptr) return NotLoaded();
        Header(d);
        // Goes by the total number of rows, whereas the lookups below stop at QXadd_LocationCount.
        for (std::uint32_t r = 1; r <= TotalRows(d, sizeof(QXadd_tLocationRec)); ++r) {
            const auto* l =
                static_cast<const QXadd_tLocationRec*>(FolderRecord(d, sizeof(QXadd_tLocationRec), r));
            Line("\tServerID        : %u\n", l->ServerID);
            Line("\tLegacySiteID    : %u\n", l->LegacySiteID);
            Line("\tLegacyLocationID: %u\n", l->LegacyLocationID);
            Line("\tKTRZLocation    : %u\n", l->KTRZLocation);
            Line("\tIsLocal         : %u\n", static_cast<unsigned>(l->IsLocal));
            Text("\tLocSN           : ", l->LocSN);
            Line("\tMaxMailboxDigits: %u\n", static_cast<unsigned>(l->MaxMailboxDigits));
            Line("\tDialPlan        : %u\n", l->DialPlan);
            Line("\tMBoxMatchDN     : %u\n", static_cast<unsigned>(l->MBoxMatchDN));
            Text("\tESN_AC1    : ", l->ESN_AC1);
            Text("\tESN_AC2    : ", l->ESN_AC2);
            Text("\tAdrCode    : ", l->AdrCode);
            Line("\tAdrCodeOverlap : %u\n", static_cast<unsigned>(l->AdrCodeOverlap));
            Line("\tAdrCodeType    : %u\n", static_cast<unsigned>(l->AdrCodeType));
            Text("\tDialPfx        : ", l->DialPfx);
            Line("\tDialPfxOverlap : %u\n", static_cast<unsigned>(l->DialPfxOverlap));
            Line("\tDialPfxType    : %u\n", static_cast<unsigned>(l->DialPfxType));
            Line("\tProtocol       : %u\n", l->Protocol);
            // A value of 0 here means that the location has no SMTP record, the same test that
            // SmtpOf makes.
            Line("\tSMTPLocIndex   : %u\n", static_cast<unsigned>(l->SMTPLocIndex));
            Line("\tHasSMTPShortcut: %u\n\n", static_cast<unsigned>(l->HasSMTPShortcut));
        }
    }
    // Prints the records that the location rows refer to through SMTPLocIndex.
    void Smtp(const QXadd_tSegmentDesc& d) {
        Line("SMTP INFO FOLDER\n\n");
        if (d.address() == nullptr) return NotLoaded();
        Header(d);
        for (std::uint32_t r = 1; r <= TotalRows(d, sizeof(QXadd_tSMTPRec)); ++r) {
            const auto* s = static_cast<const QXadd_tSMTPRec*>(FolderRecord(d, sizeof(QXadd_tSMTPRec), r));
            Line("\tLocIndex: %u\n", static_cast<unsigned>(s->LocIndex));
            Text("\tFQDN    : ", s->FQDN);
            Text("\tSMTP_pfx: ", s->SMTP_pfx);
            Line("\tOverlap : %u\n\n", static_cast<unsigned>(s->Overlap));
        }
    }
    void Tx(const QXadd_tSegmentDesc& d) {
        Line("DIALING TRANSLATION INFO FOLDER\n\n");
        if (d.address() == nullptr) return NotLoaded();
        Header(d);
        for (std::uint32_t r = 1; r <= TotalRows(d, sizeof(QXadd_tTxRec)); ++r) {
            const auto* t = static_cast<const QXadd_tTxRec*>(FolderRecord(d, sizeof(QXadd_tTxRec), r));
            Text("\tAreaCode     : ", t->AreaCode);
            Text("\tDefinedPrefix: ", t->DefinedPrefix);
            // Uses Line instead of Text because the last field of a record is followed by an empty
            // line, and Text ends with a single newline.
            Line("\tDefaultPrefix: %s\n\n",
                 qx::text::ToUtf8(std::u16string(Field(t->DefaultPrefix))).c_str());
        }
    }
    // Serves six tree segments, since they share the node layout; only the heading and the segment
    // differ.
    void Tree(const char* heading, const QXadd_tSegmentDesc& d) {
        // The heading is passed as an argument, not as the format, so a percent sign in it would
        // be printed as it stands.
        Line("%s", heading);
        if (d.address() == nullptr) return NotLoaded();
        Header(d);
        Line("\tItems proceeding NextFreeRow contain: NextRow, IndexToRec, OverlapDigits\n");
        for (std::uint32_t r = 1; r <= TotalRows(d, sizeof(QXadd_tDecaNode)); ++r) {
            const auto* n = static_cast<const QXadd_tDecaNode*>(FolderRecord(d, sizeof(QXadd_tDecaNode), r));
            Line("\tRow: %u \tNextFreeRow: %u\n", r, n->NextFreeRow);
            Line("\t");
            // Puts the slots of a node on one line, three numbers per slot in the order named by
            // the note above.
            for (const QXadd_tDecaSlot& s : n->Digit)
                Line("%u %u %u   ", s.NextRow, s.IndexToRec, static_cast<unsigned>(s.OverlapDigits));
            Line("\n");
        }
        Line("\n");
    }

  private:
    void NotLoaded() { Line("\tNot Loaded\n\n"); }
    // Borrowed: QXadd_netPrintCache opens the stream and closes it after the last method call.
    FILE* f_;
};

}  // namespace

namespace qx::address {

// An empty path brings back the default location.
void SetCacheDumpPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_path_mu);
    g_path = path;
}

std::string CacheDumpPath() {
    {
        // The inner block ends the lock before the directory work below, so other threads do not
        // wait for the file system. The path is returned as a copy made under the lock.
        std::lock_guard<std::mutex> guard(g_path_mu);
        if (!g_path.empty()) return g_path;
    }
    // O_CREAT in OpenDump creates a file but no directory, so the subdirectory is dealt with
    // before the path is handed out.
    qx::EnsureRootSubdir("log");
    return qx::RootPath("log/AdrModCache.txt").string();
}

}  // namespace qx::address

QXadd_tStatus QXadd_GetSMTPInfo(const QXadd_tHandle* handle, std::uint32_t location, std::uint32_t server,
                                char16_t* prefix, char16_t* fqdn, std::uint32_t* id) {
    const char* fn = "QXadd_GetSMTPInfo";
    if (handle == nullptr) {
        Fault(fn, "Null-pointer received", QXadd_kFaultEvent, 0);
        return QXadd_eINVALID_HANDLE;
    }
    // The defaults are set before the lock is taken, so a failed lock or a search without a match
    // leaves "0", "0" and 0 in the outputs. A null output is simply skipped.
    if (prefix != nullptr) qx::text::CopyBounded(prefix, kQXadd_CodeChars, u"0");
    if (fqdn != nullptr) qx::text::CopyBounded(fqdn, kQXadd_NameChars, u"0");
    if (id != nullptr) *id = 0;
    return Lookup(fn, handle, [&](const QXadd_tNADContext* c) {
        const std::uint32_t used = QXadd_LocationCount(c);
        for (std::uint32_t r = 1; r <= used; ++r) {
            const QXadd_tLocationRec* loc = QXadd_LocationRecord(c, r);
            const QXadd_tSMTPRec* smtp = SmtpOf(c, loc);
            std::uint32_t answer = 0;
            // A nonzero location decides the search alone and "server" is then ignored. The id
            // answered is the other key: the server for a location, the location for a server.
            if (location != 0) {
                if (loc->KTRZLocation != location) continue;
                // The first row with this location settles the question: without an SMTP record
                // the search ends, the defaults stay and the status is still 0.
                if (smtp == nullptr) return;
                answer = loc->ServerID;
            } else if (server != 0) {
                // In the search by server, rows without an SMTP record or with an empty prefix are
                // passed over, so a later row of the same server can still answer.
                if (loc->ServerID != server || smtp == nullptr || smtp->SMTP_pfx[0] == 0) continue;
                answer = loc->KTRZLocation;
            } else {
                return;
            }
            if (prefix != nullptr) qx::text::CopyBounded(prefix, kQXadd_CodeChars, Field(smtp->SMTP_pfx));
            if (fqdn != nullptr) qx::text::CopyBounded(fqdn, kQXadd_NameChars, Field(smtp->FQDN));
            if (id != nullptr) *id = answer;
            // Leaves only the search body; Lookup goes on to release the lock.
            return;
        }
    });
}

QXadd_tStatus QXadd_netGetSMTPInfo(const QXadd_tHandle* handle, const char16_t* fqdn, std::uint32_t location,
                                   std::uint32_t server, QXadd_tSMTPRec* out) {
    const char* fn = "QXadd_netGetSMTPInfo";
    if (handle == nullptr) {
        Fault(fn, "Null-pointer received", QXadd_kFaultEvent, 0);
        return QXadd_eINVALID_HANDLE;
    }
    // Unlike the null handle above, a null output is refused without a fault report.
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    // Copied with a length bound before the lock is taken; a null name becomes the empty string
    // and so counts as not given.
    const std::u16string host = fqdn == nullptr
                                    ? std::u16string()
                                    : std::u16string(fqdn, qx::text::LengthBounded(fqdn, kQXadd_NameChars));
    return Lookup(fn, handle, [&](const QXadd_tNADContext* c) {
        const std::uint32_t used = QXadd_LocationCount(c);
        for (std::uint32_t r = 1; r <= used; ++r) {
            const QXadd_tLocationRec* loc = QXadd_LocationRecord(c, r);
            const QXadd_tSMTPRec* smtp = SmtpOf(c, loc);
            if (smtp == nullptr) continue;
            // The first key given decides, in the order host, location, server. With host
            // "example.org" and location 5, the location is not looked at. With no key nothing
            // matches, "out" stays as it was and the status is 0.
            const bool match = !host.empty()   ? Field(smtp->FQDN) == host
                               : location != 0 ? loc->KTRZLocation == location
                               : server != 0   ? loc->ServerID == server
                                               : false;
            if (match) {
                *out = *smtp;
                return;
            }
        }
    });
}

QXadd_tStatus QXadd_netPrintCache(const QXadd_tHandle* handle) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    // Opened before the lock is requested, so an unusable path never makes the caller wait for the
    // cache.
    FILE* f = OpenDump(qx::address::CacheDumpPath());
    if (f == nullptr) return QXadd_eFAILED;
    QXadd_tNADContext* c = handle->context;
    NadToken token;
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) {
        // The stream is already open at this point, so a failed lock has to close it before
        // returning.
        std::fclose(f);
        return rc;
    }
    QXadd_tStatus result = QXadd_eOK;
    try {
        Dump d(f);
        std::time_t now = std::time(nullptr);
        // ctime_r needs at least 26 bytes and ends its text with a newline; the fallback "?"
        // carries one too, so the heading keeps its shape.
        char when[64] = {};
        if (ctime_r(&now, when) == nullptr) std::strcpy(when, "?\n");
        d.Line("CACHE DISPLAY AT %s\n\n\n", when);
        d.System(c->segments[kQXadd_SystemInfo]);
        d.Locations(c->segments[kQXadd_LocInfo]);
        d.Tree("LOCATION DECA TREE\n\n", c->segments[kQXadd_LocTree]);
        d.Tree("LEGACY IDs DECA TREE\n\n", c->segments[kQXadd_LegacyTree]);
        d.Tree("HYBRID PREFIX DECA TREE\n\n", c->segments[kQXadd_HybridTree]);
        d.Tree("MAILBOX PREFIX DECA TREE\n\n", c->segments[kQXadd_MBoxTree]);
        d.Smtp(c->segments[kQXadd_SMTPInfo]);
        d.Tree("SMTP DECA TREE\n\n", c->segments[kQXadd_SMTPTree]);
        d.Tx(c->segments[kQXadd_TxInfo]);
        d.Tree("DIALING TRANSLATION DECA TREE\n\n", c->segments[kQXadd_TxTree]);
    } catch (...) {
        result = QXadd_eFAILED;
    }
    // fclose writes out what is still buffered, so a full disk may show up only here. An earlier
    // failure keeps its status.
    if (std::fclose(f) != 0 && result == 0) result = QXadd_eFAILED;
    // Runs after an exception as well, since the catch above only records the failure; the release
    // error is returned only if nothing failed before.
    rc = LeaveNAD(c, kQXadd_LockRead, handle->customer, token);
    return result != 0 ? result : rc;
}
