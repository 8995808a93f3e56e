// The network configuration readers: servers (NETWSRV), connections
// (NETWSRVCONNECTION), locations (NETWLOCATION), the delivery profile
// (NETWDELIVPROFILE) and the outcalling profile (OUTCALLING), read from the
// directory into plain records that the transfer agent and the conversion
// library read at fixed byte offsets (docs/formats/transfer_net_records.md;
// every offset is pinned below). A reader writes only the fields whose
// attributes the caller lists: callers clear records first. Attribute lists
// are null-ended arrays of UTF-16 names.
//
// Status: 0, 5901 (null argument, failed connection, search or update), 5912
// (no entry; for the single-entry readers also more than one).
//
// Thread-safety: every reader makes its own connection; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

using QXmta_net_tAttrList = const char16_t* const*;

// One server as QXmta_netGetServerList fills it. Each name array has room for its text and an
// ending null. The reserved fields carry their byte offset in their name and hold the later fields
// in place, so they must stay even though no attribute names them.
struct QXmta_net_tServer {
    std::uint32_t customerid;
    std::uint32_t netwsrvid;
    // 31 units take 62 bytes, from offset 8 to 70, where reserved70 follows directly.
    char16_t netwsrvname[31];
    char16_t reserved70[256];
    // reserved70 ends at 70+512 = 582, so two padding bytes come before this field at 584.
    std::uint32_t legacysiteid;
    std::int32_t netwsrvtype;
    // 11 units end at 592+22 = 614; two more padding bytes bring the next field to 616.
    char16_t netwsrvver[11];
    std::int32_t faxsupported;
    std::int32_t netwsrvstatus;
    std::int32_t msgtransfer;
    std::int32_t exchangeremoteuser;
    std::int32_t exchangetextdata;
    std::int32_t qxsenabled;
    // 256 units take 512 bytes, from 640 to exactly 1152.
    char16_t netwsrvfqdn[256];
    std::uint32_t reserved1152;
    std::int32_t netwbdcstsend;
    std::int32_t netwbdcstreceive;
    std::uint32_t sslportnum;
    // Ends at 1168+62 = 1230 and is followed by two padding bytes.
    char16_t smtppsswd[31];
    std::int32_t rcvmsgflag;
    std::uint32_t authfailcount;
};
// The size is also the step between records in a server list: record k starts at 1240*k in the
// caller's array.
static_assert(sizeof(QXmta_net_tServer) == 1240);
// These checks stop the build when a field is added, removed, reordered or resized in a way that
// moves a pinned one. A change to the layout has to be matched by everything that reads the
// records by offset.
static_assert(offsetof(QXmta_net_tServer, netwsrvname) == 8 && offsetof(QXmta_net_tServer, reserved70) == 70);
static_assert(offsetof(QXmta_net_tServer, legacysiteid) == 584 &&
              offsetof(QXmta_net_tServer, netwsrvtype) == 588);
static_assert(offsetof(QXmta_net_tServer, netwsrvver) == 592 &&
              offsetof(QXmta_net_tServer, faxsupported) == 616);
static_assert(offsetof(QXmta_net_tServer, netwsrvstatus) == 620 &&
              offsetof(QXmta_net_tServer, msgtransfer) == 624);
static_assert(offsetof(QXmta_net_tServer, exchangeremoteuser) == 628);
static_assert(offsetof(QXmta_net_tServer, exchangetextdata) == 632 &&
              offsetof(QXmta_net_tServer, qxsenabled) == 636);
static_assert(offsetof(QXmta_net_tServer, netwsrvfqdn) == 640 &&
              offsetof(QXmta_net_tServer, reserved1152) == 1152);
static_assert(offsetof(QXmta_net_tServer, netwbdcstsend) == 1156);
static_assert(offsetof(QXmta_net_tServer, netwbdcstreceive) == 1160);
static_assert(offsetof(QXmta_net_tServer, sslportnum) == 1164 &&
              offsetof(QXmta_net_tServer, smtppsswd) == 1168);
static_assert(offsetof(QXmta_net_tServer, rcvmsgflag) == 1232 &&
              offsetof(QXmta_net_tServer, authfailcount) == 1236);

