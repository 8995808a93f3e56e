#include "backup/service/bk_error_text.h"

namespace {

struct CodeText {
    int code;
    const char16_t* text;
};

// Codes from 41800 that have a text of their own (DO NOT CHANGE: clients show them).
constexpr CodeText kTexts[] = {
    {41800, u"There is no tape device on the system."},
    {41804, u"No backup/restore operation is running."},
    {41805, u"Out of memory."},
    {41806, u"Backup Device is unavailable."},
    {41807, u"There is no tape in the tape drive."},
    {41808, u"The backup device/media cannot be written to."},
    {41809, u"The specified file cannot be found."},
    {41810, u"The backup device is busy."},
    {41811, u"There is one backup/restore instance running."},
    {41813, u"There is a LDAP error."},
    {41817, u"This backup/restore should be terminated abnormally."},
    {41819, u"The thing you're trying to create already exists."},
    {41820, u"Bad command-line parameter."},
    {41821, u"The file format is not correct."},
    {41822, u"File access error."},
    {41823, u"Bad backup item path specified."},
    {41825, u"The tape format is not Quorvane tape format."},
    {41826, u"Unsupported tape hardware."},
    {41827, u"Tape media error."},
    {41828, u"Ran out of tape."},
    {41830, u"Application runtime DLL signalled failure."},
    {41831, u"The tape format is not Quorvane tape format."},
    {41832, u"End of file."},
    {41834, u"File in use."},
    {41837, u"Error accessing the registry."},
    {41840, u"Can't get backup or restore privileges."},
    {41841, u"The specified dll cannot be loaded."},
    {41849, u"Device is fast, call the method in synch mode instead."},
    {41885, u"The backup/restore operation could not be initiated."},
    {41895, u"DataBase Version not match."},
};

constexpr int kFirstCode = 41800;
constexpr int kLastIndex = 95;

}  // namespace

BKString GetBackupErrorText(int code) {
    const long index = static_cast<long>(code) - kFirstCode;
    if (index >= 0 && index <= kLastIndex)
        for (const CodeText& t : kTexts)
            if (t.code == code) return BKString(t.text);
    return BKString(u"Unexpected error occurred.");
}
