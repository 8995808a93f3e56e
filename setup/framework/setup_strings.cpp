// The framework's string table. Texts are the system's own, kept as written;
// printf conversions (%s, %d, %u) are filled by the reporting code.
#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/setup_codes.h"

namespace qx::setup {
namespace {

// One row of the built-in table. Rows are plain constants, so nothing is converted or allocated
// until SetupStringTable is first called. Their order has no effect on a lookup, because the map
// sorts by id.
struct Entry {
    // The number callers pass to SetupString. Some ids are also result codes: CopyLoggedLines
    // returns 41988, and 41988 here is the text about the log file of a component, so renumbering
    // a row would part a code from its message. Not every code has a row: 41981, a malformed path
    // in DeleteDirectoryTree, has none.
    std::uint32_t id;
    // UTF-8, zero-terminated. The conversions are still in the text when SetupString returns it,
    // so their order and types must fit the arguments of the code that formats it: 1523 takes a
    // number and then three strings. The precision in 555 cuts its argument to two characters, so
    // "C:\TEMP" would show as "C:".
    const char* text;
};

// clang-format off
constexpr Entry kStrings[] = {
    {1, "&OK"},
    {2, "Cancel"},
    {9, "&Exit"},
    {12, "< &Back"},
    {13, "&Next >"},
    {140, "Exit Setup"},
    {554, "Setup is unable to copy the file '%s'. The file may be in use by another application or service.\r\n\r\nPlease exit any applications or stop any services that may be using this file, then press Retry.\r\n\r\nTo exit the installation, press Cancel."},
    {555, "The destination drive %2.2s is full. The necessary files cannot be copied.  Please free up some disk space and click on Retry to continue installation."},
    {1000, "You can run the Setup program at a later time to complete the operation."},
    {1001, "To continue with the operation, click Resume.  To quit the Setup program, click Exit Setup.  To uninstall the software from its current partial status, click Exit Setup, then launch Uninstall from the start menu."},
    {1002, "In the Options list, select items you want installed, clear items you do not want installed."},
    {1005, "Disk &Space..."},
    {1006, "&Destination Directory"},
    {1007, "Space Required:"},
    {1008, "&Drive"},
    {1009, "Please enter your customer information below."},
    {1010, "Company Name:"},
    {1011, "Available:"},
    {1014, "No&w"},
    {1015, "Ne&ver"},
    {1030, "Dravik Setup"},
    {1039, "B&rowse..."},
    {1190, "&Help"},
    {1193, "Setup is not complete.  If you quit the Setup program now, the operation will not be completed."},
    {1202, "At"},
    {1212, "On"},
    {1252, "&Resume"},
    {1253, "E&xit Setup"},
    {1258, "Customer Name:"},
    {1259, "Select Directory"},
    {1269, "Please select a directory."},
    {1272, "Direc&tories:"},
    {1273, "&Drives:"},
    {1279, "&Paths:"},
    {1329, "&Components"},
    {1330, "Space Available:"},
    {1332, "Dravik System Operations"},
    {1333, "Space"},
    {1334, "Required:"},
    {1461, "User Information"},
    {1462, "Component Selection"},
    {1465, "Now copying files."},
    {1466, "Available Disk Space"},
    {1474, "Application \"%s\" has been successfully uninstalled"},
    {1477, "Not enough memory to undo this line \"%s\""},
    {1478, "This line \"%s\" cannot be undone because of bad parameter"},
    {1479, "This line \"%s\" cannot be undone"},
    {1480, "This line \"%s\" has been undone successfully"},
    {1493, "Uninstalling %s ..."},
    {1495, "Setup is about to reboot the system after uninstall"},
    {1499, "Dravik Setup has finished the operation. Please press OK to exit Setup."},
    {1508, "For all changes to become effective, you should reboot the computer later."},
    {1510, "Error in saving PEP information into registry"},
    {1519, "%d: %s\n"},
    {1523, "%d: %s of \"%s\" version \"%s\"\r\n"},
    {1524, "Setup concludes that no actions needs to be taken.\n"},
    {1525, "N/A"},
    {1527, "Based on your request, Setup has decided to install, upgrade, or uninstall the following components in the given order:"},
    {1530, "Do you want setup to continue?"},
    {1531, "This line \"%s\" will not be uninstalled by Setup"},
    {1536, "Please contact Dravik technical support for assistance."},
    {1556, "Setup has finished PEP install operation and here is the summary:\n"},
    {1557, "Setup has finished PEP uninstall operation and here is the summary:\n"},
    {38500, "Setup has found that this software component \"%s\" does not have a mif file"},
    {38501, "Setup is not able to copy file to destination \"%s\" due to full disk"},
    {38502, "Setup is not able to perform file copy operation due to sharing violation in target file \"%s\""},
    {41910, "Setup is not able to do UNICODE-ANSI converion for this string \"%s\""},
    {41911, "Setup is not able to execute \"%s\""},
    {41912, "Cannot run %s because another system operation or COMPVIEWER instance is already running."},
    {41926, "Setup is not able to access key \"%s\" in registry"},
    {41927, "Setup is not able to set data in value \"%s\" in registry key \"%s\""},
    {41933, "Setup is not able to perform file copy operation due to error in source file \"%s\""},
    {41934, "Setup is not able to perform file copy operation due to error in target file \"%s\""},
    {41935, "Setup is not able to access dynamically linked library \"%s\""},
    {41936, "Setup is not able to find directory \"%s\""},
    {41938, "Setup has an error code %d from DMI module"},
    {41939, "Setup has an undetermined action from DMI"},
    {41940, "Setup has an action from DMI that does not have a script"},
    {41941, "Setup has an upgrade action from DMI that does not have a previous component"},
    {41951, "The following ip address is not valid : "},
    {41952, "Setup is not able to detect any drives on the system"},
    {41953, "Error: Too many items have been selected."},
    {41954, "Error: Too few items have been selected."},
    {41955, "You have chosen a time which is earlier than or too close to the current time. Please re-enter the time and data."},
    {41956, " is not a valid entry. Please specify a value between %d and %d for this field"},
    {41957, "Please enter IP address fields."},
    {41958, "Please enter the switch name."},
    {41959, "Switch Customer Number should be an integer from 0 to 99999"},
    {41960, "Please do not use single quote or double quote in \"Switch Name\""},
    {41961, "Destination directory '%s' should not be longer than %d characters."},
    {41962, "Error in executing the install script for %s(%s)"},
    {41963, "Setup is unable to shut down the system. Please reboot the system manually now."},
    {41964, "Application \"%s\" has not been uninstalled successfully. Please read the uninstall log \"%s\" for details."},
    {41965, "Application \"%s\" has not been uninstalled successfully and the uninstall log is not available"},
    {41966, "Setup is unable to back up the install/upgrade log. Instead, Setup will delete the install/upgrade log \"%s\""},
    {41967, "Setup is unable to delete the install/upgrade log \"%s\". Please delete it manually"},
    {41968, "Setup is not able to parse the command line arguments"},
    {41969, "Setup is not able to copy one or more of the following files for future uninstallation. The file(s) is(are) "},
    {41970, "Setup is not able to back up the PEP on the system"},
    {41971, "Setup is not able to perform silent mode uninstallation of PEP \"%s %s\""},
    {41972, "Setup is not able to remove this key \"%s\" in the registry"},
    {41973, "Setup is not able to remove program group \"%s\""},
    {41974, "Setup is not able to determine whether DMI Service is running"},
    {41975, "Setup is not able to start service \"%s\""},
    {41977, "Application \"%s\" has not been uninstalled successfully and the error terminates the uninstall operation. Please read the circular log for details."},
    {41978, "Setup detects that drive \"%s\" does not have enough free space"},
    {41979, "Setup is not able to find information regarding the drive \"%s\""},
    {41980, "Setup is not able to allocate enough memory"},
    {41982, "Setup has encountered an internal error"},
    {41983, "Invalid character has been found in the entry"},
    {41985, "Setup has found an error in list file \"%s\""},
    {41986, "Setup is not able to perform file copy operation because source file \"%s\" does not exist"},
    {41988, "Setup is not able to access the log file for component \"%s\""},
    {41989, "Setup is not able to read file \"%s\""},
    {41990, "Setup is not able to find temporary directory"},
    {41991, "Setup has found that a PEP is inapplicable to this system"},
    {41992, "Setup will not install a PEP that has already been installed successfully on the system."},
    {41993, "Setup is not able to schedule PEP installation due to %u."},
    {41994, "Setup is not able to stop service \"%s\""},
    {41995, "Setup is not able to delete service \"%s\""},
    {41996, "Setup is not able to create service \"%s\""},
    {41997, "Setup is not able to automate \"%s\""},
    {41998, "Setup is not able to delete directory \"%s\""},
    {41999, "Setup is not able to create directory \"%s\""},
};
// clang-format on

}  // namespace

// Builds the map on the first call and returns the same object on each later one. The reference
// stays valid until the process ends, so a caller may keep it, and being const it gives no way to
// change a text for the others.
const std::map<std::uint32_t, std::u16string>& SetupStringTable() {
    // A function-local static is initialised once, on first use, so it does not depend on the
    // order in which other files' globals are set up. The map is never deleted on purpose of
    // lifetime: code that runs during exit, such as a static destructor, can still look up a text.
    static const auto* table = [] {
        auto* t = new std::map<std::uint32_t, std::u16string>();
        // Assigning through the index means that of two rows with one id the later wins without
        // notice: a second row {2, "Stop"} further down would replace "Cancel". The conversion to
        // UTF-16 is done here once, so a lookup only copies.
        for (const Entry& e : kStrings) (*t)[e.id] = text::FromUtf8(e.text);
        return t;
    }();
    return *table;
}

// Hands over the built-in table, even when the current host policy has strings of its own; those
// are consulted in SetupString alone. The first call also builds the table. The demo program calls
// this before it opens its first dialog.
void RegisterSetupStrings() {
    ui::RegisterHostStrings(SetupStringTable());
}

// Asks the ui layer first, then exactly one table: the policy's if it has one, else the built-in.
// The result is a copy the caller may change. An unknown id is no error but an empty text, so a
// caller can't tell a missing entry from one that is blank.
std::u16string SetupString(std::uint32_t id) {
    // Tests whether an entry exists, not whether it has characters, so an empty text found here is
    // returned as it is and the tables below are not tried.
    if (auto s = ui::HostString(id)) return *s;
    // Read anew on each call, so a changed policy counts from the next lookup on. Null means that
    // the policy brings no table.
    const auto* own = CurrentHostPolicy().strings;
    // The policy's table replaces the built-in one and is not merged with it: if it lacks 1525,
    // the result is empty although the built-in table has "N/A". A policy table therefore has to
    // hold each id its host will ask for.
    const auto& t = own ? *own : SetupStringTable();
    // The map is const and shared, so the lookup uses find, which adds no entry for an unknown id
    // as indexing would.
    auto it = t.find(id);
    // The end test must come before the entry is read. With the built-in table, 1530 gives "Do you
    // want setup to continue?", while 41981 has no row and gives an empty text.
    return it == t.end() ? std::u16string() : it->second;
}

}  // namespace qx::setup
