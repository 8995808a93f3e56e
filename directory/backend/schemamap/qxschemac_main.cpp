// qxschemac: compiles the schema map source files into the binary schema map.
//
// SECURITY: reads the named source files and writes one output file (through
// a temporary file in the same folder, then renamed); needs no privilege.
// LIMITS: each source at most kMaxSchemaSourceBytes together.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "directory/backend/schemamap/schema_map_compiler.h"

namespace {

// Asked-for help goes to stdout with status 0, wrong use to stderr with status 2.
void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: qxschemac -o OUTPUT SOURCE...\n"
                 "Compiles schema map source files, read in the order given, into the\n"
                 "binary schema map that the directory maps at start-up.\n");
}

// The data goes to "path.tmp" and takes the final name by rename, so whoever opens the path finds
// the old file or the complete new one. A process that has the old file mapped keeps its old
// contents.
bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A temporary file left by an interrupted run is removed and creation is tried once more.
    if (fd < 0 && errno == EEXIST) {
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) return false;
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from "done". An error or a zero
    // return leaves "done" short, which makes the result false.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the final name is not given to contents still
    // waiting to be written.
    bool ok = done == data.size() && ::fsync(fd) == 0;
    // close stands first in the expression so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        // A final "-o" without a value falls through to the next branch and ends in the usage
        // text.
        if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            Usage(stderr);
            return 2;
        } else {
            sources.push_back(a);
        }
    }
    if (output.empty() || sources.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string text;
    for (const auto& s : sources) {
        std::ifstream in(s, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "qxschemac: cannot read %s\n", s.c_str());
            return 1;
        }
        std::ostringstream buf;
        buf << in.rdbuf();
        // The limit applies to the sum of the sources, not to each one.
        if (text.size() + buf.str().size() > kMaxSchemaSourceBytes) {
            std::fprintf(stderr, "qxschemac: sources too large\n");
            return 1;
        }
        text += buf.str();
        // Without this, the last line of one source would run into the first line of the next.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    std::vector<std::uint8_t> bin;
    // Compilation finishes in memory before the output is touched, so an error in a source leaves
    // the old file in place.
    qx::Status st = CompileSchemaMap(text, &bin);
    if (!st.ok()) {
        std::fprintf(stderr, "qxschemac: %s\n", st.message().c_str());
        return 1;
    }
    if (!WriteAtomically(output, bin)) {
        std::fprintf(stderr, "qxschemac: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
