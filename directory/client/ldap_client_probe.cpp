// A test program over the directory client of this root (QX_ROOT): the
// end-to-end test drives the wire connection with it.
//
//   qxldapclient_probe search FILTER [ATTR...]     every entry: "dn: ..." and "type: value" lines
//   qxldapclient_probe paged CLASS KEY              the KEY values of every CLASS entry, paged at 200
//   qxldapclient_probe update NAME ATTR VALUE...    replaces ATTR's values of NAME
//   qxldapclient_probe add NAME ATTR VALUE [ATTR VALUE]...
//   qxldapclient_probe delete NAME
//   qxldapclient_probe pool N                       N connects and disconnects
//
// Exit status: 0, or 1 with "status N" on the standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

// Returns the exit status, so callers can report and leave in one statement; results on the
// standard output stay free of error text.
int Fail(const char* what, std::uint32_t rc) {
    std::fprintf(stderr, "%s status %u\n", what, rc);
    return 1;
}

// A blank line closes each entry. Values go through %s, so one with a zero byte is printed only up
// to it.
void Print(const CLDAPClientResult& r) {
    for (const auto& e : r.Entries()) {
        std::printf("dn: %s\n", e.dn.c_str());
        for (const auto& [type, values] : e.attributes)
            for (const auto& v : values) std::printf("%s: %s\n", type.c_str(), v.c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Guarantees args[0] for the commands below. A usage error exits with 2, apart from the 1 of a
    // failed request.
    if (argc < 3) {
        std::fprintf(stderr, "usage: qxldapclient_probe search|paged|update|add|delete|pool ...\n");
        return 2;
    }
    std::string cmd = argv[1];
    std::vector<std::u16string> args;
    // args owns the UTF-16 texts. The lists built below hold pointers into it, so it must not
    // change once they are filled.
    for (int i = 2; i < argc; ++i) args.push_back(qx::text::FromUtf8(argv[i]));
    CLDAPClient c;
    // Runs before the common Connect because it makes its own; the first failing one ends the
    // loop.
    if (cmd == "pool") {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            if (std::uint32_t rc = c.Connect()) return Fail("Connect", rc);
            c.Disconnect();
        }
        return 0;
    }
    if (std::uint32_t rc = c.Connect()) return Fail("Connect", rc);
    if (cmd == "search") {
        std::vector<const char16_t*> attrs;
        for (std::size_t i = 1; i < args.size(); ++i) attrs.push_back(args[i].c_str());
        attrs.push_back(nullptr);
        CLDAPClientResult r;
        // The terminator is always in the list, so a size above 1 means at least one name was
        // given; otherwise a null list is passed.
        std::uint32_t rc = c.Search(nullptr, args[0].c_str(), attrs.size() > 1 ? attrs.data() : nullptr, &r);
        // Reaching the limit still delivers entries, so they are printed and the exit status is 0.
        if (rc != 0 && rc != kLDAPClientSizeLimit) return Fail("Search", rc);
        Print(r);
        return 0;
    }
    if (cmd == "paged") {
        c.SetSearchRetLimit(200);
        const char16_t* attrs[] = {args[1].c_str(), nullptr};
        const char16_t* sort[] = {args[1].c_str(), nullptr};
        // Asking for the key's presence leaves out entries without it, which would give no value
        // to continue from. The class is escaped as a value; the key goes in as an attribute name.
        std::u16string filter = u"(&(objectclass=" + EscapeFilterValue(args[0]) + u")(" + args[1] + u"=*))";
        std::u16string last;
        bool first_page = true;
        // Filters have no strict "greater than", so each later page starts at the last key again
        // and its first line is held back. Keys 1 to 450 come as 1-200, 200-399 and 399-450, that
        // is 200, 200 and 52 entries.
        for (;;) {
            CLDAPClientResult r;
            std::uint32_t rc = c.Search(nullptr, filter.c_str(), attrs, &r, sort);
            if (rc != 0 && rc != kLDAPClientSizeLimit) return Fail("Search", rc);
            std::uint32_t n = 0;
            r.GetEntrycount(&n);
            std::u16string page_last = last;
            for (std::uint32_t i = 0; i < n; ++i) {
                // Emptied for each entry, so a failed GetValue cannot repeat the key before it.
                char16_t key[256] = u"";
                r.GetValue(args[1].c_str(), key, 256);
                if (first_page || i != 0 || key != last) std::printf("%s\n", qx::text::ToUtf8(key).c_str());
                page_last = key;
                r.GetNextEntry();
            }
            std::printf("-- page %u %u\n", n, rc);
            // Status 0 means nothing was cut off. A page that ends on the key it started from
            // would produce the same filter again and loop forever.
            if (rc == 0 || page_last == last) break;
            last = page_last;
            first_page = false;
            filter = u"(&(objectclass=" + EscapeFilterValue(args[0]) + u")(" + args[1] + u">=" +
                     EscapeFilterValue(last) + u" ))";
        }
        return 0;
    }
    if (cmd == "update" || cmd == "add") {
        std::vector<const char16_t*> attrs, values;
        if (cmd == "update") {
            attrs = {args[1].c_str(), nullptr};
            for (std::size_t i = 2; i < args.size(); ++i) values.push_back(args[i].c_str());
            values.push_back(nullptr);
        } else {
            // The values form one flat list, with kLDAPEndAttrib between attributes and null at
            // the end: "a 1 b 2" gives the names a, b, null and the values 1, kLDAPEndAttrib, 2,
            // null.
            for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
                attrs.push_back(args[i].c_str());
                values.push_back(args[i + 1].c_str());
                values.push_back(i + 2 < args.size() ? kLDAPEndAttrib : nullptr);
            }
            attrs.push_back(nullptr);
        }
        std::uint32_t rc = cmd == "update" ? c.Update(args[0].c_str(), attrs.data(), values.data(), 1)
                                           : c.Add(args[0].c_str(), attrs.data(), values.data(), 1);
        return rc == 0 ? 0 : Fail(cmd.c_str(), rc);
    }
    if (cmd == "delete") {
        std::uint32_t rc = c.Delete(args[0].c_str(), 1);
        return rc == 0 ? 0 : Fail("Delete", rc);
    }
    // An unknown command gets here only after connecting, so a failed connect is reported first.
    return 2;
}
