// A package library for the host's tests, built from the shared header like
// every package. It runs the script "package.script" that the test puts beside
// the library, and appends what happens to "package.trace" there, one line per
// step. Script lines (UTF-8; "#" starts a comment; texts with spaces in double
// quotes; "-" for a null text):
//   mif|log|patch|patchtype|installed TEXT    identity texts
//   type|inventory|backup N                   identity numbers
//   entry null|throw                          the entry point stores null or throws
//   phase1|phase2 return N                    the phase's status (default 0)
//   phase1|phase2 throw                       the phase throws
//   phase1|phase2 SERVICE ARG...              a host service call, in order
//   uninstall1|uninstall2 return N            the package has that uninstall hook;
//                                             it traces "uninstallN parent=set|null
//                                             version=V root=R" and returns N
// Services: IsSilent, SetProgress N TEXT, ShowMsg TEXT N, SetTitle, NoOpHostCall,
// GetComponentCount, UnInstShutDown, CheckPoint N, QueryCheckPoint N,
// SetRebootRequired N TEXT, ClearRebootRequired, Wait N, Execute LINE EXPECTED, Context,
// DrawListDialog ITEMS COUNT EXACT MULTIPLE TITLE LABEL DESCRIPTION BACK (a "|" in
// ITEMS and in the traced answer stands for TAB), DrawGetPathDialog CAPTION TEXT1
// TEXT2 TEXT3 FOLDER MAXLEN SUBFOLDER BACK (its validator accepts every folder),
// RegDBSetKeyValue ROOT KEY NAME TYPE DATA (ROOT a number; DATA "sz:TEXT" for UTF-16
// with its terminator, "dword:N", or "hex:01AB..."), MessageBox TEXT CAPTION STYLE MODE
// (traces the answer), CreateDirectory PATH, KWCopyFile SOURCE TARGET, KWCopyFileList
// LISTS SOURCE DEST FLAGS (traces the mismatch text), DrawSwitchDialog TITLE PROMPT
// NAMELABEL ADDRESSLABEL TYPELABEL NUMBERLABEL NAME ADDRESS TYPE NUMBER TYPES BACK
// (TYPES with "|" for TAB), DrawTimeDialog WHEN MONTH DAY HOUR MINUTE SECOND TITLE
// NOWALLOWED PROMPT BACK, DrawUserDialog NAME COMPANY NAMELIMIT COMPANYLIMIT BACK.
// Each call traces "PHASE SERVICE -> STATUS" (with its outputs).
// SECURITY: test fixture; reads and writes only beside its own file.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "setup/shared/tarn_code.h"
#include "setup/shared/uninstall_services.h"

namespace {

std::string Folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KWTarnCodeEntryPoint), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

void Trace(const std::string& line) {
    std::string path = Folder() + "/package.trace";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string tok;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            tok = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            tok = line.substr(i, end - i);
            i = end;
        }
        out.push_back(tok);
    }
    return out;
}

