// KWtl_CDb: the provider's configuration, read once from the site directory
// during enumeration (a chain of searches from the switch provider down to the
// channels of every T1/E1 link) into in-memory tables, then served by getters
// that never touch the directory again. The last link is always the control
// link: one channel, no voice, the SMDI and message-waiting line.
//
// Thread-safety: InitDb and UninitDb run during enumeration and shutdown,
// which the telephony service never overlaps with other calls; afterwards any
// thread reads the tables without a lock. Ownership: KWtl_CDb owns the tables;
// the records that the getters copy out are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win_types.h"

// Field sizes. DO NOT CHANGE: the link and SMDI layers read these records.
inline constexpr std::size_t kKWtl_TransportDataBytes = 160;
inline constexpr std::size_t kKWtl_TransportDataReadBytes = 255;  // the longest value read
inline constexpr std::size_t kKWtl_HwDataBytes = 16;
inline constexpr std::size_t kKWtl_DnChars = 34;    // group and agent numbers, terminator included
inline constexpr std::size_t kKWtl_CodeChars = 32;  // login and logout codes, terminator included
inline constexpr WORD kKWtl_CtrlLinkId = 0xFFFF;
inline constexpr DWORD kKWtl_NoSmdi = 0xFFFFFFFF;
inline constexpr DWORD kKWtl_NoDevice = 0xFFFFFFFF;
inline constexpr DWORD kKWtl_NoLinkNumber = 0xFFFFFFFF;

// Search values of the chain.
inline constexpr DWORD kKWtl_SwitchConnectType = 3;
inline constexpr DWORD kKWtl_SmdiTransportType = 2;
inline constexpr DWORD kKWtl_SearchScopeSubtree = 2;

struct KWtl_SmdiTransport {
    WORD resourceId;
    DWORD transportId;
    DWORD devId;
    BYTE transportData[kKWtl_TransportDataBytes];
    BYTE hwData[kKWtl_HwDataBytes];
};

struct KWtl_LinkInfo {
    DWORD customerId;
    DWORD linkId;  // the directory link id, 16 bits in a word
    DWORD tspId;
    DWORD nodeId;
    DWORD reserved;
    DWORD transportId;
    WORD lineInterfaceType;
    WORD frameFormat;
    WORD codingFormat;
    WORD cableLen;
    WORD debounceValue;
    WORD hookFlashTime;
};

// A number or code longer than its field is read as none (and warned), never cut.
struct KWtl_T1Channel {
    WORD linkId;  // kKWtl_CtrlLinkId in the control link's channel
    WORD channelId;
    DWORD devId;
    char16_t groupDn[kKWtl_DnChars];
    char16_t agentDn[kKWtl_DnChars];
    WORD msgDesk;
    WORD termNum;
    char16_t loginCode[kKWtl_CodeChars];
    char16_t logoutCode[kKWtl_CodeChars];
    WORD intDnLen;
};

struct KWtl_T1Link {
    WORD linkId;  // kKWtl_CtrlLinkId for the control link
    BYTE ctrlLink;
    DWORD devId;
    DWORD numChannels;
    KWtl_T1Channel* channels;  // owned by KWtl_CDb; null when the link has none
    KWtl_LinkInfo info;
};

class KWtl_CDb {
  public:
    // Reads everything through a client of the factory (dir_client.h).
    // Returns 0, or the return code of the step that failed (logged), with
    // the tables empty.
    static DWORD InitDb();
    // Frees the tables and clears every count and id. Returns 0.
    static DWORD UninitDb();

    static DWORD GetNumSmdi();
    // The links, the control link included.
    static DWORD GetNumLinks();
    // Link numbers run from 1 to GetNumLinks(); channel numbers from 1 to the
    // link's GetNumChannels(). REQUIRES (every getter below that takes them):
    // the numbers are in range, unless its comment says otherwise.
    static DWORD GetNumChannels(DWORD link);
    static bool CtrlLink(DWORD link);
    // The index of the first SMDI transport whose transport id is the link's,
    // or kKWtl_NoSmdi.
    static DWORD GetAssociatedSmdi(DWORD link);
    // OUT: the transport's device id, its 160 bytes of data and 16 of hardware
    // data ("data" and "hw" may be null). Returns 0. REQUIRES: index < GetNumSmdi().
    static DWORD GetSmdiInfo(DWORD index, DWORD* dev_id, BYTE* data, BYTE* hw);
    static DWORD GetTrunkLinkDeviceId(DWORD link);
    // kKWtl_NoDevice when the link has no channel table.
    static DWORD GetTrunkLineDeviceId(DWORD link, DWORD channel);
    // Returns 2 (and leaves *out alone) when the link has no channel table, else 0.
    static DWORD GetChannelInfo(DWORD link, DWORD channel, KWtl_T1Channel* out);
    static DWORD GetLinkInfo(DWORD link, KWtl_LinkInfo* out);
    // True and *link_id of the first link whose device id is "dev_id".
    static bool GetLinkId(DWORD dev_id, DWORD* link_id);
    // The link number of the first link with directory link id "link_id", or kKWtl_NoLinkNumber.
    static DWORD GetLinkNumber(DWORD link_id);

    // The ids read (tests and diagnostics).
    static DWORD GetProviderId();
    static DWORD GetTspId();
};