// One connection between two servers. The reader fills a single record, and leaves it untouched
// unless exactly one entry matches.
struct QXmta_net_tServerConnection {
    std::uint32_t sourcesrvid;
    std::uint32_t destsrvid;
    std::int32_t netwprotocol;
    // From here to offset 264 there are nothing but texts. Each has an even byte length and needs
    // two-byte alignment, so they follow one another with no padding.
    char16_t netwprotocolver[11];
    char16_t connectdn1[31];
    char16_t connectdn2[31];
    char16_t connectdn3[31];
    char16_t initiatingpsswd[11];
    char16_t respondingpsswd[11];
    // The texts end at 242+22 = 264, already a multiple of 4, so this number follows directly.
    std::uint32_t delaybeforectone;
};
static_assert(sizeof(QXmta_net_tServerConnection) == 268);
static_assert(offsetof(QXmta_net_tServerConnection, netwprotocol) == 8);
static_assert(offsetof(QXmta_net_tServerConnection, netwprotocolver) == 12);
static_assert(offsetof(QXmta_net_tServerConnection, connectdn1) == 34);
static_assert(offsetof(QXmta_net_tServerConnection, connectdn2) == 96);
static_assert(offsetof(QXmta_net_tServerConnection, connectdn3) == 158);
static_assert(offsetof(QXmta_net_tServerConnection, initiatingpsswd) == 220);
static_assert(offsetof(QXmta_net_tServerConnection, respondingpsswd) == 242);
static_assert(offsetof(QXmta_net_tServerConnection, delaybeforectone) == 264);

// One location. QXmta_netGetLocationList receives an array of pointers to these, so the records
// need not lie next to one another.
struct QXmta_net_tLocation {
    std::uint32_t netwsrvid;
    // The three texts run from 4 to 66, 128 and 640 without a gap.
    char16_t locationid[31];
    char16_t locationname[31];
    char16_t locationdescr[256];
    std::uint32_t legacylocationid;
    std::uint32_t dialplan;
    // Ends at 648+62 = 710; two padding bytes follow before the number at 712.
    char16_t locationsn[31];
    std::int32_t locationsnrecorded;
    std::int32_t mbxmatchdns;
    char16_t esnac[31];
    char16_t reserved782[31];
    // This field must stay 16 bits wide: it takes 844 to 846 and lets the text behind it start at
    // 846. A wider type would move dialingpfx.
    std::uint16_t maxmbxdigits;
    char16_t dialingpfx[31];
    // Six units, or 12 bytes, fill the record from 908 up to its full 920.
    char16_t reserved908[6];
};
static_assert(sizeof(QXmta_net_tLocation) == 920);
static_assert(offsetof(QXmta_net_tLocation, locationid) == 4 &&
              offsetof(QXmta_net_tLocation, locationname) == 66);
static_assert(offsetof(QXmta_net_tLocation, locationdescr) == 128);
static_assert(offsetof(QXmta_net_tLocation, legacylocationid) == 640 &&
              offsetof(QXmta_net_tLocation, dialplan) == 644);
static_assert(offsetof(QXmta_net_tLocation, locationsn) == 648);
static_assert(offsetof(QXmta_net_tLocation, locationsnrecorded) == 712);
static_assert(offsetof(QXmta_net_tLocation, mbxmatchdns) == 716 &&
              offsetof(QXmta_net_tLocation, esnac) == 720);
static_assert(offsetof(QXmta_net_tLocation, reserved782) == 782);
static_assert(offsetof(QXmta_net_tLocation, maxmbxdigits) == 844 &&
              offsetof(QXmta_net_tLocation, dialingpfx) == 846);
static_assert(offsetof(QXmta_net_tLocation, reserved908) == 908);

// Search conditions for the server readers. A number left at zero or a text left empty adds no
// condition, so a freshly initialised filter matches every server. Call QXmta_netReadyServerFilter
// first and then set the fields that matter.
struct QXmta_net_tServerFilter {
    std::uint32_t tag;
    std::uint32_t customerid;
    // The number of records the caller's array can hold, at most 65535 in this type. It bounds the
    // list reader but not the count. Two padding bytes follow.
    std::uint16_t maximum;
    // A nonzero id asks for exactly that server. Zero makes the readers page through the ids from
    // 1 upwards, each page starting just after the highest id of the one before.
    std::uint32_t netwsrvid;
    // Compared as literal text: characters special to a search filter are escaped, so a star is no
    // wildcard. The host name below is treated the same way.
    char16_t netwsrvname[31];
    std::uint32_t legacysiteid;
    char16_t netwsrvfqdn[256];
};
static_assert(offsetof(QXmta_net_tServerFilter, maximum) == 8 &&
              offsetof(QXmta_net_tServerFilter, netwsrvid) == 12);
