// The readers of the delivery profile (NETWDELIVPROFILE) and the outcalling
// profile (OUTCALLING).
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/net/mta_net_fields.h"
#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// Faults raised through here carry no detail text; where the profile id or the number of entries
// is wanted, QXmta_vFault is called directly.
void Fault(const char16_t* function, const char16_t* step, unsigned long status) {
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, status, function, step, nullptr);
}

// Holds what sets one ReadFixed reader apart from another: its log texts, the class and key of its
// filter, and the table for its record. The wrappers fill it by position, so a change in the order
// of the fields must be made in each of them.
struct FixedReader {
    const char16_t* function;
    const char16_t* null_step;
    const char* empty_trace;
    const char* count_trace;
    const char* object_class;
    const char* key;
    const FieldDesc* table;
    std::size_t table_count;
    const char* connect_trace;  // traced before the fault of a failed connect, or null
};

// Does the whole read for the wrappers below: check, connect, search, fill. "record" has lost its
// type here, so r.table must be the one whose offsets belong to the struct the wrapper passes.
QXmta_tStatus ReadFixed(const FixedReader& r, QXmta_net_tAttrList attributes, void* record) {
    if (record == nullptr) {
        Fault(r.function, r.null_step, QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    if (EmptyList(attributes)) {
        QXmta_vTrace(QXmta_kModGeneral, "%s", r.empty_trace);
        return QXmta_net_eFAILED;
    }
    try {
        // The key is fixed at 1, so for the SMTP reader the filter is
        // (&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1)).
        std::string filter = Format("(&(objectclass=%s)(%s=%u))", r.object_class, r.key, 1u);
        std::unique_ptr<DirClient> client = MakeDirClient();
        // A missing client is given a failing status, so the one test below covers both cases and
        // a null client is not used further on. This depends on QXmta_net_eFAILED not being 0.
        unsigned rc = client == nullptr ? QXmta_net_eFAILED : client->Connect();
        if (rc != 0) {
            if (r.connect_trace != nullptr) QXmta_vTrace(QXmta_kModGeneral, "%s", r.connect_trace);
            Fault(r.function, u"LDAPConnect", rc);
            return QXmta_net_eFAILED;
        }
        std::vector<DirEntry> entries;
        rc = client->Search(qx::text::FromUtf8(filter), AttributeVector(attributes), u"", &entries);
        if (rc != 0) {
            Fault(r.function, u"LDAPSearch", rc);
            return QXmta_net_eFAILED;
        }
        // Exactly one entry is wanted: none and two both end in QXmta_net_eNO_ENTRY, whereas a
        // failed connect or search gives QXmta_net_eFAILED.
        if (entries.size() != 1) {
            QXmta_vTrace(QXmta_kModGeneral, "%s",
                         Format(r.count_trace, static_cast<int>(entries.size())).c_str());
            return QXmta_net_eNO_ENTRY;
        }
        // No handler for unknown names is passed, so an attribute the table lacks is skipped
        // without a trace. The record is not cleared first; a caller that needs defaults must set
        // them beforehand.
        FillRecord(record, r.table, r.table_count, attributes, entries.front());
        return QXmta_eOK;
    } catch (...) {
        // If the exception came out of FillRecord, some fields may already be written, so the
        // record is not to be relied on after this return.
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, r.function, nullptr,
                     nullptr);
        return QXmta_net_eFAILED;
    }
}

// The count traces carry one %d; Format checks them where they are written.
#define QX_COUNT_TRACE(name) "\nError with " name ". iNumEntries = %d\n"

}  // namespace
}  // namespace qx::transfer

using namespace qx::transfer;

