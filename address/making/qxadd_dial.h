// Directory numbers and dial strings: how a number keyed or dialled at one
// location reads as a network number, and how a network number is dialled
// from a location, by the dialing prefixes of the system record, the dial plans
// and codes of the location records (ESN location codes, CDP steering codes,
// dialing prefixes) and the dialing-translation folder. The exports run under
// the read lock of the network addressing data, taken once and released on
// every path; the directory search of QXadd_AddressToDialDN runs inside it.
//
// Thread-safety: any thread with its own handle.
// Ownership: callers own every buffer; outputs hold kQXadd_AddressUnits units.
#pragma once

#include <cstdint>
#include <string>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// DN types of QXadd_MakeDNByType.
inline constexpr std::uint32_t kQXadd_DNInternational = 1;
inline constexpr std::uint32_t kQXadd_DNNational = 2;
inline constexpr std::uint32_t kQXadd_DNLocal = 4;
inline constexpr std::uint32_t kQXadd_DNEsn = 5;
inline constexpr std::uint32_t kQXadd_DNCdp = 6;

// OUT "dial" for "number" of "dn_type": the prefixes of the system record put
// in front (1 international, 2 national through the translation folder, 4
// local, 5 the prime location's ESN access code, 6 unchanged). 55502 null
// handle, 55503 null argument or another type (the number is written
// unchanged), 55516 an empty number or one with more than digits besides "*",
// "," and "#", 55525 a result that does not fit.
QXADD_EXPORT QXadd_tStatus QXadd_MakeDNByType(QXadd_tHandle* handle, const char16_t* number,
                                              std::uint32_t dn_type, char16_t* dial);
// OUT "dn": the network number of "mailbox" at the handle's location. 55502,
// 55503 null or empty argument, 55513 a handle without location, 55515 its
// location unknown, 55524 a location whose mailboxes are no directory numbers.
QXADD_EXPORT QXadd_tStatus QXadd_MBoxToNetworkDN(QXadd_tHandle* handle, const char16_t* mailbox,
                                                 char16_t* dn);
// OUT "dn": the network number of "number" dialled at the handle's location.
// 55516 an invalid number, 55522 a number shorter than a location code.
QXADD_EXPORT QXadd_tStatus QXadd_MakeNetworkDN(QXadd_tHandle* handle, const char16_t* number, char16_t* dn);
// OUT "dial": what is dialled at the handle's location to reach network number "dn".
QXADD_EXPORT QXadd_tStatus QXadd_DNToDialDN(QXadd_tHandle* handle, const char16_t* dn, char16_t* dial);
// OUT *type and "dial": the dial string of an x, a, m or i address (m and i by
// the user's callback number or the location's codes). 55504 another type,
// 55524 type u or missing data, 55506 a malformed address (a mailbox or host
// part that is not a number of its kind), 55520 a user of this server without
// callback number, 55501 a directory failure.
QXADD_EXPORT QXadd_tStatus QXadd_AddressToDialDN(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                                 std::uint32_t* type, char16_t* dial);
// As QXadd_AddressToDialDN; "ignore_location" composes from the prime location.
QXADD_EXPORT QXadd_tStatus QXadd_AddressToDialDNWithIgnoreLoc(QXadd_tHandle* handle,
                                                              const QXadd_tAddress* address,
                                                              std::uint8_t ignore_location,
                                                              std::uint32_t* type, char16_t* dial);

// OUT *type and "keypad": the digits a telephone user at the handle's location
// keys to reach "address". 55502 null handle, 55503 null argument, 55506 a
// malformed address, 55513 a handle without location, 55504 (with the mailbox
// part as text) types s and u, 55524 a missing code, or a lookup's status.
QXADD_EXPORT QXadd_tStatus QXadd_MakeKeypadString(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                                  std::uint32_t* type, char16_t* keypad);

// The characters of "number" that "prefix" covers ("*" in the number skipped
// and counted); 0 for a difference or an empty text. A number that ends
// inside the prefix matches.
std::uint16_t MatchDialPrefix(const char16_t* number, const char16_t* prefix);

