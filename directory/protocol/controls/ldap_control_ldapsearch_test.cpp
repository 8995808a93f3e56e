// The controls against a real LDAP client: ldapsearch sends sort and
// virtual-list-view requests to a scripted one-connection peer
// (testdata/controls_ldapsearch.py); we decode the controls of the request it
// sent, and ldapsearch reads the response controls that we encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

// Both members stay empty when the pipe cannot be opened, so the tests check the request before
// they decode it.
struct PeerRun {
    std::string request;              // the search request PDU
    std::vector<std::string> output;  // ldapsearch's output lines
};

// Runs the script through the shell with the result PDU as a hex argument, then sorts what it
// prints by line prefix. The shell parses "args", so the caller must quote characters such as '!'
// and parentheses.
PeerRun RunLdapsearch(const std::string& result_pdu, const std::string& args) {
    std::string command = "/usr/bin/python3 " QX_SOURCE_DIR
                          "/directory/protocol/controls/testdata/controls_ldapsearch.py " +
                          ToHex(result_pdu) + " " + args + " </dev/null 2>&1";
    PeerRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 accepts only a prefix, and 8 is the length of "REQUEST " with its
        // blank. A later REQUEST line would replace an earlier one.
        if (line.rfind("REQUEST ", 0) == 0) run.request = FromHex(line.substr(8));
        if (line.rfind("OUTPUT ", 0) == 0) run.output.push_back(line.substr(7));
    }
    return run;
}

// Matches a substring, so "want" may leave out what the client prints around it.
bool HasLine(const PeerRun& run, const std::string& want) {
    for (const auto& line : run.output) {
        if (line.find(want) != std::string::npos) return true;
    }
    return false;
}

// searchResultDone for message 2 with our response controls, as the server
// writes it (DER framing, control values in the encoder's default form).
std::string SearchDone(const CQXldpControlList& response) {
    BerPtr ber(der_alloc());
    // The first brace opens the message and stays open; "t{" gives the inner sequence the tag
    // 0x65, around result code 0 and two empty strings. ctrls_put, called with close 1, adds the
    // controls and then writes the missing brace.
    EXPECT_NE(ber_printf(ber.get(), "{it{ess}", 2, static_cast<ber_tag_t>(0x65), 0, "", ""), -1);
    EXPECT_EQ(ctrls_put(nullptr, response.GetRaw(), 1, ber.get()), kLdapCtrlSuccess);
    return Written(ber.get());
}

TEST(ControlsWithLdapsearch, SortAndVlvBothWays) {
    CQXldpControlList response;
    ASSERT_EQ(response.Add(CQXldpCtrlSortResp::Create(nullptr, 0, 0, nullptr)), 0);
    ASSERT_EQ(response.Add(CQXldpCtrlVlvResp::Create(nullptr, 0, 42, 1000, 0)), 0);
    PeerRun run = RunLdapsearch(
        SearchDone(response), "-b dc=example -E '!sss=cn/-sn:2.5.13.3' -E '!vlv=1/5/10/0' '(objectClass=*)'");
    ASSERT_FALSE(run.request.empty()) << "ldapsearch sent no search request";

    // The search request: message id, the operation, then the controls.
    BerPtr ber = ReadingBer(run.request);
    ber_int_t id = 0;
    // "x" skips the whole operation, which leaves the reader at the controls field, where
    // ctrls_get has to start.
    ASSERT_NE(ber_scanf(ber.get(), "{ix", &id), LBER_ERROR);
    EXPECT_EQ(id, 2);
    LDAPControl** raw = nullptr;
    ASSERT_EQ(ctrls_get(ber.get(), &raw), kLdapCtrlSuccess);
    {
        // The block ends the list before ctrls_free runs, because the list borrows the raw array.
        CQXldpControlList request(raw);
        ASSERT_EQ(request.Count(), 2);
        EXPECT_EQ(Describe(request.Get(0)), "SortReq{cn,-,0;sn,2.5.13.3,1}");
        EXPECT_TRUE(request.Get(0)->IsCritical());
        // vlv=1/5/10/0 means 1 entry before the target, 5 after it, offset 10 and content count 0.
        EXPECT_EQ(Describe(request.Get(1)), "VlvReq{1,5,offset 10/0}");
        EXPECT_TRUE(request.Get(1)->IsCritical());
    }
    ctrls_free(raw);

    std::string all;
    for (const auto& line : run.output) all += line + "\n";
    SCOPED_TRACE(all);
    EXPECT_TRUE(HasLine(run, "result: 0 Success"));
    EXPECT_TRUE(HasLine(run, "sortResult: (0) Success"));
    // 42 and 1000 are the position and count given to the response control above, read back by the
    // client.
    EXPECT_TRUE(HasLine(run, "vlvResult: pos=42 count=1000"));
}

TEST(ControlsWithLdapsearch, VlvByValueAndSortFailure) {
    CQXldpControlList response;
    ASSERT_EQ(response.Add(CQXldpCtrlSortResp::Create(nullptr, 0, 16, "sn")), 0);
    ASSERT_EQ(response.Add(CQXldpCtrlVlvResp::Create(nullptr, 0, 1, 2, 0)), 0);
    PeerRun run = RunLdapsearch(SearchDone(response),
                                "-b dc=example -E 'sss=sn' -E 'vlv=0/19:Smith' '(objectClass=*)'");
    ASSERT_FALSE(run.request.empty()) << "ldapsearch sent no search request";
    BerPtr ber = ReadingBer(run.request);
    ber_int_t id = 0;
    ASSERT_NE(ber_scanf(ber.get(), "{ix", &id), LBER_ERROR);
    LDAPControl** raw = nullptr;
    ASSERT_EQ(ctrls_get(ber.get(), &raw), kLdapCtrlSuccess);
    {
        CQXldpControlList request(raw);
        ASSERT_EQ(request.Count(), 2);
        // Without the '!' of the other test the control is sent as not critical.
        EXPECT_EQ(Describe(request.Get(0)), "SortReq{sn,-,0}");
        EXPECT_FALSE(request.Get(0)->IsCritical());
        // The colon form selects the target by value: 0 entries before, 19 after, starting at
        // "Smith".
        EXPECT_EQ(Describe(request.Get(1)), "VlvReq{0,19,value Smith}");
    }
    ctrls_free(raw);
    std::string all;
    for (const auto& line : run.output) all += line + "\n";
    SCOPED_TRACE(all);
    // Stops after the code, so the client's wording for it is not pinned down.
    EXPECT_TRUE(HasLine(run, "sortResult: (16)"));
}

}  // namespace
