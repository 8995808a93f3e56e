// The directory client libqxldapclient.so: how the address module, the transfer
// utilities and the telephony provider read and write the directory.
//
//   CLDAPClient client;                      // one per request, or pooled below
//   client.Connect();                        // binds (settings: ldap_client_settings.h)
//   client.SetSearchRetLimit(200);
//   CLDAPClientResult r;
//   client.Search(nullptr, u"(objectclass=NETWSRV)", attrs, &r, sort, 0, 2);
//   r.GetValue(u"netwsrvid", &id); r.GetNextEntry(); ...
//   client.Disconnect();
//
// Texts are UTF-16; every call returns an unsigned status: 0 success, 4 the
// return limit was reached (the first entries in key order are there), 5909 a
// failure, 5912 no (further) entry or value. Searches and writes go to the
// connection that Connect made; without one they return 5909. A connection
// that broke (a failure, or an answer past the client's limits that was left
// unread) is replaced by a new one at the next request.
//
// Values go into filters and entry names through EscapeFilterValue and
// EscapeDNValue, never as they are.
//
// Thread-safety: one client and one result per thread; the pool and the shared
// connection of CLDAPClientAutoPtr are safe from any thread.
// Ownership: a result owns copies of its entries until ClearResult or its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Statuses. DO NOT RENUMBER: callers compare with them.
inline constexpr std::uint32_t kLDAPClientOk = 0;
inline constexpr std::uint32_t kLDAPClientSizeLimit = 4;  // the return limit was reached
inline constexpr std::uint32_t kLDAPClientFailed = 5909;
inline constexpr std::uint32_t kLDAPClientNoEntry = 5912;

// Search scopes.
inline constexpr int kLDAPScopeBase = 0;
inline constexpr int kLDAPScopeOneLevel = 1;
inline constexpr int kLDAPScopeSubtree = 2;

// The end mark between the values of two attributes in Add and Update ("%EndAttrib%"
// or a null entry; the last end mark is null).
inline constexpr char16_t kLDAPEndAttrib[] = u"%EndAttrib%";

// One entry of a result: its name and its attributes with their values, as the
// directory sent them (UTF-8); attribute types are kept lower-cased.
struct LDAPClientEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
    // The values of "type" (compared without case), or null.
    const std::vector<std::string>* Find(std::string_view type) const;
};

// One attribute of an Add or Update: its type and its values (UTF-8).
struct LDAPClientModification {
    std::string type;
    std::vector<std::string> values;
};

class CLDAPClientResult {
  public:
    CLDAPClientResult() = default;
    CLDAPClientResult(const CLDAPClientResult&) = delete;
    CLDAPClientResult& operator=(const CLDAPClientResult&) = delete;

    // OUT *count: the entries of the last search. 5909 for a null "count".
    std::uint32_t GetEntrycount(std::uint32_t* count) const;
    // The next entry becomes current; past the last one 5912 and the last stays current.
    std::uint32_t GetNextEntry();

    // The first value of "attr" of the current entry. 5912 when the entry or
    // the attribute is absent (the destination is left as it was), 5909 for a
    // null argument or a value that does not fit or convert. A text holds at
    // most "chars" - 1 characters and its NUL.
    std::uint32_t GetValue(const char16_t* attr, char16_t* text, std::size_t chars);
    std::uint32_t GetValue(const char16_t* attr, std::uint16_t* value);
    std::uint32_t GetValue(const char16_t* attr, int* value);
    std::uint32_t GetValue(const char16_t* attr, unsigned* value);
    std::uint32_t GetValue(const char16_t* attr, long* value);
    std::uint32_t GetValue(const char16_t* attr, bool* value);
    // A binary value (its hexadecimal text) into "size" bytes.
    std::uint32_t GetValue(const char16_t* attr, std::uint8_t* bytes, std::size_t size);
    // OUT *count: the number of values of "attr" of the current entry (0 when absent).
    std::uint32_t GetValuecount(const char16_t* attr, std::uint32_t* count);
    // The value after the one last read of "attr" (GetValue reads the first);
    // 5912 past the last.
    std::uint32_t GetNextvalue(const char16_t* attr, char16_t* text, std::size_t chars);
    std::uint32_t GetNextvalue(const char16_t* attr, std::uint16_t* value);
    std::uint32_t GetNextvalue(const char16_t* attr, int* value);
    std::uint32_t GetNextvalue(const char16_t* attr, unsigned* value);
    std::uint32_t GetNextvalue(const char16_t* attr, long* value);
    std::uint32_t GetNextvalue(const char16_t* attr, bool* value);
    std::uint32_t GetNextvalue(const char16_t* attr, std::uint8_t* bytes, std::size_t size);

    // The text form of a binary value of 16 or 8 bytes in filters and names:
    // two upper-case hexadecimal digits per byte, in stored order (32 digits for
    // a user id). 5909 for another size, a null argument or too small a buffer.
    static std::uint32_t BinaryToString(const std::uint8_t* bytes, std::size_t size, char16_t* text,
                                        std::size_t chars);
    // Back from that text (either case) into "size" bytes. 5909 when the text is
    // not 2 × "size" hexadecimal digits.
    static std::uint32_t bStringToBinary(const char16_t* text, std::uint8_t* bytes, std::size_t size);

