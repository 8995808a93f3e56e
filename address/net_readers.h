// The network configuration readers: plain records filled from the directory's
// network objects through the directory client, one client per call. The
// loader of the addressing data and the SMTP host lookup call the profile and
// server readers; the location, code, dialing translation and count readers are
// exported as well.
//
// Conventions: a text field of N characters holds N + 1 units (NUL included);
// each field is named after the directory attribute that fills it; fields
// stand in the directory's order. Attribute-driven readers store only the
// attributes the caller names; an attribute absent from the entry leaves its
// field as the caller left it. After a failure the caller's records keep what
// was read before it; nothing is freed or cleared. Passwords read into records
// are never traced or reported.
//
// Paging: the location and translation walks read 200 entries a page in key
// order and start the next page at the last key ("(key>=K )"); an entry that
// repeats at a page boundary is taken once, in every reader and count alike,
// and a page that does not advance ends the walk with a report and 55501.
//
// Thread-safety: every reader may run on any thread; each makes its own client.
// Ownership: the caller owns every record and array, except the code array of
// QXadd_netGetCodeList, which the caller frees with free().
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_status.h"

// Named limits.
inline constexpr std::uint32_t kQXadd_NetPageEntries = 200;
inline constexpr std::uint32_t kQXadd_NetNoLimit = 4294967295u;
inline constexpr std::uint32_t kQXadd_NetFilterTag = 99;

// Code kinds. DO NOT RENUMBER.
inline constexpr std::uint32_t QXadd_kNetCDP = 1;
inline constexpr std::uint32_t QXadd_kNetESN = 2;
inline constexpr std::uint32_t QXadd_kNetMailboxPrefix = 4;
inline constexpr std::uint32_t QXadd_kNetSMTP = 8;

struct QXadd_net_tGeneralDelivery {
    std::int32_t enoutenabled, amisoutenabled, smtpoutenabled, smtpinenabled;
    std::uint32_t localserverid;
    char16_t localprimeloc[31];
    std::uint32_t grserverid;
    std::int32_t enablessl, sendwithssl, unauthenticated, challengeresponse, authenuseridpsswd;
    char16_t authensmtpsswd[31];
    std::int32_t usrenabledt, usrenableopenamis, usrenableintntwk, usrenablesdladdr, usrenablebdcstaddr,
        usrrestrictrecipients;
    std::uint16_t usrmaxrecipients;
    std::int32_t serverenablesdladdr, serverenablebdcstaddr, serverrestrictrecipients;
    std::uint16_t servermaxrecipients;
    std::uint16_t serverdisablethres;
    std::int32_t maxsrvthresaction, maxuserthresaction;
    std::uint32_t delaybeforectone;
    char16_t pausecharacter[2];
    std::uint32_t pausecharacterdelay, nonpausecharacterdelay;
};

struct QXadd_net_tAMISConfig {
    char16_t amispfx[31];
    char16_t amissan[31];
    std::uint32_t amiseconomystarttime, amiseconomystoptime, amiseconomystaletime, amisopeneconomystarttime,
        amisopeneconomystoptime, amisopeneconomystaletime, amisstandardholdtime, amisstandardstaletime,
        amisurgentholdtime, amisurgentstaletime;
    std::uint16_t amisbatchthres;
    std::uint32_t amismaxtransfertime;
    std::uint16_t amismaxsessionmsgs;
    std::uint32_t amisstartbusday, amisstopbusday, amisstartnonbusday, amisstopnonbusday;
    std::int32_t week[7];  // from Sunday: amissun, amismon, ... amissat
    std::uint32_t amiswakeupintvl;
    std::uint16_t amisretriesbeforeerr;
    std::uint32_t amiserrduration, amishumanerrduration;
};

struct QXadd_net_tSMTPConfig {
    char16_t smtpproxyname[256];
    char16_t smtppfx[31];
    char16_t postmastername[256];
    std::uint32_t smtpretrylimit, smtpretryintvl, smtpwakeupintvl, smtpmaxtransfertime;
};

struct QXadd_net_tPrefixes {
    char16_t dttpfx1[31], dttdialcode1[31], dttpfx2[31], dttdialcode2[31], dttpfx3[31], dttdialcode3[31],
        dttpfx4[31], dttdialcode4[31], dttpfx5[31], dttdialcode5[31];
};