extern "C" {

QXmta_tStatus QXmta_netGetGeneralConfig(std::uint32_t profile_id, QXmta_net_tAttrList attributes,
                                        QXmta_net_tGeneralDelivery* general) {
    const char16_t* fn = u"QXmta_netGetGeneralConfig";
    if (general == nullptr || attributes == nullptr) {
        Fault(fn, u"NULL entry GeneralDelivery or szAttributes.", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    try {
        // Here the caller chooses the profile, unlike in ReadFixed. The id is printed as a number,
        // so it needs no escaping.
        std::string filter = Format("(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=%u))", profile_id);
        QXmta_vTrace(QXmta_kModGeneral, "(QXmta_netGetGeneralConfig) LDAP Search filter: %s\n",
                     filter.c_str());
        std::unique_ptr<DirClient> client = MakeDirClient();
        unsigned rc = client == nullptr ? QXmta_net_eFAILED : client->Connect();
        if (rc != 0) {
            // The number shown after "CustomerID" in this fault is the profile id that went into
            // the filter.
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"LDAPClient_Connect",
                         "CustomerID: %u", profile_id);
            return QXmta_net_eFAILED;
        }
        std::vector<DirEntry> entries;
        rc = client->Search(qx::text::FromUtf8(filter), AttributeVector(attributes), u"", &entries);
        if (rc != 0) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"LDAPClient_Search",
                         "CustomerID: %u", profile_id);
            return QXmta_net_eFAILED;
        }
        // A count other than one is a fault with QXmta_net_eFAILED here, not the
        // QXmta_net_eNO_ENTRY of the other readers, so the status alone does not tell a missing
        // profile from a failed search.
        if (entries.size() != 1) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, QXmta_net_eFAILED, fn,
                         u"LDAPClient_Search", "NumRead = %u", static_cast<unsigned>(entries.size()));
            return QXmta_net_eFAILED;
        }
        FillRecord(general, kGeneralFields, kGeneralFieldCount, attributes, entries.front());
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netGetSMTPConfig(QXmta_net_tAttrList attributes, QXmta_net_tSMTPConfig* smtp) {
    // The description is built at the first call and then kept. Building it inside the function
    // also means that kSmtpFieldCount, which is defined elsewhere, is read at that call and not
    // while the program's globals are being set up. Among the ReadFixed readers this one alone
    // gives a connect_trace.
    static const FixedReader r{u"QXmta_netGetSMTPConfig",
                               u"NULL entry fro SMTPDelivery",
                               "\nNULL entry for Attributes in GetSMTPConfig\n",
                               QX_COUNT_TRACE("GetSMTPConfig"),
                               "NETWDELIVPROFILE",
                               "netwdelivprofid",
                               kSmtpFields,
                               kSmtpFieldCount,
                               "\nQXmta_netGetSMTPConfig::Failed to connect to LDAP\n"};
    return ReadFixed(r, attributes, smtp);
}

QXmta_tStatus QXmta_netGetENConfig(QXmta_net_tAttrList attributes, QXmta_net_tENConfig* en) {
    // With the null at the end, a failed connect raises its fault without a trace before it.
    static const FixedReader r{u"QXmta_netGetENConfig",
                               u"NULL entry for ENDelivery",
                               "\nNULL entry for Attributes in GetENConfig\n",
                               QX_COUNT_TRACE("GetENConfig"),
                               "NETWDELIVPROFILE",
                               "netwdelivprofid",
                               kEnFields,
                               kEnFieldCount,
                               nullptr};
    return ReadFixed(r, attributes, en);
}

QXmta_tStatus QXmta_netGetAMISConfig(QXmta_net_tAttrList attributes, QXmta_net_tAMISConfig* amis) {
    static const FixedReader r{u"QXmta_netGetAMISConfig",
                               u"NULL entry for AMISDelivery",
                               "\nNULL entry for Attributes in GetAMISConfig\n",
                               QX_COUNT_TRACE("GetAMISConfig"),
                               "NETWDELIVPROFILE",
                               "netwdelivprofid",
                               kAmisFields,
                               kAmisFieldCount,
                               nullptr};
    return ReadFixed(r, attributes, amis);
}

