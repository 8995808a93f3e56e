// The records of the network addressing data as every process that loads the
// address module maps them: the 16-byte header of each segment, the system
// record, the location record, the SMTP record, the dialing-translation record
// and the row of a digit tree. The layout is shared by all
// processes (and the cache dump), so every offset is pinned below. Integers are
// little-endian; texts are UTF-16 with a terminating zero in fields of fixed width.
//
// Thread-safety: plain data; segments are read under the read lock and written
// under the write lock of nad_lock.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Named limits: text fields in UTF-16 units, terminator included.
inline constexpr std::size_t kQXadd_CodeChars = 31;
inline constexpr std::size_t kQXadd_NameChars = 256;
inline constexpr std::size_t kQXadd_EsnAcChars = 8;
inline constexpr std::size_t kQXadd_SmtpPasswordChars = 32;

struct QXadd_tFolderHeader {
    std::uint16_t Version;
    std::uint16_t reserved;
    std::uint32_t FirstFreeRow;  // 1-based
    std::uint32_t FreeRowCount;
    std::uint32_t TotalRows;
};
static_assert(sizeof(QXadd_tFolderHeader) == 16);

struct QXadd_tDttPair {
    char16_t prefix[kQXadd_CodeChars];
    char16_t code[kQXadd_CodeChars];
};

struct QXadd_tSystemInfoRec {
    std::uint32_t ServerID;
    std::uint32_t LocalPrimeLoc;
    std::uint32_t QXS_Active;
    char16_t AMISprefix[kQXadd_CodeChars];
    char16_t SMTPprefix[kQXadd_CodeChars];
    std::uint32_t reserved1;
    QXadd_tDttPair Dtt[5];
    std::uint32_t reserved2;
    char16_t NameDialprefix[kQXadd_CodeChars];
    char16_t International[kQXadd_CodeChars];
    char16_t National[kQXadd_CodeChars];
    char16_t Local[kQXadd_CodeChars];
    char16_t ESN[kQXadd_CodeChars];
    char16_t LocalCountryCode[kQXadd_CodeChars];
    char16_t LocalAreaCode[kQXadd_CodeChars];
    std::uint16_t padding;
    std::uint32_t CaptureUnknownCLID;
    std::uint16_t DefltDNType;
    char16_t FQDN[kQXadd_NameChars];
    char16_t BcastMbox[kQXadd_CodeChars];
    char16_t GRBcastMbox[kQXadd_CodeChars];
    char16_t NetwkBcastPfx[kQXadd_CodeChars];
    char16_t PostmasterName[kQXadd_NameChars];
    char16_t SMTPProxyName[kQXadd_NameChars];
    std::uint32_t EnableSSL;
    std::uint32_t SendWithSSL;
    char16_t AuthenSMTPassword[kQXadd_SmtpPasswordChars];
};
static_assert(sizeof(QXadd_tSystemInfoRec) == 3000);
static_assert(offsetof(QXadd_tSystemInfoRec, SMTPprefix) == 74);
static_assert(offsetof(QXadd_tSystemInfoRec, Dtt) == 140);
static_assert(offsetof(QXadd_tSystemInfoRec, NameDialprefix) == 764);
static_assert(offsetof(QXadd_tSystemInfoRec, CaptureUnknownCLID) == 1200);
static_assert(offsetof(QXadd_tSystemInfoRec, DefltDNType) == 1204);
static_assert(offsetof(QXadd_tSystemInfoRec, FQDN) == 1206);
static_assert(offsetof(QXadd_tSystemInfoRec, BcastMbox) == 1718);
static_assert(offsetof(QXadd_tSystemInfoRec, PostmasterName) == 1904);
static_assert(offsetof(QXadd_tSystemInfoRec, EnableSSL) == 2928);
static_assert(offsetof(QXadd_tSystemInfoRec, AuthenSMTPassword) == 2936);

// IsLocal of a location record.
inline constexpr std::uint8_t kQXadd_NotLocal = 0;
inline constexpr std::uint8_t kQXadd_Local = 1;
inline constexpr std::uint8_t kQXadd_GrPartner = 2;
// DialPlan bits.
inline constexpr std::uint32_t kQXadd_DialPlanEsn = 1;
inline constexpr std::uint32_t kQXadd_DialPlanCdp = 2;