// The dialing defaults of object class DIALTRANDEFAULTS (the directory's name of the class).
struct QXadd_net_tDialingDefaults {
    char16_t localpfx[31], longdistancepfx[31], intnlpfx[31], esnpfx[31], countrycode[31], localareacode[31];
    std::int32_t captureclid;
    std::int32_t unknowndntype;
};

struct QXadd_net_tBDLInfo {
    char16_t bdcstmbxnum[31], grbdcstmbxnum[31], ntwkbdcstpfx[31];
};

struct QXadd_net_tServer {
    std::uint32_t customerid;
    std::uint32_t netwsrvid;
    char16_t netwsrvname[31];
    char16_t netwsrvdescr[256];
    std::uint32_t legacysiteid;
    std::int32_t netwsrvtype;
    char16_t netwsrvver[11];
    std::int32_t faxsupported, netwsrvstatus, msgtransfer, exchangeremoteuser, exchangetextdata, qxsenabled;
    char16_t netwsrvfqdn[256];
    std::int32_t netwbdcstsend, netwbdcstreceive;
    std::uint32_t sslportnum;
    char16_t smtppsswd[31];
    std::int32_t rcvmsgflag;
    std::uint32_t authfailcount;
};

struct QXadd_net_tServerFilter {
    std::uint32_t tag;
    std::uint32_t customerid;
    std::uint32_t maximum;
    std::uint32_t netwsrvid;
    std::uint32_t legacysiteid;
    char16_t netwsrvfqdn[256];
};

struct QXadd_net_tServerConnection {
    std::uint32_t sourcesrvid;
    std::uint32_t destsrvid;
    std::int32_t netwprotocol;
    char16_t netwprotocolver[11];
    char16_t connectdn1[31], connectdn2[31], connectdn3[31];
    char16_t initiatingpsswd[11];
    char16_t respondingpsswd[11];
    std::uint32_t delaybeforectone;
};

struct QXadd_net_tConnectionFilter {
    std::uint32_t tag;
    std::uint32_t maximum;
    char16_t connectdn1[31];
    std::uint32_t sourcesrvid, destsrvid, netwprotocol;
};

struct QXadd_net_tLocationInfo {
    std::uint32_t netwsrvid;
    char16_t locationid[31];
    char16_t locationname[31];
    char16_t locationdescr[256];
    std::uint32_t legacylocationid;
    std::uint32_t dialplan;
    char16_t locationsn[31];
    std::int32_t locationsnrecorded;
    std::int32_t mbxmatchdns;
    char16_t esnac[31];
    std::uint16_t maxmbxdigits;
    char16_t dialingpfx[31];
};

struct QXadd_net_tLocationFilter {
    std::uint32_t tag;
    std::uint32_t maximum;
    std::uint32_t netwsrvid;
    char16_t locationid[31];
    char16_t locationname[31];
};

struct QXadd_net_tCode {
    char16_t locationid[31];
    char16_t code[31];
    std::uint32_t kind;
    std::uint16_t overlap;
};

struct QXadd_net_tCodeFilter {
    std::uint32_t tag;
    char16_t locationid[31];
    std::uint16_t kinds;
    std::uint32_t maximum;
    char16_t code[31];
};

struct QXadd_net_tAreaCode {
    char16_t areacode[31], definedprefix[31], defaultprefix[31];
};

struct QXadd_net_tExchangeCode {
    char16_t exchangecode[31];
};

struct QXadd_net_tExchangeFilter {
    std::uint32_t tag;
    std::uint32_t customerid;
    std::uint32_t maximum;
    std::uint32_t count_only;
    char16_t areacode[31];
};

struct QXadd_net_tSMTPServer {
    std::uint32_t netwdelivprofid;
    char16_t opensmtppfx[31];
    char16_t opensmtpfqdn[256];
};

struct QXadd_net_tSMTPFilter {
    std::uint32_t tag;
    std::uint32_t netwdelivprofid;
    std::uint32_t maximum;
    std::uint32_t count_only;
    char16_t opensmtppfx[31];
};

struct QXadd_net_tAddressingInfo {
    std::uint32_t locations, location_id_chars;
    std::uint32_t esn_codes, esn_code_chars;
    std::uint32_t cdp_codes, cdp_code_chars;
    std::uint32_t mailbox_prefixes, mailbox_prefix_chars;
    std::uint32_t smtp_codes, smtp_code_chars;
    std::uint32_t open_smtp_prefixes, open_smtp_prefix_chars;
    std::uint32_t translations, area_code_chars;
    std::uint32_t exchange_codes, exchange_code_chars;
};

