// libqxrelayutl.so as its callers load it: loading needs nothing (no root),
// and only the entry points are exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tests/support/temp_root.h"

namespace {

// The child reports a failed step through its return value: 1 the load, 2 a missing symbol, 3 a
// monitor already set, 4 the log's answer. Zero means that every step passed.
TEST(RelayUtlLibrary, LoadsWithoutARootAndReportsNothingThatCanFail) {
    // In a child: QX_ROOT unset, as a program that loads the library first.
    int rc = qx::testing::RunInChild([] {
        ::unsetenv("QX_ROOT");
        // RTLD_NOW resolves undefined functions during the load, so a missing dependency fails
        // here and not at some later call. RTLD_LOCAL keeps the names out of the global scope;
        // they are reached through the handle.
        void* lib = ::dlopen(QXRELAYUTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return 1;
        using Trace = void (*)(unsigned long, const char*, ...);
        using Log = int (*)(const char*, int);
        auto trace = reinterpret_cast<Trace>(::dlsym(lib, "QXmta_vTrace"));
        auto log = reinterpret_cast<Log>(::dlsym(lib, "QXmta_LogOVUUnifiedTrace"));
        void* monitor = ::dlsym(lib, "MonitorClass");
        if (trace == nullptr || log == nullptr || monitor == nullptr) return 2;
        // MonitorClass is a variable, so dlsym gives its address. One dereference reads the
        // pointer stored there, which has to be null while nothing has been set up.
        if (*static_cast<void**>(monitor) != nullptr) return 3;
        // Nothing is returned to compare; the check is that the call comes back without a root or
        // a listener.
        trace(15102, "%s", "nobody listens");
        if (log("no root, no trace", 1) != 1) return 4;
        ::dlclose(lib);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(RelayUtlLibrary, ExportsOnlyItsEntryPoints) {
    // The dynamic table is what other programs can link to, and --defined-only leaves out the
    // names the library merely imports.
    std::string command = std::string("nm -D --defined-only ") + QXRELAYUTL_LIBRARY;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        // A line of nm reads address, type letter, name, so the name is what follows the last
        // space. Without a space, npos + 1 wraps to 0 and the whole line is taken.
        auto space = s.rfind(' ');
        std::string name = s.substr(space + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        names.insert(name);
    }
    // A failed nm would leave the set empty and let the loop below pass without checking anything;
    // its exit status rules that out.
    ASSERT_EQ(::pclose(p), 0);
    std::size_t members = 0;
    // Exports without one of the two accepted prefixes have to be listed here by name, or the loop
    // below rejects them.
    const std::set<std::string> plain = {"MonitorClass",           "AddressToServerInfo",
                                         "InitTimeToDeliverQueue", "AddTimeToDeliver",
                                         "PopTimeToDeliver",       "MyRegDeleteKey",
                                         "MyRegDeleteKeyHelper",   "MMmta_InternalOpenRegKey",
                                         "MMmta_OpenRegKey",       "NumMTACrashesCausedByThisMessage",
                                         "GetResParmValues",       "GetNumAfterPrefix"};
    for (const std::string& name : names) {
        // The members of the two exported classes, by their mangled names.
        bool member = name.rfind("_ZN24QXmta_GRComparisonResult", 0) == 0 ||
                      name.rfind("_ZN21_QXmta_UserAttributes", 0) == 0;
        // The user replication buffer's classes, their static data and the
        // element base's type information cross the interface too.
        for (const char* prefix : {"_ZN21UserReplicationBuffer", "_ZN27UserReplicationBufferHolder",
                                   "_ZN25UserReplicationBufferElem", "_ZTI25UserReplicationBufferElem",
                                   "_ZTS25UserReplicationBufferElem", "_ZTV25UserReplicationBufferElem"})
            if (name.rfind(prefix, 0) == 0) member = true;
        // rfind with position 0 can match only at the start, so it works as a starts-with test.
        bool allowed =
            name.rfind("QXmta_", 0) == 0 || name.rfind("QXru_", 0) == 0 || plain.count(name) != 0 || member;
        EXPECT_TRUE(allowed) << name;
        // Class members are counted apart because the header scan below does not count them; the
        // final sum needs both numbers.
        if (member) ++members;
    }
    for (const char* member :
         {"_ZN24QXmta_GRComparisonResult11GetInstanceEv", "_ZN24QXmta_GRComparisonResult4StopEv"})
        EXPECT_EQ(names.count(member), 1u) << member;
    // Every entry point the public headers declare is there by its plain name.
    std::size_t declared = 0;
    for (const char* header :
         {"qxmta_report.h", "qxmta_list.h", "qxmta_registry.h", "qxmta_sites.h", "qxmta_tcr.h",
          "net/qxmta_net.h", "routing/qxmta_remote_users.h", "gr/qxmta_gr_compare.h",
          "notify/qxmta_msgkeys.h", "notify/qxmta_notify.h", "notify/qxmta_expand.h",
          "gr/core/qxmta_gr_fault.h", "gr/core/qxmta_gr_delete.h", "gr/core/qxmta_gr_resync.h",
          "gr/apply/qxmta_gr_state.h", "gr/apply/qxmta_gr_tags.h", "gr/apply/qxmta_gr_add_update.h",
          "gr/apply/qxmta_gr_greeting.h"}) {
        // A header that cannot be opened reads as empty text, and its entry points are then
        // lacking in the final sum.
        std::ifstream in(std::string(QX_SOURCE_DIR) + "/messaging/transfer/" + header);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Captures the last identifier before the first "(" or ";" after the macro, which covers
        // functions and variables alike. For "QXMTA_EXPORT QXmta_tStatus QXmta_ulListCreate(" that
        // is QXmta_ulListCreate.
        static const std::regex entry(R"(QXMTA_EXPORT[^;(]*?\b(\w+)\s*(\(|;))");
        for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
            ++declared;
            EXPECT_EQ(names.count((*it)[1].str()), 1u) << (*it)[1].str() << " of " << header;
        }
    }
    // The loops above check single names; this sum finds an allowed prefix that no header
    // declares. A name declared in two places would count twice and break it too.
    EXPECT_EQ(declared + members, names.size()) << "every export is declared in a public header";
}

}  // namespace