struct QXadd_tLocationRec {
    std::uint32_t ServerID;
    std::uint32_t LegacySiteID;
    std::uint32_t LegacyLocationID;
    std::uint32_t KTRZLocation;
    std::uint8_t IsLocal;
    std::uint8_t padding1;
    char16_t LocSN[kQXadd_CodeChars];
    std::uint8_t MaxMailboxDigits;
    std::uint8_t padding2[3];
    std::uint32_t DialPlan;
    std::uint8_t MBoxMatchDN;
    std::uint8_t padding3;
    char16_t ESN_AC1[kQXadd_EsnAcChars];
    char16_t ESN_AC2[kQXadd_EsnAcChars];
    char16_t AdrCode[kQXadd_CodeChars];
    std::uint8_t AdrCodeOverlap;
    std::uint8_t AdrCodeType;
    char16_t DialPfx[kQXadd_CodeChars];
    std::uint8_t DialPfxOverlap;
    std::uint8_t DialPfxType;
    std::uint8_t padding4[2];
    std::uint32_t Protocol;
    std::uint16_t SMTPLocIndex;  // 1-based, 0 for none
    std::uint8_t HasSMTPShortcut;
    std::uint8_t padding5;
};
static_assert(sizeof(QXadd_tLocationRec) == 260);
static_assert(offsetof(QXadd_tLocationRec, IsLocal) == 16);
static_assert(offsetof(QXadd_tLocationRec, LocSN) == 18);
static_assert(offsetof(QXadd_tLocationRec, MaxMailboxDigits) == 80);
static_assert(offsetof(QXadd_tLocationRec, DialPlan) == 84);
static_assert(offsetof(QXadd_tLocationRec, ESN_AC1) == 90);
static_assert(offsetof(QXadd_tLocationRec, AdrCode) == 122);
static_assert(offsetof(QXadd_tLocationRec, DialPfx) == 186);
static_assert(offsetof(QXadd_tLocationRec, Protocol) == 252);
static_assert(offsetof(QXadd_tLocationRec, SMTPLocIndex) == 256);
static_assert(offsetof(QXadd_tLocationRec, HasSMTPShortcut) == 258);

struct QXadd_tSMTPRec {
    std::uint16_t LocIndex;  // 1-based location record, 0 for an open entry
    char16_t FQDN[kQXadd_NameChars];
    char16_t SMTP_pfx[kQXadd_CodeChars];
    std::uint8_t Overlap;
    std::uint8_t padding[3];
    std::uint32_t SslPort;
};
static_assert(sizeof(QXadd_tSMTPRec) == 584);
static_assert(offsetof(QXadd_tSMTPRec, SMTP_pfx) == 514);
static_assert(offsetof(QXadd_tSMTPRec, SslPort) == 580);

// Code kinds of the directory's code lists and of AdrCodeType / DialPfxType.
inline constexpr std::uint32_t kQXadd_CodeCdp = 1;
inline constexpr std::uint32_t kQXadd_CodeEsn = 2;
inline constexpr std::uint32_t kQXadd_CodeMbox = 4;
inline constexpr std::uint32_t kQXadd_CodeSmtp = 8;

struct QXadd_tTxRec {
    char16_t AreaCode[kQXadd_CodeChars];
    char16_t DefinedPrefix[kQXadd_CodeChars];
    char16_t DefaultPrefix[kQXadd_CodeChars];
};
static_assert(sizeof(QXadd_tTxRec) == 186);
static_assert(offsetof(QXadd_tTxRec, AreaCode) == 0);
static_assert(offsetof(QXadd_tTxRec, DefinedPrefix) == 62);
static_assert(offsetof(QXadd_tTxRec, DefaultPrefix) == 124);

// Named limit: the ten digit slots of a tree row.
inline constexpr std::size_t kQXadd_TreeDigits = 10;

// One digit slot of a tree row: the row that continues the strings whose next
// digit is this one (0 for none) and the record of the entry that ends here (0
// for none).
struct QXadd_tDecaSlot {
    std::uint32_t NextRow;
    std::uint32_t IndexToRec;
    std::uint8_t OverlapDigits;
    std::uint8_t padding[3];
};
static_assert(sizeof(QXadd_tDecaSlot) == 12);

// A row of a digit tree; row r (1-based) begins at segment byte 16 + (r - 1) * 124.
struct QXadd_tDecaNode {
    std::uint32_t NextFreeRow;  // in a free row, the next free one (0 in the last)
    QXadd_tDecaSlot Digit[kQXadd_TreeDigits];
};
static_assert(sizeof(QXadd_tDecaNode) == 124);
static_assert(offsetof(QXadd_tDecaNode, Digit) == 4);
static_assert(offsetof(QXadd_tDecaNode, Digit) + offsetof(QXadd_tDecaSlot, IndexToRec) == 8);
static_assert(offsetof(QXadd_tDecaNode, Digit) + offsetof(QXadd_tDecaSlot, OverlapDigits) == 12);
static_assert(offsetof(QXadd_tDecaNode, Digit) + 9 * sizeof(QXadd_tDecaSlot) == 4 + 12 * 9);
