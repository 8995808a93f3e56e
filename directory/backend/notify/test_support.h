// Fakes shared by this folder's tests: a bound-user proxy and the directory data.
#pragma once

#include <map>

#include "directory/backend/notify/mta_directory.h"
#include "directory/backend/notify/user_proxy.h"

namespace qx::notify::testing {

// The getters return the public fields as they are at the time of the call, so a test can change
// one between two calls, or empty it to play a user without that value.
class FakeProxy : public NotifyUserProxy {
  public:
    std::u16string id = u"0102030405060708090A0B0C0D0E0F10";
    std::u16string given = u"Ada", middle = u"B", surname = u"Lovelace", address = u"192.0.2.7";
    std::u16string GetUserId() const override { return id; }
    std::u16string GetGivenName() const override { return given; }
    std::u16string GetMiddleName() const override { return middle; }
    std::u16string GetSurname() const override { return surname; }
    std::u16string GetClientAddress() const override { return address; }
};

// The directory as the transfer-agent notifier sees it, held in maps.
class FakeDirectory : public MtaDirectory {
  public:
    int gr_configured = 1;
    // A nonzero value plays a failed check. *configured is written even then, so code under test
    // has to look at the status first.
    long gr_check_status = 0;
    std::map<unsigned long, unsigned long> server_of_location;
    // One map serves both owner lookups, and ids are compared as exact text: no "0x" form is
    // folded and no malformed id is refused, unlike in SqlMtaDirectory.
    std::map<std::u16string, std::pair<std::u16string, unsigned long>> owners;  // by mailbox or user id
    std::map<std::string, std::u16string> user_row;                             // column -> value
    // False plays a missing user, whereas a column absent from user_row only reads as empty text.
    bool user_row_exists = true;
    std::map<std::u16string, std::u16string> cos_names, lang_names;
    std::map<unsigned long, std::u16string> key_records;
    std::map<int, std::vector<std::pair<std::string, std::u16string>>> db_lines;  // class -> lines
    // Keeps the ids in call order, duplicates included, so tests can check how often a reset was
    // asked for.
    std::vector<std::u16string> resync_done;
    unsigned long db_voice_items = 0;

    long IsGRConfigured(int* configured) override {
        *configured = gr_configured;
        return gr_check_status;
    }
    long ServerIdOfLocation(unsigned long location, unsigned long* server_id) override {
        auto it = server_of_location.find(location);
        // A miss leaves the output untouched, as do the other map lookups here.
        if (it == server_of_location.end()) return kNoRow;
        *server_id = it->second;
        return 0;
    }
    long Owner(const std::u16string& id, std::u16string* mbox, unsigned long* loc) {
        auto it = owners.find(id);
        if (it == owners.end()) return kNoRow;
        *mbox = it->second.first;
        *loc = it->second.second;
        return 0;
    }
    long OwnerByMailboxId(const std::u16string& id, std::u16string* m, unsigned long* l) override {
        return Owner(id, m, l);
    }
    long OwnerByUserId(const std::u16string& id, std::u16string* m, unsigned long* l) override {
        return Owner(id, m, l);
    }
    // Ignores the location and never answers kNoRow; a test of a missing prefix needs another
    // fake.
    long VpimPrefix(unsigned long, std::u16string* code) override {
        *code = u"81";
        return 0;
    }
    long UserColumns(unsigned long, const std::u16string&, const std::vector<std::string>& columns,
                     std::vector<std::u16string>* values) override {
        if (!user_row_exists) return kNoRow;
        values->clear();
        // The count test keeps operator[] from adding empty columns to the map.
        for (const auto& c : columns) values->push_back(user_row.count(c) ? user_row[c] : u"");
        return 0;
    }
    long CosName(const std::u16string& id, std::u16string* name) override {
        auto it = cos_names.find(id);
        if (it == cos_names.end()) return kNoRow;
        *name = it->second;
        return 0;
    }
    long LanguageName(const std::u16string& id, std::u16string* name) override {
        auto it = lang_names.find(id);
        if (it == lang_names.end()) return kNoRow;
        *name = it->second;
        return 0;
    }
    long MasterKeyRecord(unsigned long key_id, std::u16string* hex, unsigned long* size,
                         unsigned long* version) override {
        auto it = key_records.find(key_id);
        // For a record that is found, the size is half the hex digits ("A1B2C3" gives 3) and the
        // version is fixed at 2.
        if (it == key_records.end()) return kNoRow;
        *hex = it->second;
        *size = static_cast<unsigned long>(it->second.size() / 2);
        *version = 2;
        return 0;
    }
    long CollectFromDB(int class_index, const MtaKeys&, GRLines* data, int* entries,
                       unsigned long* voice_items) override {
        // Set before the lines are looked up, so class 23 reports its voice items even with no
        // lines seeded. The bits are added to what the caller already holds.
        if (class_index == 23 && voice_items != nullptr) *voice_items |= db_voice_items;
        auto it = db_lines.find(class_index);
        // A class without seeded lines is an empty section: success, with the entry count
        // unchanged.
        if (it == db_lines.end()) return 0;
        for (const auto& [n, v] : it->second) data->Line(n, v);
        // Adds one entry per call, however many lines were written, so a test cannot get a count
        // of 2 from a single class here.
        ++*entries;
        return 0;
    }
    // The manual flag is dropped; only the user id can be checked afterwards.
    long MarkResyncDone(const std::u16string& user_id, bool) override {
        resync_done.push_back(user_id);
        return 0;
    }
};

}  // namespace qx::notify::testing