    // Drops the entries (before a new search or the disconnect).
    void ClearResult();

    // For the connections: the entries of a search; the first becomes current.
    void SetEntries(std::vector<LDAPClientEntry> entries);
    const std::vector<LDAPClientEntry>& Entries() const { return entries_; }

  private:
    const std::string* Value(const char16_t* attr, bool next, std::uint32_t* rc);
    std::vector<LDAPClientEntry> entries_;
    std::size_t current_ = 0;
    std::map<std::string, std::size_t> next_value_;  // per attribute of the current entry
};

class LDAPClientConnection;

class CLDAPClient {
  public:
    CLDAPClient();
    ~CLDAPClient();  // disconnects
    CLDAPClient(const CLDAPClient&) = delete;
    CLDAPClient& operator=(const CLDAPClient&) = delete;

    // Takes a pooled connection or makes and binds a new one. 0, or the
    // connection's failure status (5909 when nothing answers in time).
    std::uint32_t Connect();
    // Gives the connection back to the pool (a broken one is dropped). 0.
    std::uint32_t Disconnect();
    // The most entries a search returns (0: no limit); status 4 says it was reached.
    std::uint32_t SetSearchRetLimit(std::uint32_t limit);

    // Searches "base" (null: the directory suffix; a relative name gets
    // ", suffix") with the string filter "filter" for the null-ended "attrs"
    // (null: all), sorted by the first name of "sort_key" when given, with
    // "scope". OUT: *result holds the entries, the first current. 0 all, 4 the
    // limit was reached, 5909 failure (a malformed filter too).
    std::uint32_t Search(const char16_t* base, const char16_t* filter, const char16_t* const* attrs,
                         CLDAPClientResult* result, const char16_t* const* sort_key = nullptr,
                         int attrs_only = 0, int scope = kLDAPScopeSubtree);
    // Adds the entry "name" (relative: ", suffix" is added) with the attributes
    // "attrs" and their values "values" (each attribute's values and one end mark).
    std::uint32_t Add(const char16_t* name, const char16_t* const* attrs, const char16_t* const* values,
                      std::uint32_t flag);
    // Replaces the values of each named attribute of "name" (no value: removed).
    std::uint32_t Update(const char16_t* name, const char16_t* const* attrs, const char16_t* const* values,
                         std::uint32_t flag);
    std::uint32_t Delete(const char16_t* name, std::uint32_t flag);

    // The flag of the last Add, Update or Delete (recorded; nothing carries it
    // over the wire).
    std::uint32_t LastFlag() const { return last_flag_; }
    // The directory's own code of the last Add, Update or Delete that failed
    // (60664: a logged-on user is not deleted, 60696: no such entry): the
    // user-level code of its result's error record, else 0.
    std::uint32_t LastDirectoryCode() const { return last_directory_code_; }

  private:
    std::uint32_t Written(std::uint32_t status);
    // True when the client holds a connection fit for a request: a broken one
    // (failed, or left with an answer it did not read) is replaced by a new one.
    bool Usable();

    std::unique_ptr<LDAPClientConnection> connection_;
    std::uint32_t limit_ = 0;
    std::uint32_t last_flag_ = 0;
    std::uint32_t last_directory_code_ = 0;
};

// The code of the first user-level entry (level 0) of the error record
// "diagnostic" (docs/formats/error_record.md); 0 when it has none, or when
// the text stops following the layout before one.
std::uint32_t LDAPClientUserErrorCode(std::string_view diagnostic);

// One connection shared by every holder in the process ("kind" is the
// caller's number, 10 for the transfer utilities). The first holder connects;
// the last one to go disconnects. When the connect failed, every holder sees
// its status in Status() and Get() is null.
class CLDAPClientAutoPtr {
  public:
    explicit CLDAPClientAutoPtr(int kind);
    ~CLDAPClientAutoPtr();
    CLDAPClientAutoPtr(const CLDAPClientAutoPtr&) = delete;
    CLDAPClientAutoPtr& operator=(const CLDAPClientAutoPtr&) = delete;

    CLDAPClient* Get() const { return client_; }
    CLDAPClient* operator->() const { return client_; }
    std::uint32_t Status() const { return status_; }

  private:
    CLDAPClient* client_ = nullptr;
    std::uint32_t status_ = kLDAPClientOk;
};

// Escapes a value for a filter text (RFC 4515): "*", "(", ")", "\" and NUL as
// "\2a", "\28", "\29", "\5c", "\00".
std::u16string EscapeFilterValue(std::u16string_view value);
// Escapes a value for an entry name (RFC 4514): "," "+" "\"" "\\" "<" ">" ";"
// "=" with a backslash, a leading "#" or blank and a trailing blank likewise.
std::u16string EscapeDNValue(std::u16string_view value);