std::vector<std::vector<std::string>> Script() {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(Folder() + "/package.script");
    std::string line;
    for (int bound = 0; bound < 10000 && std::getline(in, line); ++bound) {
        auto t = Tokens(line);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    return lines;
}

std::string Utf8(const char16_t* text) {
    return text ? qx::text::ToUtf8(text) : "(null)";
}

TarnStatus g_hookResult[2] = {0, 0};

std::string Bars(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

int AcceptFolder(const char16_t* /*folder*/, const char16_t* /*packageFolder*/, TarnMessageBoxFn /*box*/) {
    return 1;
}

std::string HookTrace(const char* name, const UninstallServiceTable* table) {
    auto text = [](const char16_t* t) { return t ? qx::text::ToUtf8(t) : std::string("-"); };
    return std::string(name) + " parent=" + (table && table->parentWindow ? "set" : "null") +
           " version=" + (table ? text(table->packageVersion) : "-") +
           " root=" + (table ? text(table->rootFolder) : "-");
}

TarnStatus UninstallHook1(UninstallServiceTable* table) {
    Trace(HookTrace("uninstall1", table));
    return g_hookResult[0];
}

TarnStatus UninstallHook2(UninstallServiceTable* table) {
    Trace(HookTrace("uninstall2", table));
    return g_hookResult[1];
}

class ScriptedPackage : public CTarnCodeBase {
  public:
    explicit ScriptedPackage(std::vector<std::vector<std::string>> script) : script_(std::move(script)) {
        for (const auto& t : script_) {
            if (t.size() < 2) continue;
            CTarnText text(qx::text::FromUtf8(t[1]));
            if (t[0] == "mif") mifFileName = text;
            if (t[0] == "log") logBaseName = text;
            if (t[0] == "patch") patchVersion = text;
            if (t[0] == "patchtype") patchType = text;
            if (t[0] == "installed") installedVersion = text;
            if (t[0] == "type") packageType = std::stoi(t[1]);
            if (t[0] == "inventory") inventoryNumber = std::stoi(t[1]);
            if (t[0] == "backup") backupWholeFolder = std::stoi(t[1]);
            if ((t[0] == "uninstall1" || t[0] == "uninstall2") && t.size() > 2 && t[1] == "return") {
                bool first = t[0] == "uninstall1";
                g_hookResult[first ? 0 : 1] = static_cast<TarnStatus>(std::stoul(t[2]));
                (first ? uninstallPhase1 : uninstallPhase2) = first ? &UninstallHook1 : &UninstallHook2;
            }
        }
        Trace("construct");
    }
    ~ScriptedPackage() override { Trace("destroy"); }
    TarnStatus InstallPhase1() override { return Run("phase1"); }
    TarnStatus InstallPhase2() override { return Run("phase2"); }

  private:
    TarnStatus Run(const std::string& phase) {
        Trace(phase + " begin");
        TarnStatus result = 0;
        for (const auto& t : script_) {
            if (t.size() < 2 || t[0] != phase) continue;
            if (t[1] == "return" && t.size() > 2)
                result = static_cast<TarnStatus>(std::stoul(t[2]));
            else if (t[1] == "throw")
                throw std::runtime_error("scripted failure");
            else
                Call(phase, t);
        }
        Trace(phase + " end " + std::to_string(result));
        return result;
    }

    static std::u16string Arg(const std::vector<std::string>& t, size_t i) {
        return i < t.size() ? qx::text::FromUtf8(t[i]) : u"";
    }
    static const char16_t* Text(const std::vector<std::string>& t, size_t i, std::u16string* keep) {
        if (i >= t.size() || t[i] == "-") return nullptr;
        *keep = Arg(t, i);
        return keep->c_str();
    }
    static int Num(const std::vector<std::string>& t, size_t i) { return i < t.size() ? std::stoi(t[i]) : 0; }
    // "sz:TEXT" (UTF-16LE with its terminator), "dword:N" (4 bytes), "hex:01AB".
    static std::vector<std::uint8_t> Data(const std::string& spec) {
        std::vector<std::uint8_t> out;
        if (spec.rfind("sz:", 0) == 0) {
            for (char16_t c : qx::text::FromUtf8(spec.substr(3)) + u'\0') {
                out.push_back(static_cast<std::uint8_t>(c & 0xFF));
                out.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        } else if (spec.rfind("dword:", 0) == 0) {
            std::uint32_t v = static_cast<std::uint32_t>(std::stoul(spec.substr(6)));
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        } else if (spec.rfind("hex:", 0) == 0) {
            for (size_t i = 4; i + 1 < spec.size(); i += 2)
                out.push_back(static_cast<std::uint8_t>(std::stoul(spec.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    void Call(const std::string& phase, const std::vector<std::string>& t) {
        const std::string& s = t[1];
        std::u16string keep;
        std::string out;
        TarnStatus r = 0;
        if (s == "IsSilent") {
            int silent = -1;
            r = IsSilent(&silent);
            out = " silent=" + std::to_string(silent);
        } else if (s == "SetProgress") {
            r = SetProgress(Num(t, 2), Text(t, 3, &keep));
        } else if (s == "ShowMsg") {
            r = ShowMsg(Text(t, 2, &keep), Num(t, 3));
        } else if (s == "SetTitle") {
            TarnFontRecord font{};
            std::uint32_t colour = 0;
            r = CTarnCodeBase::SetTitle(u"Title", &font, &colour);
        } else if (s == "NoOpHostCall") {
            r = NoOpHostCall();
        } else if (s == "GetComponentCount") {
            int count = -1, index = -1;
            r = GetComponentCount(&count, &index);
            out = " count=" + std::to_string(count) + " index=" + std::to_string(index);
        } else if (s == "UnInstShutDown") {
            r = UnInstShutDown();
        } else if (s == "CheckPoint") {
            r = CheckPoint(Num(t, 2));
        } else if (s == "QueryCheckPoint") {
            r = QueryCheckPoint(Num(t, 2));
        } else if (s == "SetRebootRequired") {
            r = SetRebootRequired(Num(t, 2), Text(t, 3, &keep));
        } else if (s == "ClearRebootRequired") {
            r = ClearRebootRequired();
        } else if (s == "Wait") {
            r = Wait(Num(t, 2));
        } else if (s == "Execute") {
            int expected = Num(t, 3);
            r = Execute(Text(t, 2, &keep), nullptr, 1, 0, nullptr, &expected);
        } else if (s == "DrawListDialog") {
            std::u16string items = qx::text::FromUtf8(Bars(t.size() > 2 ? t[2] : "", '|', '\t'));
            items.resize(std::max<size_t>(items.size(), 1) + 1, u'\0');
            std::u16string title, label, description;
            r = DrawListDialog(items.data(), static_cast<std::uint32_t>(Num(t, 3)), Num(t, 4), Num(t, 5),
                               Text(t, 6, &title), Text(t, 7, &label), Text(t, 8, &description), 0, u"",
                               Num(t, 9));
            out = " items=" + Bars(qx::text::ToUtf8(items.c_str()), '\t', '|');
        } else if (s == "DrawGetPathDialog") {
            std::u16string caption, text1, text2, text3, sub;
            std::u16string folder = Arg(t, 6);
            const std::uint32_t max = static_cast<std::uint32_t>(Num(t, 7));
            folder.resize(std::max<size_t>(folder.size() + 1, max), u'\0');
            r = DrawGetPathDialog(Text(t, 2, &caption), Text(t, 3, &text1), Text(t, 4, &text2),
                                  Text(t, 5, &text3), folder.data(), max, Text(t, 8, &sub), &AcceptFolder, 0,
                                  u"", Num(t, 9));
            out = " folder=" + qx::text::ToUtf8(folder.c_str());
        } else if (s == "RegDBSetKeyValue") {
            std::u16string key = Arg(t, 3), name = Arg(t, 4);
            std::vector<std::uint8_t> data = Data(t.size() > 6 ? t[6] : "");
            r = RegDBSetKeyValue(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(std::stoul(t.at(2)))),
                                 key.c_str(), name.c_str(), static_cast<std::uint32_t>(Num(t, 5)),
                                 data.data(), static_cast<std::uint32_t>(data.size()));
        } else if (s == "MessageBox") {
            std::u16string caption;
            std::uint32_t answer = 0;
            r = MessageBox(Text(t, 2, &keep), Text(t, 3, &caption), static_cast<std::uint32_t>(Num(t, 4)),
                           &answer, Num(t, 5));
            out = " answer=" + std::to_string(answer);
        } else if (s == "CreateDirectory") {
            r = CreateDirectory(Text(t, 2, &keep));
        } else if (s == "KWCopyFile") {
            std::u16string target;
            r = KWCopyFile(Text(t, 2, &keep), Text(t, 3, &target));
        } else if (s == "KWCopyFileList") {
            std::u16string source, dest;
            std::vector<char16_t> mismatch(1024, 0);
            std::uint32_t capacity = static_cast<std::uint32_t>(mismatch.size());
            r = KWCopyFileList(Text(t, 2, &keep), Text(t, 3, &source), Text(t, 4, &dest), 100,
                               static_cast<std::uint32_t>(std::stoul(t.size() > 5 ? t[5] : "0", nullptr, 0)),
                               mismatch.data(), &capacity);
            out = " mismatch=" + qx::text::ToUtf8(mismatch.data());
        } else if (s == "DrawSwitchDialog") {
            std::u16string texts[9];
            const char16_t* p[9];
            for (size_t i = 0; i < 9; ++i) p[i] = Text(t, 2 + i, &texts[i]);
            std::u16string types = qx::text::FromUtf8(Bars(t.size() > 12 ? t[12] : "", '|', '\t'));
            types.resize(std::max<size_t>(types.size() + 1, 64), u'\0');
            char16_t name[31] = {}, address[16] = {};
            std::uint32_t number = 0;
            r = DrawSwitchDialog(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                                 static_cast<std::uint32_t>(Num(t, 11)), name, address, types.data(), &number,
                                 0, u"", Num(t, 13));
            out = " name=" + qx::text::ToUtf8(name) + " address=" + qx::text::ToUtf8(address) +
                  " type=" + Bars(qx::text::ToUtf8(types.c_str()), '\t', '|') +
                  " number=" + std::to_string(number);
        } else if (s == "DrawTimeDialog") {
            std::uint32_t v[6];
            for (size_t i = 0; i < 6; ++i) v[i] = static_cast<std::uint32_t>(Num(t, 2 + i));
            std::u16string title, prompt;
            r = CTarnCodeBase::DrawTimeDialog(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], Text(t, 8, &title),
                                              Num(t, 9), Text(t, 10, &prompt), 0, u"", Num(t, 11));
            out = " time=";
            for (size_t i = 0; i < 6; ++i) out += (i ? "," : "") + std::to_string(v[i]);
        } else if (s == "DrawUserDialog") {
            std::u16string company0;
            const std::uint32_t name_limit = static_cast<std::uint32_t>(Num(t, 4));
            const std::uint32_t company_limit = static_cast<std::uint32_t>(Num(t, 5));
            std::u16string name(name_limit + 1, u'\0'), company(company_limit + 1, u'\0');
            r = DrawUserDialog(Text(t, 2, &keep), Text(t, 3, &company0), name.data(), company.data(),
                               name_limit, company_limit, 0, u"", Num(t, 6));
            out = " name=" + qx::text::ToUtf8(name.c_str()) + " company=" + qx::text::ToUtf8(company.c_str());
        } else if (s == "Context") {
            out = " root=" + Utf8(GetSetupRoot()) + " folder=" + Utf8(GetPackageFolder()) +
                  " version=" + Utf8(GetPackageVersion()) + " installed=" + Utf8(GetHostInstalledVersion()) +
                  " component=" + Utf8(GetComponentName());
        } else {
            out = " unknown";
            r = 0xFFFFFFFF;
        }
        Trace(phase + " " + s + " -> " + std::to_string(r) + out);
    }

    std::vector<std::vector<std::string>> script_;
};

// Tells the test that the library really left the process.
__attribute__((destructor)) void Unloaded() {
    Trace("unload");
}

}  // namespace

extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object) {
    auto script = Script();
    for (const auto& t : script) {
        if (t.size() == 2 && t[0] == "entry" && t[1] == "null") {
            *object = nullptr;
            return nullptr;
        }
        if (t.size() == 2 && t[0] == "entry" && t[1] == "throw")
            throw std::runtime_error("entry point fails");
    }
    *object = new ScriptedPackage(std::move(script));
    return *object;
}