static_assert(offsetof(QXmta_net_tServerFilter, netwsrvname) == 16);
static_assert(offsetof(QXmta_net_tServerFilter, legacysiteid) == 80);
static_assert(offsetof(QXmta_net_tServerFilter, netwsrvfqdn) == 84 && sizeof(QXmta_net_tServerFilter) == 596);

// Search conditions for one connection. Source and destination alone may match several entries, in
// which case connectdn1 is needed to pick one.
struct QXmta_net_tConnectionFilter {
    std::uint32_t tag;
    std::uint16_t maximum;
    // Starts at offset 6, straight after the 16-bit maximum, and ends at 6+62 = 68, where the next
    // number needs no padding.
    char16_t connectdn1[31];
    // The initialiser sets this to 2 rather than zero, so a caller that wants another source
    // server must overwrite it.
    std::uint32_t sourcesrvid;
    std::uint32_t destsrvid;
    // Zero adds no condition.
    std::uint32_t netwprotocol;
};
static_assert(offsetof(QXmta_net_tConnectionFilter, connectdn1) == 6);
static_assert(offsetof(QXmta_net_tConnectionFilter, sourcesrvid) == 68);
static_assert(offsetof(QXmta_net_tConnectionFilter, destsrvid) == 72);
static_assert(offsetof(QXmta_net_tConnectionFilter, netwprotocol) == 76);
static_assert(sizeof(QXmta_net_tConnectionFilter) == 80);

// Search conditions for locations. When none is set, the reader asks for every entry that has a
// locationid.
struct QXmta_net_tLocationFilter {
    std::uint32_t tag;
    // Bounds the records filled, not the entries found: with 200 locations and a maximum of 3 the
    // first three are returned, while 201 matching locations fail whatever the maximum is.
    std::uint16_t maximum;
    std::uint32_t netwsrvid;
    // The two texts run from 12 to 74 and from 74 to 136 with no gap.
    char16_t locationid[31];
    char16_t locationname[31];
};
static_assert(offsetof(QXmta_net_tLocationFilter, netwsrvid) == 8);
static_assert(offsetof(QXmta_net_tLocationFilter, locationid) == 12);
static_assert(offsetof(QXmta_net_tLocationFilter, locationname) == 74);
static_assert(sizeof(QXmta_net_tLocationFilter) == 136);

// The two 16-bit numbers between the texts sit at 66 and 68, so the second text starts at 70 and
// the structure ends at 70+62 = 132 without padding.
struct QXmta_net_tCodeFilter {
    std::uint32_t tag;
    char16_t location[31];
    // The initialiser sets all 16 bits, 65535.
    std::uint16_t kinds;
    std::uint16_t maximum;
    char16_t code[31];
};
static_assert(offsetof(QXmta_net_tCodeFilter, kinds) == 66 && offsetof(QXmta_net_tCodeFilter, maximum) == 68);
static_assert(offsetof(QXmta_net_tCodeFilter, code) == 70 && sizeof(QXmta_net_tCodeFilter) == 132);

