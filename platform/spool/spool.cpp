// Spool records and the two sinks.
#include "platform/spool/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/root.h"
#include "platform/text/text.h"

namespace qx::spool {

// Calls become self-delimiting records, and records become files that a reader picks up in time
// order. Deliver encodes a call, writes it under a temporary name and renames it; ReadSpool lists
// the finished files, sorts them by name and decodes each. Values carry their byte count, so they
// may hold line feeds and zero bytes, and wide texts are turned into UTF-8 before they are
// counted. The recording sink keeps calls in memory under a mutex instead and can return a set
// failure code.
Call& Call::Arg(std::string_view arg_name, std::u16string_view wide) {
    return Arg(arg_name, qx::text::ToUtf8(wide));
}

// Stored as decimal text, so 3 becomes "3" and Get returns it in that form.
Call& Call::Arg(std::string_view arg_name, unsigned long long number) {
    return Arg(arg_name, std::to_string(number));
}

std::string Call::Get(std::string_view arg_name) const {
    // The first match wins when an argument name occurs twice.
    for (const auto& [n, v] : args)
        if (n == arg_name) return v;
    return {};
}

// Names are written as they are: a line feed in a name, or a space in an argument name, would make
// DecodeCall split the record elsewhere. An argument "n" with value "42" becomes "n 2", a line
// feed, "42" and a line feed.
std::string EncodeCall(const Call& call) {
    std::string out = call.name;
    out += '\n';
    for (const auto& [n, v] : call.args) {
        out += n;
        out += ' ';
        out += std::to_string(v.size());
        out += '\n';
        out += v;
        out += '\n';
    }
    return out;
}

namespace {

// Reads up to the next line feed from "in" at "*pos"; false when there is none.
bool TakeLine(std::string_view in, std::size_t* pos, std::string_view* line) {
    std::size_t nl = in.find('\n', *pos);
    // A last line without its line feed counts as missing, and "pos" stays where it was; this is
    // how cut records are noticed.
    if (nl == std::string_view::npos) return false;
    *line = in.substr(*pos, nl - *pos);
    *pos = nl + 1;
    return true;
}

}  // namespace

Result<Call> DecodeCall(std::string_view record) {
    if (record.size() > kMaxCallBytes) return Status::TooLong("spool record too long");
    Call call;
    std::size_t pos = 0;
    std::string_view line;
    if (!TakeLine(record, &pos, &line) || line.empty() || line.size() > kMaxArgNameBytes)
        return Status::Corruption("spool record without a call name");
    call.name = std::string(line);
    // Each round must end exactly behind a value's closing line feed. Extra bytes after the last
    // argument are therefore read as another header and refused.
    while (pos < record.size()) {
        if (!TakeLine(record, &pos, &line)) return Status::Corruption("spool argument header cut");
        // The first space ends the name, so any further space lands in the count and fails the
        // digit test.
        std::size_t sp = line.find(' ');
        if (sp == 0 || sp == std::string_view::npos || sp > kMaxArgNameBytes)
            return Status::Corruption("spool argument without a name");
        std::string_view count_text = line.substr(sp + 1);
        // One spelling per count (no leading zeros), so a record reads back to the same bytes.
        if (count_text.empty() || count_text.size() > 9 || (count_text.size() > 1 && count_text[0] == '0') ||
            !std::all_of(count_text.begin(), count_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Status::Corruption("spool argument with a bad byte count");
        // At most nine digits get here, so the value is at most 999999999 and stoul cannot
        // overflow.
        std::size_t count = std::stoul(std::string(count_text));
        // The order matters: the first test keeps the unsigned subtraction in the second from
        // wrapping, and the second keeps the index in the third inside the record. With 4 bytes
        // left and a count of 4 there is no room for the line feed, so the record is refused.
        if (count > record.size() - pos || record.size() - pos - count < 1 || record[pos + count] != '\n')
            return Status::Corruption("spool argument value cut");
        call.args.emplace_back(std::string(line.substr(0, sp)), std::string(record.substr(pos, count)));
        pos += count + 1;
    }
    return call;
}

std::filesystem::path SpoolSink::Folder() const {
    return qx::RootPath("run/spool/" + service_);
}

unsigned long SpoolSink::Deliver(const Call& call) {
    // Shared by all SpoolSink objects of the process. It only has to give distinct numbers, so
    // relaxed order is enough.
    static std::atomic<unsigned long long> counter{0};
    std::string record = EncodeCall(call);
    // ReadSpool passes over files above this limit, so a larger record would never be delivered.
    if (record.size() > kMaxCallBytes) return kWriteFailed;
    std::filesystem::path folder = Folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return kWriteFailed;
    ::chmod(folder.c_str(), 0700);

    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char name[96];
    // Seconds and nanoseconds are zero-padded to fixed widths, so sorting the names as text sorts
    // them by time. The process id and the counter keep names apart when two calls get the same
    // time.
    std::snprintf(name, sizeof name, "%010lld%09ld-%d-%llu", static_cast<long long>(ts.tv_sec), ts.tv_nsec,
                  static_cast<int>(::getpid()), counter.fetch_add(1, std::memory_order_relaxed));
    // The reader accepts only ".call", so a half-written record stays invisible to it. Both names
    // lie in one folder, which lets the rename publish the whole file in one step.
    std::filesystem::path tmp = folder / (std::string(name) + ".tmp");
    std::filesystem::path final_path = folder / (std::string(name) + ".call");
    // O_EXCL refuses an existing file instead of overwriting it, and O_NOFOLLOW refuses a symbolic
    // link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return kWriteFailed;
    std::size_t done = 0;
    // write may take only part of the bytes or be interrupted by a signal, so the loop goes on
    // from "done".
    while (done < record.size()) {
        ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == record.size() && ::close(fd) == 0;
    if (!ok || ::rename(tmp.c_str(), final_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kWriteFailed;
    }
    return 0;
}

std::vector<Call> ReadSpool(std::string_view service, bool consume) {
    std::filesystem::path folder = qx::RootPath("run/spool/" + std::string(service));
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that does not exist sets "ec" and yields no entries, so a service without calls
    // gives an empty list.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".call" && e.is_regular_file(ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Call> out;
    for (const auto& f : files) {
        std::error_code size_ec;
        auto size = std::filesystem::file_size(f, size_ec);
        // Skips a file that vanished since the listing, and bounds how much is read into memory.
        if (size_ec || size > kMaxCallBytes) continue;
        std::ifstream in(f, std::ios::binary);
        std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto call = DecodeCall(record);
        if (call.ok()) out.push_back(std::move(call.value()));
        // Runs whether or not the record decoded, so a consuming read also clears away damaged
        // records; files skipped above stay.
        if (consume) std::filesystem::remove(f, size_ec);
    }
    return out;
}

unsigned long RecordingSink::Deliver(const Call& call) {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the failure is decided, so failed deliveries show up in calls() as well.
    calls_.push_back(call);
    if (fail_left_ > 0) {
        --fail_left_;
        return fail_code_;
    }
    return 0;
}

void RecordingSink::FailNext(int count, unsigned long code) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces what is left of an earlier setting rather than adding to it.
    fail_left_ = count;
    fail_code_ = code;
}

std::vector<Call> RecordingSink::calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

void RecordingSink::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the recorded calls go; failures still outstanding from FailNext stay in force.
    calls_.clear();
}

}  // namespace qx::spool
