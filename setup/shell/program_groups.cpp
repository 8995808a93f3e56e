// Program groups: the host services and the removal routines over the
// program-group service.
#include "setup/shell/program_groups.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/text/text.h"
#include "platform/win/shell/progman.h"
#include "platform/win/sys/system.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/wait_dialog.h"
#include "setup/shell/shell_internal.h"

using qx::setup::Code;
using qx::setup::kBadArgument;
using qx::setup::kContinue;
using qx::setup::kInternalError;
using qx::setup::kNoDirectory;
using qx::setup::kNoMemory;
using qx::setup::kOk;
using qx::setup::shell::BadRecordText;

namespace {

constexpr Code kNoProgman = 41909;
constexpr char16_t kService[] = u"PROGMAN";
constexpr int kGroupWaitMs = 1000;

std::u16string Command(const char16_t* name, std::initializer_list<std::u16string_view> fields) {
    std::u16string c = u"[";
    c += name;
    c += u"(";
    bool first = true;
    for (auto f : fields) {
        if (!first) c += u",";
        c += f;
        first = false;
    }
    return c + u")]";
}

std::u16string Decimal(unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", n);
    return qx::text::FromUtf8(buf);
}

// The group's line in the list, case-blind over the length of "groupLine".
bool ListHolds(const char16_t* list, std::u16string_view groupLine) {
    std::u16string_view rest(list);
    while (!rest.empty()) {
        if (rest.size() >= groupLine.size() &&
            qx::text::EqualsNoCase(rest.substr(0, groupLine.size()), groupLine))
            return true;
        const std::size_t lf = rest.find(u'\n');
        if (lf == std::u16string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return false;
}

}  // namespace

Code AnsiToWide(HANDLE heap, char16_t** out, const char* ansi) {
    if (!heap || !out || !ansi) return kBadArgument;
    *out = nullptr;
    bool replaced = false;
    const std::u16string wide = qx::text::FromUtf8(ansi, &replaced);
    if (replaced) return kInternalError;
    auto* block = static_cast<char16_t*>(HeapAlloc(heap, 0, (wide.size() + 1) * sizeof(char16_t)));
    if (!block) return kNoMemory;
    std::memcpy(block, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    *out = block;
    return kOk;
}

Code SendProgmanCommand(const char16_t* command) {
    if (!command) return kInternalError;
    try {
        auto conversation = qx::win::shell::CurrentProgman().Connect(kService, kService);
        if (!conversation) return kInternalError;
        return conversation->Execute(command) ? kOk : kInternalError;
    } catch (const std::exception&) {
        return kInternalError;
    }
}

Code FindProgmanGroup(const char16_t* groupLine, int* found) {
    if (!groupLine || !found) return kInternalError;
    *found = 0;
    HANDLE heap = GetProcessHeap();
    if (!heap) return kNoMemory;
    try {
        auto conversation = qx::win::shell::CurrentProgman().Connect(kService, kService);
        if (!conversation) return kNoProgman;
        std::optional<std::string> data = conversation->Request(u"Groups");
        if (!data) return kInternalError;
        // The answer may hold a zero byte: it ends the text, as it would in the list's copy.
        const std::string text(data->c_str());
        char16_t* wide = nullptr;
        Code rc = AnsiToWide(heap, &wide, text.c_str());
        if (rc != kOk) return rc;
        *found = ListHolds(wide, groupLine) ? 1 : 0;
        HeapFree(heap, 0, wide);
        return kOk;
    } catch (const std::exception&) {
        return kInternalError;
    }
}

Code DeleteProgmanGroup(const char16_t* group) {
    if (BadRecordText(group)) return kBadArgument;
    return SendProgmanCommand(Command(u"DeleteGroup", {group}).c_str());
}

Code DeleteProgmanItem(const char16_t* group, const char16_t* item) {
    if (BadRecordText(group) || BadRecordText(item)) return kBadArgument;
    int found = 0;
    Code rc = FindProgmanGroup((std::u16string(group) + u"\r\n").c_str(), &found);
    if (rc != kOk) return rc;
    if (!found) return kNoDirectory;
    rc = SendProgmanCommand(Command(u"CreateGroup", {group}).c_str());
    if (rc == kOk) rc = SendProgmanCommand(Command(u"DeleteItem", {item}).c_str());
    if (rc == kOk) (void)SendProgmanCommand(Command(u"ShowGroup", {group, u"0"}).c_str());
    return rc;
}

TarnStatus AddPMGroup(const char16_t* group, TarnHostContext* host) {
    if (BadRecordText(group)) return kBadArgument;
    if (!host) return kInternalError;
    try {
        Code answer = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (answer != kContinue) return answer;
        const std::u16string record = u"AddPMGroup(" + std::u16string(group) + u")";
        Code replayed = qx::setup::shell::ReplayRecord(host, record);
        if (replayed != kContinue) return replayed;
        int found = 0;
        Code rc = FindProgmanGroup((std::u16string(group) + u"\r\n").c_str(), &found);
        if (rc != kOk) return rc;
        if (found) return kOk;  // someone else's group: not ours to record or undo
        rc = SendProgmanCommand(Command(u"CreateGroup", {group}).c_str());
        if (rc != kOk) return rc;
        (void)Wait(kGroupWaitMs, host->parentWindow);
        (void)SendProgmanCommand(Command(u"ShowGroup", {group, u"0"}).c_str());
        return qx::setup::shell::WriteRecord(host, record);
    } catch (const std::exception&) {
        return kInternalError;
    }
}

TarnStatus AddPMItem(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                     const char16_t* iconFile, std::uint16_t iconIndex, TarnHostContext* host) {
    if (BadRecordText(group) || BadRecordText(commandLine) || BadRecordText(item) ||
        (iconFile && BadRecordText(iconFile)))
        return kBadArgument;
    if (!host) return kInternalError;
    try {
        Code answer = CheckCancelResume(host->progressWindow, host->parentWindow);
        if (answer != kContinue) return answer;
        const std::u16string icon = iconFile ? iconFile : u"";
        const std::u16string index = Decimal(iconIndex);
        const std::u16string record = u"AddPMItem(" + std::u16string(group) + u"," + commandLine + u"," +
                                      item + u"," + icon + u"," + index + u")";
        Code replayed = qx::setup::shell::ReplayRecord(host, record);
        if (replayed != kContinue) return replayed;
        int found = 0;
        Code rc = FindProgmanGroup((std::u16string(group) + u"\r\n").c_str(), &found);
        if (rc != kOk) return rc;
        if (!found) return kNoDirectory;
        rc = SendProgmanCommand(Command(u"CreateGroup", {group}).c_str());
        if (rc != kOk) return rc;
        (void)SendProgmanCommand(Command(u"DeleteItem", {item}).c_str());
        rc = SendProgmanCommand(icon.empty() ? Command(u"AddItem", {commandLine, item}).c_str()
                                             : Command(u"AddItem", {commandLine, item, icon, index}).c_str());
        if (rc != kOk) return rc;
        (void)SendProgmanCommand(Command(u"ShowGroup", {group, u"0"}).c_str());
        return qx::setup::shell::WriteRecord(host, record);
    } catch (const std::exception&) {
        return kInternalError;
    }
}