// General delivery settings of the profile the caller names by id. The reserved numbers at 0, 8
// and 16 keep the enable flags at their offsets.
struct QXmta_net_tGeneralDelivery {
    std::uint32_t reserved0;
    std::int32_t enoutenabled;
    std::uint32_t reserved8;
    std::int32_t amisoutenabled;
    std::uint32_t reserved16;
    std::int32_t smtpoutenabled;
    std::int32_t smtpinenabled;
    // Together with localprimeloc this is what QXmta_netGetLocalPrime returns, without the need
    // for a whole record.
    std::uint32_t localserverid;
    char16_t localprimeloc[31];
    // Bytes rather than units or numbers: localprimeloc ends at 94, and 18 bytes lead to enablessl
    // at 112.
    unsigned char reserved94[18];
    std::int32_t enablessl;
    std::int32_t sendwithssl;
    std::int32_t smtpsslrequired;
    std::int32_t unauthenticated;
    std::int32_t challengeresponse;
    std::int32_t authenuseridpsswd;
    char16_t authensmtpsswd[31];
    std::int32_t usrenabledt;
    std::int32_t usrenableopenamis;
    std::int32_t usrenableintntwk;
    std::int32_t usrenablesdladdr;
    std::int32_t usrenablebdcstaddr;
    std::int32_t usrrestrictrecipients;
    // A 16-bit number at 224 with two padding bytes behind it, as a 32-bit flag follows at 228.
    std::uint16_t usrmaxrecipients;
    std::int32_t serverenablesdladdr;
    std::int32_t serverenablebdcstaddr;
    std::int32_t serverrestrictrecipients;
    // This and the next field share the four bytes from 240 to 244, so neither can be widened
    // alone.
    std::uint16_t servermaxrecipients;
    std::uint16_t serverdisablethres;
    std::int32_t maxsrvthresaction;
    std::int32_t maxuserthresaction;
    std::uint32_t delaybeforectone;
    // One character and its ending null, four bytes in all, from 256 to 260.
    char16_t pausecharacter[2];
    std::uint32_t pausecharacterdelay;
    std::uint32_t nonpausecharacterdelay;
};
static_assert(offsetof(QXmta_net_tGeneralDelivery, enoutenabled) == 4);
static_assert(offsetof(QXmta_net_tGeneralDelivery, amisoutenabled) == 12);
static_assert(offsetof(QXmta_net_tGeneralDelivery, smtpoutenabled) == 20);
static_assert(offsetof(QXmta_net_tGeneralDelivery, localserverid) == 28);
static_assert(offsetof(QXmta_net_tGeneralDelivery, localprimeloc) == 32);
static_assert(offsetof(QXmta_net_tGeneralDelivery, reserved94) == 94);
static_assert(offsetof(QXmta_net_tGeneralDelivery, enablessl) == 112);
static_assert(offsetof(QXmta_net_tGeneralDelivery, authenuseridpsswd) == 132);
static_assert(offsetof(QXmta_net_tGeneralDelivery, authensmtpsswd) == 136);
static_assert(offsetof(QXmta_net_tGeneralDelivery, usrenabledt) == 200);
static_assert(offsetof(QXmta_net_tGeneralDelivery, usrrestrictrecipients) == 220);
static_assert(offsetof(QXmta_net_tGeneralDelivery, usrmaxrecipients) == 224);
static_assert(offsetof(QXmta_net_tGeneralDelivery, serverenablesdladdr) == 228);
static_assert(offsetof(QXmta_net_tGeneralDelivery, servermaxrecipients) == 240);
static_assert(offsetof(QXmta_net_tGeneralDelivery, serverdisablethres) == 242);
static_assert(offsetof(QXmta_net_tGeneralDelivery, maxsrvthresaction) == 244);
static_assert(offsetof(QXmta_net_tGeneralDelivery, delaybeforectone) == 252);
static_assert(offsetof(QXmta_net_tGeneralDelivery, pausecharacter) == 256);
static_assert(offsetof(QXmta_net_tGeneralDelivery, pausecharacterdelay) == 260);
static_assert(offsetof(QXmta_net_tGeneralDelivery, nonpausecharacterdelay) == 264);
static_assert(sizeof(QXmta_net_tGeneralDelivery) == 268);

// SMTP settings of delivery profile 1. The proxy name runs from 4 to 516, and the prefix ends at
// 578, two bytes before the retry limit.
struct QXmta_net_tSMTPConfig {
    std::uint32_t reserved0;
    char16_t smtpproxyname[256];
    char16_t smtppfx[31];
    std::uint32_t smtpretrylimit;
    std::uint32_t smtpretryintvl;
    std::uint32_t smtpwakeupintvl;
    std::uint32_t smtpmaxtransfertime;
};
static_assert(offsetof(QXmta_net_tSMTPConfig, smtppfx) == 516);
static_assert(offsetof(QXmta_net_tSMTPConfig, smtpretrylimit) == 580);
static_assert(offsetof(QXmta_net_tSMTPConfig, smtpmaxtransfertime) == 592 &&
              sizeof(QXmta_net_tSMTPConfig) == 596);