void InitServerFilter(QXadd_net_tServerFilter* filter);
void InitConnectionFilter(QXadd_net_tConnectionFilter* filter);
void InitLocationFilter(QXadd_net_tLocationFilter* filter);
void InitCodeFilter(QXadd_net_tCodeFilter* filter);
void InitExchangeFilter(QXadd_net_tExchangeFilter* filter);  // keeps count_only
void InitSMTPFilter(QXadd_net_tSMTPFilter* filter);          // keeps count_only

// Profile readers: the first entry of the profile "id". 55503 null argument,
// 55520 no entry, 55501 a failed connect or search (reported).
QXadd_tStatus QXadd_netGetGeneralConfig(std::uint32_t id, const char16_t* const* attrs,
                                        QXadd_net_tGeneralDelivery* record);
QXadd_tStatus QXadd_netGetAMISConfig(std::uint32_t id, const char16_t* const* attrs,
                                     QXadd_net_tAMISConfig* record);
QXadd_tStatus QXadd_netGetSMTPConfig(std::uint32_t id, const char16_t* const* attrs,
                                     QXadd_net_tSMTPConfig* record);
QXadd_tStatus QXadd_netGetPrefixes(std::uint32_t id, QXadd_net_tPrefixes* record);
QXadd_tStatus QXadd_net_GetDialingDefaults(std::uint32_t id, QXadd_net_tDialingDefaults* record);
// Exactly one entry, else 55501 after a report.
QXadd_tStatus QXadd_netGetBDLInfo(std::uint32_t id, QXadd_net_tBDLInfo* record);
// "prime" holds 31 units.
QXadd_tStatus QXadd_netGetLocalPrime(std::uint32_t id, std::uint32_t* server, char16_t* prime);
// At most filter->maximum records into "records". OUT *count.
QXadd_tStatus QXadd_netGetServerList(const QXadd_net_tServerFilter* filter, const char16_t* const* attrs,
                                     std::uint16_t* count, QXadd_net_tServer* records);
QXadd_tStatus QXadd_netGetServerConnectionList(const QXadd_net_tConnectionFilter* filter,
                                               std::uint16_t* count, QXadd_net_tServerConnection* records);

// The name-dialing prefix of customer profile "id" ("prefix" holds 31 units):
// exactly one entry, else 55501 after a report.
QXadd_tStatus LDAPSearchNameSearchPfx(std::uint32_t id, char16_t* prefix);

// Internal counts.
QXadd_tStatus QXadd_netGetAllLocCount(std::uint16_t* count);
QXadd_tStatus QXadd_netGetOpenSMTPCount(std::uint32_t id, std::uint32_t* chars, std::uint32_t* count);
QXadd_tStatus QXadd_netGetIntegratedCount(std::uint32_t id, QXadd_net_tAddressingInfo* info);
QXadd_tStatus QXadd_netGetDialTransCount(std::uint32_t customer, QXadd_net_tAddressingInfo* info);

// Exported readers.
QXADD_EXPORT QXadd_tStatus QXadd_netAddressingInfo(std::uint32_t id, QXadd_net_tAddressingInfo* info);
QXADD_EXPORT QXadd_tStatus QXadd_netGetFilterLocCount(const QXadd_net_tLocationFilter* filter,
                                                      std::uint16_t* count);
QXADD_EXPORT QXadd_tStatus QXadd_netGetLocationList(const QXadd_net_tLocationFilter* filter,
                                                    const char16_t* const* attrs, std::uint16_t* count,
                                                    QXadd_net_tLocationInfo* records);
// OUT *codes: an array from malloc (null when none), freed by the caller with free().
QXADD_EXPORT QXadd_tStatus QXadd_netGetCodeList(const QXadd_net_tCodeFilter* filter, std::uint16_t* count,
                                                QXadd_net_tCode** codes);
// At most "capacity" records: more entries stop with the 55558 warning and
// the records read so far.
QXADD_EXPORT QXadd_tStatus QXadd_netGetAreaCodeList(std::uint32_t customer, std::uint16_t* count,
                                                    QXadd_net_tAreaCode* records, std::uint16_t capacity);
QXADD_EXPORT QXadd_tStatus QXadd_netGetExchangeList(const QXadd_net_tExchangeFilter* filter,
                                                    std::uint16_t* count, QXadd_net_tExchangeCode* records);
QXADD_EXPORT QXadd_tStatus QXadd_netGetSMTPList(const QXadd_net_tSMTPFilter* filter, std::uint16_t* count,
                                                QXadd_net_tSMTPServer* records);
