// The user class's links to an external directory (left out of the
// in-process library): the link seam of CQXBeOcUser on the synchronisation
// library. Each returns 0 (60610 when the link table cannot be read) and
// leaves a failure's code in "err"; none undoes the user's change.
#pragma once

#include <string>

class CQXSQL;
class CQXldpErrorStr;

// Both values set: links "user_id" to "external_key" under the profile;
// either empty: removes the user's link.
long UpdateDirSyncLink(const std::u16string& user_id, const std::u16string& external_key,
                       const std::u16string& profile_id, CQXSQL* connection, CQXldpErrorStr* err);
long CreateDirSyncLink(const std::u16string& user_id, const std::u16string& external_key,
                       const std::u16string& profile_id, CQXldpErrorStr* err);
long DeleteDirSyncLink(const std::u16string& user_id, CQXSQL* connection, CQXldpErrorStr* err);
// Makes these the user class's links.
void InstallUserDirSyncLinks();