QXmta_tStatus QXmta_netGetFaxConfig(QXmta_net_tAttrList attributes, QXmta_net_tFaxConfig* fax) {
    // This reader and the next two look in the outcalling profile, with the filter
    // (&(objectclass=OUTCALLING)(outcallingid=1)).
    static const FixedReader r{u"QXmta_netGetFAXConfig",
                               u"NULL entry for FAXDelivery",
                               "\nNULL entry for Attributes in GetFaxConfig\n",
                               QX_COUNT_TRACE("GetFaxConfig"),
                               "OUTCALLING",
                               "outcallingid",
                               kFaxFields,
                               kFaxFieldCount,
                               nullptr};
    return ReadFixed(r, attributes, fax);
}

QXmta_tStatus QXmta_netGetDTTConfig(QXmta_net_tAttrList attributes, QXmta_net_tDTTConfig* dtt) {
    // The entry is the one the fax reader uses; only the table and the texts differ. An attribute
    // must stand in kDttFields to reach "dtt".
    static const FixedReader r{u"QXmta_netGetDTTConfig",
                               u"NULL entry for DTTDelivery",
                               "\nNULL entry for Attributes in GetDTTConfig\n",
                               QX_COUNT_TRACE("GetDTTConfig"),
                               "OUTCALLING",
                               "outcallingid",
                               kDttFields,
                               kDttFieldCount,
                               nullptr};
    return ReadFixed(r, attributes, dtt);
}

QXmta_tStatus QXmta_netGetFaxPrintConfig(QXmta_net_tAttrList attributes, QXmta_net_tFaxPrintConfig* print) {
    // The offsets in kFaxPrintFields must be those of QXmta_net_tFaxPrintConfig; the compiler
    // cannot check this, since ReadFixed takes the record as void*.
    static const FixedReader r{u"QXmta_netGetFaxPrintConfig",
                               u"NULL entry for PrintDelivery",
                               "\nNULL entry for Attributes in GetFaxPrintConfig\n",
                               QX_COUNT_TRACE("GetFaxPrintConfig"),
                               "OUTCALLING",
                               "outcallingid",
                               kFaxPrintFields,
                               kFaxPrintFieldCount,
                               nullptr};
    return ReadFixed(r, attributes, print);
}

// Reads two attributes of delivery profile 1 for callers that want no whole record. Past the null
// check the server id is set to 0 at once, so a later failure leaves 0 there and not an old id.
QXmta_tStatus QXmta_netGetLocalPrime(std::uint32_t* local_server_id, char16_t* prime_location) {
    const char16_t* fn = u"QXmta_netGetLocalPrime";
    if (local_server_id == nullptr || prime_location == nullptr) {
        Fault(fn, u"NULL entry for LocalServerId or LocalPrimeLocation", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    *local_server_id = 0;
    try {
        std::unique_ptr<DirClient> client = MakeDirClient();
        unsigned rc = client == nullptr ? QXmta_net_eFAILED : client->Connect();
        if (rc != 0) {
            Fault(fn, u"LDAPConnect", rc);
            return QXmta_net_eFAILED;
        }
        std::vector<DirEntry> entries;
        rc = client->Search(u"(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))",
                            {u"localserverid", u"localprimeloc"}, u"", &entries);
        if (rc != 0) {
            Fault(fn, u"LDAPSearch", rc);
            return QXmta_net_eFAILED;
        }
        if (entries.size() != 1) {
            QXmta_vTrace(QXmta_kModGeneral, "\nError with GetLocalPrime. iNumEntries = %d\n",
                         static_cast<int>(entries.size()));
            return QXmta_net_eNO_ENTRY;
        }
        // The values go through a zeroed local record so that the general table can be used as it
        // is. An attribute the entry lacks then comes out as 0 or an empty text, and the call
        // still succeeds.
        QXmta_net_tGeneralDelivery general{};
        const char16_t* wanted[] = {u"localserverid", u"localprimeloc", nullptr};
        FillRecord(&general, kGeneralFields, kGeneralFieldCount, wanted, entries.front());
        *local_server_id = general.localserverid;
        // This is the only write to prime_location, so after a failed search or a wrong number of
        // entries it still holds what the caller had.
        qx::text::CopyBounded(prime_location, 31, general.localprimeloc);
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}
}