// The internal compositions. REQUIRE: the read lock. Each returns 0 or a status
// and leaves *out the number whenever it stops early.
QXadd_tStatus ComposeNetworkDN(const QXadd_tHandle* handle, const QXadd_tLocationRec* from,
                               const QXadd_tLocationRec* to, const std::u16string& number,
                               std::u16string* out);
QXadd_tStatus ComposeKeypadDN(const QXadd_tHandle* handle, const QXadd_tLocationRec* from,
                              const QXadd_tLocationRec* to, const std::u16string& mailbox,
                              std::u16string* out);
QXadd_tStatus ComposeDialDN(const QXadd_tHandle* handle, const QXadd_tLocationRec* from,
                            const std::u16string& number, std::u16string* out);
QXadd_tStatus FindNumberLocation(const QXadd_tHandle* handle, const std::u16string& number, bool prime_access,
                                 const QXadd_tLocationRec* from, const QXadd_tLocationRec** loc,
                                 std::u16string* rest);
QXadd_tStatus TranslateDialNumber(const QXadd_tHandle* handle, const std::u16string& number,
                                  std::u16string* out);

// Kinds of code that NumberToMailbox found at the beginning of a number.
inline constexpr std::uint32_t kQXadd_KindNone = 0;
inline constexpr std::uint32_t kQXadd_KindEsn = 32;
inline constexpr std::uint32_t kQXadd_KindCdp = 64;
inline constexpr std::uint32_t kQXadd_KindMboxPrefix = 128;

// OUT *loc, *rest, *overlap and *kind: the location whose ESN location code,
// CDP steering code or mailbox prefix begins "number" keyed at "from", and the
// mailbox after it. Without a hit *loc is "from" and *rest the number. The last
// tree status (0, 55520, 55522, 55523, 55599, 55501). REQUIRES: the read lock.
QXadd_tStatus NumberToMailbox(const QXadd_tHandle* handle, const std::u16string& number,
                              const QXadd_tLocationRec* from, const QXadd_tLocationRec** loc,
                              std::u16string* rest, std::uint8_t* overlap, std::uint32_t* kind);

// DN types of TranslateDNByType besides those of QXadd_MakeDNByType.
inline constexpr std::uint32_t kQXadd_DNDefault = 0;
inline constexpr std::uint32_t kQXadd_DNNetwork = 8;
inline constexpr std::uint32_t kQXadd_DNNational15 = 15;

// OUT *type (the effective DN type), *loc, *network (the network number) and
// *dial (the dial string) of "number" of "dn_type" at "from". 55524 type 0
// without capture of unknown numbers, 55520 an ESN or CDP number whose
// location is not found, or a composition's status. REQUIRES: the read lock.
QXadd_tStatus TranslateDNByType(const QXadd_tHandle* handle, const std::u16string& number,
                                std::uint32_t dn_type, const QXadd_tLocationRec* from, std::uint32_t* type,
                                const QXadd_tLocationRec** loc, std::u16string* network,
                                std::u16string* dial);

// Types of QXadd_NumToMBox.
inline constexpr std::uint32_t kQXadd_NumToMBoxDial = 64;
inline constexpr std::uint32_t kQXadd_NumToMBoxSmtp = 2;

// OUT "mailbox" and "location" (kQXadd_AddressUnits units each): the mailbox
// and location that "number" names, for "type" 64 as keyed digits (ESN, CDP and
// mailbox-prefix codes), for type 2 as an SMTP local part. A number that names
// nothing comes back with the handle's location and 0. 55502, 55503 a null
// argument or another type, 55516 an empty number, 55501 a failed lookup.
QXADD_EXPORT QXadd_tStatus QXadd_NumToMBox(QXadd_tHandle* handle, const char16_t* number, std::uint32_t type,
                                           char16_t* mailbox, char16_t* location);
// OUT "location" (kQXadd_LocationChars units) and *on_server: the location of
// directory number "number" of "dn_type" (0, 5, 6 or 8) and 1 when it lies on
// this server; the prime location and 0 for public numbers or numbers whose
// location is not found. 55502, 55503, 55513 a handle without location text or
// an unknown handle location, 55516 an invalid number.
QXADD_EXPORT QXadd_tStatus QXadd_GetDNLocation(QXadd_tHandle* handle, const char16_t* number,
                                               std::uint32_t dn_type, char16_t* location,
                                               std::uint32_t* on_server);
