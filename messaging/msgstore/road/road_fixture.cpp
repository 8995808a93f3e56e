/*
 * Prepares the environment and registry for each test, runs the build's command-line programs, and
 * turns their output or the event log into vectors a test can compare. Entries and EntryFiles both
 * go through Tool, which collects a program's whole output, and Column, which cuts one field out
 * of each line. Names asks the library itself, so a test can set the two views of a folder against
 * each other.
 */
#include "messaging/msgstore/road/road_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "messaging/msgstore/core/msg_filter.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/win/registry.h"

namespace qx::msgstore::road {

std::u16string UnitsAt(const void* p, std::size_t chars) {
    std::u16string out;
    for (std::size_t i = 0; i < chars; ++i) {
        char16_t c;
        std::memcpy(&c, static_cast<const char*>(p) + 2 * i, 2);
        if (c == 0) break;
        out += c;
    }
    return out;
}

void RoadFixture::SetUp() {
    // The GR question goes to the stand-in address module in every test (the
    // library keeps the first module it loads for the life of the process),
    // answering "not configured" unless a test says otherwise.
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/messaging/msgstore/fake_locator", 1);
    ::setenv("QX_FAKE_GR", "0", 1);
    ASSERT_TRUE(
        reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs", 0)
            .ok());
}

void RoadFixture::TearDown() {
    // root_ is a member and outlives TearDown, so the volumes are closed while the root still
    // exists.
    mmfs::CloseAllVolumes();
    ::unsetenv("QX_FAKE_GR");
    ::unsetenv("QX_LIB_DIR");
}

int RoadFixture::Tool(const std::string& command, std::string* output) const {
    const std::string line = std::string(QX_BINARY_DIR) + "/bin/" + command + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = ::pclose(p);
    if (output) *output = out;
    // Only a normal exit has a status to return; a child ended by a signal gives -1, as does a
    // pipe that could not be opened. A nonzero status is also recorded as a test failure with the
    // program's output.
    if (!WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) != 0) ADD_FAILURE() << command << ": " << out;
    return WEXITSTATUS(status);
}

namespace {

// Column "column" (0-based, tab-separated) of each line of "out".
std::vector<std::string> Column(const std::string& out, std::size_t column) {
    std::vector<std::string> values;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        std::size_t from = 0;
        for (std::size_t c = 0; c < column && from != std::string::npos; ++c) {
            from = line.find('\t', from);
            if (from != std::string::npos) ++from;
        }
        // A line with too few fields gives an empty string, not nothing, so the values stay in
        // step with the non-empty lines.
        if (from == std::string::npos) {
            values.emplace_back();
            continue;
        }
        // For the last field find gives npos, and npos - from still reaches past the end, so
        // substr takes the rest: "a\tb" with column 1 has from = 2 and gives "b".
        values.push_back(line.substr(from, line.find('\t', from) - from));
    }
    return values;
}

}  // namespace

std::vector<std::string> RoadFixture::Entries(const std::string& path) const {
    std::string out;
    // The single quotes keep the shell from consuming the backslashes of a path.
    if (Tool("qxmmfs entries '" + path + "'", &out) != 0) return {};
    return Column(out, 0);
}

std::vector<std::string> RoadFixture::EntryFiles(const std::string& path) const {
    std::string out;
    if (Tool("qxmmfs entries '" + path + "'", &out) != 0) return {};
    return Column(out, 1);
}

std::vector<std::string> RoadFixture::EventLines(const std::string& text) const {
    std::ifstream in(root_.path() / "log" / "events.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

std::vector<std::u16string> RoadFixture::Names(QXmsg_tFolderHandle* folder) {
    std::vector<std::u16string> out;
    QXmsg_tMsgFilter f;
    QXmsg_ReadyMessageFilter(&f);
    QXmsg_tMsgData d;
    std::uint16_t pos = 0, size = 0;
    while (QXmsg_GetNextMessage(folder, &f, 0, &pos, &size, &d) == 0)
        out.push_back(UnitsAt(d.name, QXmsg_kNameChars));
    QXmsg_EndMessageSearch(&f);
    return out;
}

std::vector<unsigned char> RoadFixture::Pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    // i * 31 repeats every 256 bytes, so without i / 8192 neighbouring blocks would be equal and a
    // swapped pair would go unnoticed. With seed 7, byte 0 is 49 and byte 8192 is 50.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 31 + seed * 7 + i / 8192) & 0xFF);
    return v;
}

}  // namespace qx::msgstore::road
