// The attribute tables of the network records (generated once from their
// declarations; keep them in step with qxmta_net.h).
#include "messaging/transfer/net/mta_net_fields.h"

namespace qx::transfer {

#define QX_FIELD(rec, name, kind, chars) \
    { u"" #name, offsetof(rec, name), FieldKind::kind, chars, false }
#define QX_SECRET(rec, name, chars) \
    { u"" #name, offsetof(rec, name), FieldKind::kText, chars, true }

const FieldDesc kServerFields[] = {
    QX_FIELD(QXmta_net_tServer, customerid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvname, kText, 30),
    QX_FIELD(QXmta_net_tServer, legacysiteid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvtype, kInt, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvver, kText, 10),
    QX_FIELD(QXmta_net_tServer, faxsupported, kInt, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvstatus, kInt, 0),
    QX_FIELD(QXmta_net_tServer, msgtransfer, kInt, 0),
    QX_FIELD(QXmta_net_tServer, exchangeremoteuser, kInt, 0),
    QX_FIELD(QXmta_net_tServer, exchangetextdata, kInt, 0),
    QX_FIELD(QXmta_net_tServer, qxsenabled, kInt, 0),
    QX_FIELD(QXmta_net_tServer, netwsrvfqdn, kText, 255),
    QX_FIELD(QXmta_net_tServer, netwbdcstsend, kInt, 0),
    QX_FIELD(QXmta_net_tServer, netwbdcstreceive, kInt, 0),
    QX_FIELD(QXmta_net_tServer, sslportnum, kUnsigned, 0),
    QX_SECRET(QXmta_net_tServer, smtppsswd, 30),
    QX_FIELD(QXmta_net_tServer, rcvmsgflag, kInt, 0),
    QX_FIELD(QXmta_net_tServer, authfailcount, kUnsigned, 0),
};
const std::size_t kServerFieldCount = sizeof kServerFields / sizeof kServerFields[0];

const FieldDesc kConnectionFields[] = {
    QX_FIELD(QXmta_net_tServerConnection, sourcesrvid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tServerConnection, destsrvid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tServerConnection, netwprotocol, kInt, 0),
    QX_FIELD(QXmta_net_tServerConnection, netwprotocolver, kText, 10),
    QX_FIELD(QXmta_net_tServerConnection, connectdn1, kText, 30),
    QX_FIELD(QXmta_net_tServerConnection, connectdn2, kText, 30),
    QX_FIELD(QXmta_net_tServerConnection, connectdn3, kText, 30),
    QX_SECRET(QXmta_net_tServerConnection, initiatingpsswd, 10),
    QX_SECRET(QXmta_net_tServerConnection, respondingpsswd, 10),
    QX_FIELD(QXmta_net_tServerConnection, delaybeforectone, kUnsigned, 0),
};
const std::size_t kConnectionFieldCount = sizeof kConnectionFields / sizeof kConnectionFields[0];

const FieldDesc kLocationFields[] = {
    QX_FIELD(QXmta_net_tLocation, netwsrvid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tLocation, locationid, kText, 30),
    QX_FIELD(QXmta_net_tLocation, locationname, kText, 30),
    QX_FIELD(QXmta_net_tLocation, locationdescr, kText, 255),
    QX_FIELD(QXmta_net_tLocation, legacylocationid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tLocation, dialplan, kUnsigned, 0),
    QX_FIELD(QXmta_net_tLocation, locationsn, kText, 30),
    QX_FIELD(QXmta_net_tLocation, locationsnrecorded, kInt, 0),
    QX_FIELD(QXmta_net_tLocation, mbxmatchdns, kInt, 0),
    QX_FIELD(QXmta_net_tLocation, esnac, kText, 30),
    QX_FIELD(QXmta_net_tLocation, maxmbxdigits, kU16, 0),
    QX_FIELD(QXmta_net_tLocation, dialingpfx, kText, 30),
};
const std::size_t kLocationFieldCount = sizeof kLocationFields / sizeof kLocationFields[0];

const FieldDesc kGeneralFields[] = {
    QX_FIELD(QXmta_net_tGeneralDelivery, enoutenabled, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, amisoutenabled, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, smtpoutenabled, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, smtpinenabled, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, localserverid, kUnsigned, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, localprimeloc, kText, 30),
    QX_FIELD(QXmta_net_tGeneralDelivery, enablessl, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, sendwithssl, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, smtpsslrequired, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, unauthenticated, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, challengeresponse, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, authenuseridpsswd, kInt, 0),
    QX_SECRET(QXmta_net_tGeneralDelivery, authensmtpsswd, 30),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrenabledt, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrenableopenamis, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrenableintntwk, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrenablesdladdr, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrenablebdcstaddr, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrrestrictrecipients, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, usrmaxrecipients, kU16, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, serverenablesdladdr, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, serverenablebdcstaddr, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, serverrestrictrecipients, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, servermaxrecipients, kU16, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, serverdisablethres, kU16, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, maxsrvthresaction, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, maxuserthresaction, kInt, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, delaybeforectone, kUnsigned, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, pausecharacter, kText, 1),
    QX_FIELD(QXmta_net_tGeneralDelivery, pausecharacterdelay, kUnsigned, 0),
    QX_FIELD(QXmta_net_tGeneralDelivery, nonpausecharacterdelay, kUnsigned, 0),
};
const std::size_t kGeneralFieldCount = sizeof kGeneralFields / sizeof kGeneralFields[0];

const FieldDesc kSmtpFields[] = {
    QX_FIELD(QXmta_net_tSMTPConfig, smtpproxyname, kText, 255),
    QX_FIELD(QXmta_net_tSMTPConfig, smtppfx, kText, 30),
    QX_FIELD(QXmta_net_tSMTPConfig, smtpretrylimit, kUnsigned, 0),
    QX_FIELD(QXmta_net_tSMTPConfig, smtpretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tSMTPConfig, smtpwakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tSMTPConfig, smtpmaxtransfertime, kUnsigned, 0),
};
const std::size_t kSmtpFieldCount = sizeof kSmtpFields / sizeof kSmtpFields[0];

const FieldDesc kEnFields[] = {
    QX_FIELD(QXmta_net_tENConfig, eneconomystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, eneconomystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, eneconomystaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enstandardholdtime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enstandardstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enurgentholdtime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enurgentstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enbatchthreshold, kU16, 0),
    QX_FIELD(QXmta_net_tENConfig, enmaxtransfertime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enwakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tENConfig, enretriesbeforeerr, kU16, 0),
    QX_FIELD(QXmta_net_tENConfig, enerrduration, kUnsigned, 0),
};
const std::size_t kEnFieldCount = sizeof kEnFields / sizeof kEnFields[0];

const FieldDesc kAmisFields[] = {
    QX_FIELD(QXmta_net_tAMISConfig, amispfx, kText, 30),
    QX_FIELD(QXmta_net_tAMISConfig, amissan, kText, 30),
    QX_FIELD(QXmta_net_tAMISConfig, amiseconomystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amiseconomystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amiseconomystaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisopeneconomystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisopeneconomystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisopeneconomystaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstandardholdtime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstandardstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisurgentholdtime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisurgentstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisbatchthres, kU16, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amismaxtransfertime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amismaxsessionmsgs, kU16, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstartbusday, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstopbusday, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstartnonbusday, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisstopnonbusday, kUnsigned, 0),
    {u"amissun", offsetof(QXmta_net_tAMISConfig, amisweek) + 0, FieldKind::kInt, 0, false},
    {u"amismon", offsetof(QXmta_net_tAMISConfig, amisweek) + 4, FieldKind::kInt, 0, false},
    {u"amistue", offsetof(QXmta_net_tAMISConfig, amisweek) + 8, FieldKind::kInt, 0, false},
    {u"amiswed", offsetof(QXmta_net_tAMISConfig, amisweek) + 12, FieldKind::kInt, 0, false},
    {u"amisthu", offsetof(QXmta_net_tAMISConfig, amisweek) + 16, FieldKind::kInt, 0, false},
    {u"amisfri", offsetof(QXmta_net_tAMISConfig, amisweek) + 20, FieldKind::kInt, 0, false},
    {u"amissat", offsetof(QXmta_net_tAMISConfig, amisweek) + 24, FieldKind::kInt, 0, false},
    QX_FIELD(QXmta_net_tAMISConfig, amiswakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amisretriesbeforeerr, kU16, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amiserrduration, kUnsigned, 0),
    QX_FIELD(QXmta_net_tAMISConfig, amishumanerrduration, kUnsigned, 0),
};
const std::size_t kAmisFieldCount = sizeof kAmisFields / sizeof kAmisFields[0];

const FieldDesc kFaxFields[] = {
    QX_FIELD(QXmta_net_tFaxConfig, dtfbusyretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfbusyretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfnoanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfnoanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtftxerrorretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtftxerrorretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfbusdaystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfbusdaystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfnonbusdaystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfnonbusdaystoptime, kUnsigned, 0),
    {u"dtfsun", offsetof(QXmta_net_tFaxConfig, dtfweek) + 0, FieldKind::kInt, 0, false},
    {u"dtfmon", offsetof(QXmta_net_tFaxConfig, dtfweek) + 4, FieldKind::kInt, 0, false},
    {u"dtftue", offsetof(QXmta_net_tFaxConfig, dtfweek) + 8, FieldKind::kInt, 0, false},
    {u"dtfwed", offsetof(QXmta_net_tFaxConfig, dtfweek) + 12, FieldKind::kInt, 0, false},
    {u"dtfthu", offsetof(QXmta_net_tFaxConfig, dtfweek) + 16, FieldKind::kInt, 0, false},
    {u"dtffri", offsetof(QXmta_net_tFaxConfig, dtfweek) + 20, FieldKind::kInt, 0, false},
    {u"dtfsat", offsetof(QXmta_net_tFaxConfig, dtfweek) + 24, FieldKind::kInt, 0, false},
    QX_FIELD(QXmta_net_tFaxConfig, dtfeconomystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfeconomystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfrecipientthreshold, kU16, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfwakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxConfig, dtfmaxtransfertime, kUnsigned, 0),
};
const std::size_t kFaxFieldCount = sizeof kFaxFields / sizeof kFaxFields[0];

const FieldDesc kDttFields[] = {
    QX_FIELD(QXmta_net_tDTTConfig, playcount, kInt, 0),
    QX_FIELD(QXmta_net_tDTTConfig, confirmplay, kInt, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttbusyretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttbusyretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttnoanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttnoanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttbusdaystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttbusdaystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttnonbusdaystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttnonbusdaystoptime, kUnsigned, 0),
    {u"dttsun", offsetof(QXmta_net_tDTTConfig, dttweek) + 0, FieldKind::kInt, 0, false},
    {u"dttmon", offsetof(QXmta_net_tDTTConfig, dttweek) + 4, FieldKind::kInt, 0, false},
    {u"dtttue", offsetof(QXmta_net_tDTTConfig, dttweek) + 8, FieldKind::kInt, 0, false},
    {u"dttwed", offsetof(QXmta_net_tDTTConfig, dttweek) + 12, FieldKind::kInt, 0, false},
    {u"dttthu", offsetof(QXmta_net_tDTTConfig, dttweek) + 16, FieldKind::kInt, 0, false},
    {u"dttfri", offsetof(QXmta_net_tDTTConfig, dttweek) + 20, FieldKind::kInt, 0, false},
    {u"dttsat", offsetof(QXmta_net_tDTTConfig, dttweek) + 24, FieldKind::kInt, 0, false},
    QX_FIELD(QXmta_net_tDTTConfig, dtteconomystarttime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dtteconomystoptime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttwakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tDTTConfig, dttmaxtransfertime, kUnsigned, 0),
};
const std::size_t kDttFieldCount = sizeof kDttFields / sizeof kDttFields[0];

const FieldDesc kFaxPrintFields[] = {
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpbusyretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpbusyretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpnoanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpnoanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpanswerretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpanswerretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fptxerrretryintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fptxerrretrylimit, kU16, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpstaletime, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpwakeupintvl, kUnsigned, 0),
    QX_FIELD(QXmta_net_tFaxPrintConfig, fpmaxtransfertime, kUnsigned, 0),
};
const std::size_t kFaxPrintFieldCount = sizeof kFaxPrintFields / sizeof kFaxPrintFields[0];

}  // namespace qx::transfer