struct QXmta_net_tENConfig {
    std::uint32_t reserved0;
    std::uint32_t eneconomystarttime;
    std::uint32_t eneconomystoptime;
    std::uint32_t eneconomystaletime;
    std::uint32_t enstandardholdtime;
    std::uint32_t enstandardstaletime;
    std::uint32_t enurgentholdtime;
    std::uint32_t enurgentstaletime;
    // The two 16-bit fields in this record, at 32 and 44, are each followed by two padding bytes.
    // A reader by offset must take two bytes there, not four.
    std::uint16_t enbatchthreshold;
    std::uint32_t enmaxtransfertime;
    std::uint32_t enwakeupintvl;
    std::uint16_t enretriesbeforeerr;
    std::uint32_t enerrduration;
};
static_assert(offsetof(QXmta_net_tENConfig, enbatchthreshold) == 32);
static_assert(offsetof(QXmta_net_tENConfig, enmaxtransfertime) == 36);
static_assert(offsetof(QXmta_net_tENConfig, enretriesbeforeerr) == 44);
static_assert(offsetof(QXmta_net_tENConfig, enerrduration) == 48 && sizeof(QXmta_net_tENConfig) == 52);

// AMIS settings of delivery profile 1. The two texts take 4 to 128, and from there on each number
// starts at a multiple of 4, the 16-bit ones with two padding bytes behind them.
struct QXmta_net_tAMISConfig {
    std::uint32_t reserved0;
    char16_t amispfx[31];
    char16_t amissan[31];
    std::uint32_t amiseconomystarttime;
    std::uint32_t amiseconomystoptime;
    std::uint32_t amiseconomystaletime;
    std::uint32_t amisopeneconomystarttime;
    std::uint32_t amisopeneconomystoptime;
    std::uint32_t amisopeneconomystaletime;
    std::uint32_t amisstandardholdtime;
    std::uint32_t amisstandardstaletime;
    std::uint32_t amisurgentholdtime;
    std::uint32_t amisurgentstaletime;
    std::uint16_t amisbatchthres;
    std::uint32_t amismaxtransfertime;
    std::uint16_t amismaxsessionmsgs;
    std::uint32_t amisstartbusday;
    std::uint32_t amisstopbusday;
    std::uint32_t amisstartnonbusday;
    std::uint32_t amisstopnonbusday;
    // The directory has one attribute per day. With Sunday as 0, amiswed goes to element 3, at
    // byte 196+3*4 = 208.
    std::int32_t amisweek[7];  // amissun .. amissat
    std::uint32_t amiswakeupintvl;
    std::uint16_t amisretriesbeforeerr;
    std::uint32_t amiserrduration;
    std::uint32_t amishumanerrduration;
};
static_assert(offsetof(QXmta_net_tAMISConfig, amissan) == 66);
static_assert(offsetof(QXmta_net_tAMISConfig, amiseconomystarttime) == 128);
static_assert(offsetof(QXmta_net_tAMISConfig, amisurgentstaletime) == 164);
static_assert(offsetof(QXmta_net_tAMISConfig, amisbatchthres) == 168);
static_assert(offsetof(QXmta_net_tAMISConfig, amismaxtransfertime) == 172);
static_assert(offsetof(QXmta_net_tAMISConfig, amismaxsessionmsgs) == 176);
static_assert(offsetof(QXmta_net_tAMISConfig, amisstartbusday) == 180);
static_assert(offsetof(QXmta_net_tAMISConfig, amisstopnonbusday) == 192);
static_assert(offsetof(QXmta_net_tAMISConfig, amisweek) == 196);
static_assert(offsetof(QXmta_net_tAMISConfig, amiswakeupintvl) == 224);
static_assert(offsetof(QXmta_net_tAMISConfig, amisretriesbeforeerr) == 228);
static_assert(offsetof(QXmta_net_tAMISConfig, amiserrduration) == 232);
static_assert(offsetof(QXmta_net_tAMISConfig, amishumanerrduration) == 236 &&
              sizeof(QXmta_net_tAMISConfig) == 240);

