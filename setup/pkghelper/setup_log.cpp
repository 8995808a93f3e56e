// The log library binding and the callback reporter.
#include "setup/pkghelper/setup_log.h"

#include <mutex>

#include "platform/sysops/sysops.h"
#include "platform/win/fs/library_path.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/account_table.h"
#include "setup/pkghelper/pkghelper_text.h"

namespace {

// Read on first use and kept (never freed: reports may come from static
// destructors of the package).
std::mutex g_passwords_mu;
std::vector<std::u16string>* g_passwords = nullptr;

// Puts "text" into a heap block of its size; null when the heap refuses.
char16_t* OnHeap(HANDLE heap, const std::u16string& text) {
    auto* block = static_cast<char16_t*>(HeapAlloc(heap, 0, (text.size() + 1) * sizeof(char16_t)));
    if (!block) return nullptr;
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = u'\0';
    return block;
}

}  // namespace

const std::vector<std::u16string>& PackagePasswords() {
    std::lock_guard lk(g_passwords_mu);
    if (!g_passwords) g_passwords = new std::vector<std::u16string>(ReadAccountPasswords());
    return *g_passwords;
}

void ResetPackagePasswordsForTest() {
    std::lock_guard lk(g_passwords_mu);
    delete g_passwords;
    g_passwords = nullptr;
}

void WriteSetupLog(const char16_t* folder, const char16_t* text, std::uint32_t length, std::uint16_t level,
                   std::uint16_t code, const char16_t* versionText, const char16_t* logLocation) {
    if (!folder || !text) return;
    std::u16string path = std::u16string(folder) + u"log.dll";
    HMODULE library = LoadLibraryFromPathW(path.c_str());
    if (!library) return;
    auto get_ref =
        reinterpret_cast<KWsop_tGetRefIDWithLogLoc>(GetProcAddress(library, "KWsop_GetRefIDWithLogLoc"));
    auto log_msg = reinterpret_cast<KWsop_tLogMsgForISWithLogLoc>(
        GetProcAddress(library, "KWsop_LogMsgForISWithLogLoc"));
    DWORD reference = 0;
    if (get_ref && log_msg && get_ref(&reference, logLocation) == 0) {
        if (length > kMaxLogMessageChars) length = kMaxLogMessageChars;
        std::u16string masked = MaskPasswords(std::u16string(text, length), PackagePasswords());
        (void)log_msg(reference, code, 0, versionText, level, static_cast<WORD>(length), masked.data(),
                      logLocation);
    }
    FreeLibrary(library);
}

void ReportCallbackError(const char16_t* text, const char16_t* detail, std::uint16_t level,
                         std::uint16_t code, HANDLE heap, std::uint32_t boxStyle,
                         UninstallServiceTable* context) {
    using namespace qx::pkghelper;
    if (!context) return;
    const std::u16string user = text ? text : u"";
    const std::u16string message = TwoPartMessage(user, detail ? detail : u"");
    char16_t* block = OnHeap(heap, message);
    std::u16string box = block ? BoxText(user, detail ? detail : u"") : user;
    if (!context->parentWindow) box = MaskPasswords(box, PackagePasswords());
    std::uint32_t answer = 0;
    if (context->pfnMessageBox) context->pfnMessageBox(box.c_str(), nullptr, boxStyle, &answer);
    if (block) {
        WriteSetupLog(context->packageFolder, block, static_cast<std::uint32_t>(message.size()), level, code,
                      context->packageVersion, context->rootFolder);
        HeapFree(heap, 0, block);
    } else {
        WriteSetupLog(context->packageFolder, user.c_str(), static_cast<std::uint32_t>(user.size()), level,
                      code, context->packageVersion, context->rootFolder);
    }
}
