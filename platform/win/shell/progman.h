// The program-group service of the shell ("PROGMAN"): one interface in place
// of the Program Manager conversation. A conversation takes execute commands
// ("[CreateGroup(g)]", "[ShowGroup(g,0)]", "[DeleteItem(i)]", "[AddItem(c,i)]",
// "[AddItem(c,i,icon,n)]", "[DeleteGroup(g)]") and answers the request item
// "Groups" with the group names, each line ended by CR LF (ANSI = UTF-8).
//
// The folder form: a group is a folder under the programs folder (the shell
// folder value "Common Programs" of HKEY_LOCAL_MACHINE, a Windows path on the
// drive map), an item a desktop-entry file "<item>.desktop" in it. Without a
// programs folder no conversation opens. Names that are empty, "." or "..",
// or hold "\" "/" or a control character are refused, so a name never leads
// outside the programs folder. A recording fake serves the tests.
//
// The active group (made so by CreateGroup, used by AddItem and DeleteItem)
// belongs to the service and lasts across conversations, as the shell's does.
//
// Thread-safety: the setup thread only; tests set their service before they
// run requests.
// Ownership: Connect's conversation is the caller's; SetProgmanForTest borrows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::win::shell {

class ProgmanConversation {
  public:
    virtual ~ProgmanConversation() = default;
    // Runs one execute command. Returns false when it failed or is unknown.
    virtual bool Execute(std::u16string_view command) = 0;
    // The data of a request item in text form; nullopt when there is none.
    virtual std::optional<std::string> Request(std::u16string_view item) = 0;
};

class ProgmanService {
  public:
    virtual ~ProgmanService() = default;
    // Opens a conversation; null when none can be opened.
    virtual std::unique_ptr<ProgmanConversation> Connect(std::u16string_view service,
                                                         std::u16string_view topic) = 0;
};

// The service requests go to: the folder form unless a test set its own.
ProgmanService& CurrentProgman();
void SetProgmanForTest(ProgmanService* service);  // null: the folder form
// The folder form over the current root.
ProgmanService& FolderProgman();

// The desktop-entry text of an item: Windows command line, item name, icon
// file (empty: none) and index. Exec holds the command line quoted as the
// desktop-entry format wants; the Windows form is kept in X-Quorvane-CommandLine.
std::string DesktopEntryForItem(std::u16string_view commandLine, std::u16string_view name,
                                std::u16string_view iconFile, unsigned iconIndex);

// A fake that keeps groups in memory and records every command.
class RecordingProgman : public ProgmanService {
  public:
    std::unique_ptr<ProgmanConversation> Connect(std::u16string_view service,
                                                 std::u16string_view topic) override;

    std::vector<std::u16string> commands;  // every execute command, in order
    std::vector<std::u16string> groups;    // the groups the list answers with
    std::string groups_answer_override;    // when set (non-empty), the "Groups" data as is
    bool refuse_connect = false;           // Connect gives null
    bool no_group_data = false;            // the "Groups" request has no data
    int fail_command = 0;                  // the n-th execute command (1 = next) fails
    int connects = 0;

  private:
    friend class RecordingConversation;
    bool Run(std::u16string_view command);
};

// Splits "[Name(a,b,...)]" into the name and its fields. Returns false when the
// text is not of that form (no field may hold "," or ")").
bool ParseProgmanCommand(std::u16string_view command, std::u16string* name,
                         std::vector<std::u16string>* fields);

}  // namespace qx::win::shell