// Fax settings from the outcalling entry. Each retry interval and its limit take eight bytes,
// padding included, so the four limits lie at 8, 16, 24 and 32.
struct QXmta_net_tFaxConfig {
    std::uint32_t reserved0;
    std::uint32_t dtfbusyretryintvl;
    std::uint16_t dtfbusyretrylimit;
    std::uint32_t dtfnoanswerretryintvl;
    std::uint16_t dtfnoanswerretrylimit;
    std::uint32_t dtfanswerretryintvl;
    std::uint16_t dtfanswerretrylimit;
    std::uint32_t dtftxerrorretryintvl;
    std::uint16_t dtftxerrorretrylimit;
    std::uint32_t dtfbusdaystarttime;
    std::uint32_t dtfbusdaystoptime;
    std::uint32_t dtfnonbusdaystarttime;
    std::uint32_t dtfnonbusdaystoptime;
    // Sunday is element 0 and Saturday element 6, at byte 52+6*4 = 76.
    std::int32_t dtfweek[7];  // dtfsun .. dtfsat
    std::uint32_t dtfeconomystarttime;
    std::uint32_t dtfeconomystoptime;
    std::uint32_t dtfstaletime;
    std::uint16_t dtfrecipientthreshold;
    std::uint32_t dtfwakeupintvl;
    std::uint32_t dtfmaxtransfertime;
};
static_assert(offsetof(QXmta_net_tFaxConfig, dtfbusyretrylimit) == 8);
static_assert(offsetof(QXmta_net_tFaxConfig, dtftxerrorretrylimit) == 32);
static_assert(offsetof(QXmta_net_tFaxConfig, dtfbusdaystarttime) == 36);
static_assert(offsetof(QXmta_net_tFaxConfig, dtfweek) == 52);
static_assert(offsetof(QXmta_net_tFaxConfig, dtfeconomystarttime) == 80);
static_assert(offsetof(QXmta_net_tFaxConfig, dtfrecipientthreshold) == 92);
static_assert(offsetof(QXmta_net_tFaxConfig, dtfmaxtransfertime) == 100 &&
              sizeof(QXmta_net_tFaxConfig) == 104);

// DTT settings from the same outcalling entry as the fax records. The two play fields come first,
// so the three retry limits lie at 16, 24 and 32. The day flags again start at 52.
struct QXmta_net_tDTTConfig {
    std::uint32_t reserved0;
    std::int32_t playcount;
    std::int32_t confirmplay;
    std::uint32_t dttbusyretryintvl;
    std::uint16_t dttbusyretrylimit;
    std::uint32_t dttnoanswerretryintvl;
    std::uint16_t dttnoanswerretrylimit;
    std::uint32_t dttanswerretryintvl;
    std::uint16_t dttanswerretrylimit;
    std::uint32_t dttbusdaystarttime;
    std::uint32_t dttbusdaystoptime;
    std::uint32_t dttnonbusdaystarttime;
    std::uint32_t dttnonbusdaystoptime;
    std::int32_t dttweek[7];  // dttsun .. dttsat
    std::uint32_t dtteconomystarttime;
    std::uint32_t dtteconomystoptime;
    std::uint32_t dttstaletime;
    std::uint32_t dttwakeupintvl;
    std::uint32_t dttmaxtransfertime;
};
static_assert(offsetof(QXmta_net_tDTTConfig, dttbusyretrylimit) == 16);
static_assert(offsetof(QXmta_net_tDTTConfig, dttanswerretrylimit) == 32);
static_assert(offsetof(QXmta_net_tDTTConfig, dttweek) == 52);
static_assert(offsetof(QXmta_net_tDTTConfig, dttmaxtransfertime) == 96 &&
              sizeof(QXmta_net_tDTTConfig) == 100);

// Fax print settings, also from the outcalling entry. The four pairs of interval and limit have
// the same offsets as in the fax record, but no day flags follow them.
struct QXmta_net_tFaxPrintConfig {
    std::uint32_t reserved0;
    std::uint32_t fpbusyretryintvl;
    std::uint16_t fpbusyretrylimit;
    std::uint32_t fpnoanswerretryintvl;
    std::uint16_t fpnoanswerretrylimit;
    std::uint32_t fpanswerretryintvl;
    std::uint16_t fpanswerretrylimit;
    std::uint32_t fptxerrretryintvl;
    std::uint16_t fptxerrretrylimit;
    std::uint32_t fpstaletime;
    std::uint32_t fpwakeupintvl;
    std::uint32_t fpmaxtransfertime;
};
static_assert(offsetof(QXmta_net_tFaxPrintConfig, fptxerrretrylimit) == 32);
static_assert(offsetof(QXmta_net_tFaxPrintConfig, fpmaxtransfertime) == 44 &&
              sizeof(QXmta_net_tFaxPrintConfig) == 48);

extern "C" {
// Counts by paging through the matching servers, so the total may exceed one page and is not cut
// at the filter's maximum. Both pointers must be non-null.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetServerCount(const QXmta_net_tServerFilter* filter,
                                                   std::uint32_t* count);
// The array must have room for the filter's maximum. Fewer matches still return 0 and leave the
// remaining records alone. With an exact netwsrvid and a larger maximum, the one server is copied
// into every record.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetServerList(const QXmta_net_tServerFilter* filter,
                                                  QXmta_net_tAttrList attributes, QXmta_net_tServer* servers);
// Fills one record despite the name, whatever the filter's maximum says. No match and several
// matches both give 5912. An attribute list with no names is refused with 5901.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetServerConnectionList(const QXmta_net_tConnectionFilter* filter,
                                                            QXmta_net_tAttrList attributes,
                                                            QXmta_net_tServerConnection* connection);
// Counter 1: the networked servers (customer 1); 2: the open SMTP prefixes.
QXMTA_EXPORT QXmta_tStatus QXmta_netNetworkCount(std::uint32_t counter, std::uint32_t* count);
// The array needs as many valid pointers as the filter's maximum. Locations are read in one
// search, so more than 200 matches give 5901 and not a partial list.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetLocationList(const QXmta_net_tLocationFilter* filter,
                                                    QXmta_net_tAttrList attributes,
                                                    QXmta_net_tLocation* const* locations);
// The writers change the entry "netwsrvid=SERVER" (the directory names a
// server by its id alone; "customer_id" is not part of the name).
// "values": for each attribute its values, each group ended by "%EndAttrib%"
// or, for the last, by the terminating null.
QXMTA_EXPORT QXmta_tStatus QXmta_netSetServer(std::uint32_t customer_id, std::uint32_t server_id,
                                              QXmta_net_tAttrList attributes, const char16_t* const* values);
// Writes the one attribute netwsrvstatus, with the number as decimal text.
QXMTA_EXPORT QXmta_tStatus QXmta_netSetServerStatus(std::uint32_t customer_id, std::uint32_t server_id,
                                                    std::uint32_t status);
// Sets the numbers to zero, maximum to 1 and tag to 99. A text is cleared by its first unit alone,
// so the rest keeps old bytes and two filters cannot be compared as memory.
QXMTA_EXPORT void QXmta_netReadyServerFilter(QXmta_net_tServerFilter* filter);
// Like the server initialiser, but with sourcesrvid set to 2.
QXMTA_EXPORT void QXmta_netReadyServerConnectionFilter(QXmta_net_tConnectionFilter* filter);
QXMTA_EXPORT void QXmta_netReadyLocationFilter(QXmta_net_tLocationFilter* filter);
QXMTA_EXPORT void QXmta_netReadyCodeFilter(QXmta_net_tCodeFilter* filter);

// Takes the profile id from the caller, while the other profile readers look for entry 1. A
// missing profile gives 5901 here, where those give 5912.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetGeneralConfig(std::uint32_t profile_id, QXmta_net_tAttrList attributes,
                                                     QXmta_net_tGeneralDelivery* general);
// This reader and the EN and AMIS readers below each need exactly one profile with id 1: none or
// two give 5912.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetSMTPConfig(QXmta_net_tAttrList attributes,
                                                  QXmta_net_tSMTPConfig* smtp);
QXMTA_EXPORT QXmta_tStatus QXmta_netGetENConfig(QXmta_net_tAttrList attributes, QXmta_net_tENConfig* en);
QXMTA_EXPORT QXmta_tStatus QXmta_netGetAMISConfig(QXmta_net_tAttrList attributes,
                                                  QXmta_net_tAMISConfig* amis);
// The fax, DTT and fax print readers all search for outcalling entry 1 and also need it to exist
// exactly once.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetFaxConfig(QXmta_net_tAttrList attributes, QXmta_net_tFaxConfig* fax);
QXMTA_EXPORT QXmta_tStatus QXmta_netGetDTTConfig(QXmta_net_tAttrList attributes, QXmta_net_tDTTConfig* dtt);
QXMTA_EXPORT QXmta_tStatus QXmta_netGetFaxPrintConfig(QXmta_net_tAttrList attributes,
                                                      QXmta_net_tFaxPrintConfig* print);
// Returns the local server's id and its prime location from profile 1. The buffer's length is not
// passed, so it needs the 31 units of localprimeloc.
QXMTA_EXPORT QXmta_tStatus QXmta_netGetLocalPrime(std::uint32_t* local_server_id, char16_t* prime_location);
}
