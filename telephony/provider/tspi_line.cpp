// The line and call entry points: each checks its arguments in the order the
// telephony service relies on, then hands the work to the line or call.
#include <cstring>
#include <string>

#include "platform/text/text.h"
#include "telephony/dbg_trc.h"
#include "telephony/line/tapi_objects.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/tspi.h"

namespace {

// Turns a handle into a number for the %lx traces. The handle is never followed, so the entry
// points can trace it before they have checked it.
unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// The call behind "hd" while the provider's set of live calls holds it.
KWtl_CTapiCall* ValidCall(HDRVCALL hd) {
    // Null covers four cases: no provider, a null handle, a call no longer in the live set, and a
    // call of another class. Callers report them all as LINEERR_INVALCALLHANDLE.
    CProvider* p = KWtl_GetProvider();
    if (!p || !hd) return nullptr;
    CCall* call = static_cast<CCall*>(hd);  // a call handle is the CCall address
    // The lookup must come before the dynamic_cast, which reads the object itself. A handle to a
    // call already gone is turned away here by its address alone.
    if (!p->IsValidCall(call)) return nullptr;
    return dynamic_cast<KWtl_CTapiCall*>(call);
}

// The line behind a non-null line handle (the CLine address the line handed out).
KWtl_CTapiLine* TapiLine(HDRVLINE hd) {
    // Unlike a call handle, a line handle is not looked up in the provider, so it must be one that
    // LineOpen gave out. Null means a line of another class; callers test for a null handle
    // themselves, to give it its own error.
    return dynamic_cast<KWtl_CTapiLine*>(static_cast<CLine*>(hd));
}

// No provider, no line at this id and a line of another class all come back as null, so callers
// have one failure to report.
KWtl_CTapiLine* LineOfDevice(DWORD device_id) {
    CProvider* p = KWtl_GetProvider();
    CLine* line = p ? p->GetLine(device_id) : nullptr;
    return line ? dynamic_cast<KWtl_CTapiLine*>(line) : nullptr;
}

// Runs an asynchronous request: the id is pending before the object sees it,
// so a reply that comes before "op" returns is delivered, and forgotten when
// the object refuses the request.
template <typename Op>
LONG Async(DRV_REQUESTID req, Op op) {
    CProvider* p = KWtl_GetProvider();
    // Without a provider the operation is not run at all, so no reply can follow.
    if (!p) return LINEERR_OPERATIONFAILED;
    p->BeginRequest(req);
    // op() runs here, after BeginRequest and before EndRequest is entered, and its result goes to
    // EndRequest with the id. Since it has finished when Async returns, the callers' lambdas may
    // capture their arguments by reference.
    return p->EndRequest(req, op());
}

// Copies the word with memcpy, so the block needs no particular alignment. The index counts
// DWORDs: index 2 reads bytes 8 to 11, so the caller must first have checked for at least 12
// bytes.
DWORD Word(const void* block, DWORD index) {
    DWORD w;
    std::memcpy(&w, static_cast<const BYTE*>(block) + index * sizeof w, sizeof w);
    return w;
}

}  // namespace

LONG TSPI_lineAnswer(DRV_REQUESTID req, HDRVCALL hdCall, const char* uui, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineAnswer pCall=0x%lx reqId=%u", H(hdCall), req);
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // The user data and its size go to the call as received; nothing here looks at them.
    return Async(req, [&] { return call->Answer(req, uui, size); });
}

LONG TSPI_lineClose(HDRVLINE hdLine) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineClose pLine=0x%lx", H(hdLine));
    // Null gets its own error before the cast, since TapiLine would also give null for a line of
    // another class, which is reported as unavailable.
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    return line ? line->LineClose() : LINEERR_OPERATIONUNAVAIL;
}

LONG TSPI_lineCloseCall(HDRVCALL hdCall) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineCloseCall pCall=0x%lx", H(hdCall));
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // Takes no request id, so the call's result goes straight back and nothing is left pending.
    return call->CloseCall();
}

LONG TSPI_lineCompleteTransfer(DRV_REQUESTID req, HDRVCALL hdCall, HDRVCALL hdConsultCall,
                               HTAPICALL htConfCall, HDRVCALL* lphdConfCall, DWORD mode) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "TSPI_lineCompleteTransfer pCall=0x%lx pConsultCall=0x%lx reqId=%u mode=%u", H(hdCall),
               H(hdConsultCall), req, mode);
    // The mode is tested before the handles: a conference transfer is reported as unavailable even
    // when both handles are bad.
    if (mode != LINETRANSFERMODE_TRANSFER) return LINEERR_OPERATIONUNAVAIL;
    KWtl_CTapiCall* call = ValidCall(hdCall);
    // The consultation call is looked up only once the first call is known to be live. Either one
    // missing gives the same error.
    KWtl_CTapiCall* consult = call ? ValidCall(hdConsultCall) : nullptr;
    if (!call || !consult) return LINEERR_INVALCALLHANDLE;
    return Async(req, [&] { return call->CompleteXfer(req, consult, htConfCall, lphdConfCall, mode); });
}

LONG TSPI_lineDevSpecific(DRV_REQUESTID req, HDRVLINE hdLine, DWORD /*address_id*/, HDRVCALL /*hdCall*/,
                          void* params, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineDevSpecific pLine=0x%lx reqId=%u size=%u", H(hdLine), req,
               size);
    // The order decides which error wins: a null block before a null line, and a null line before
    // a block that is too short.
    if (!params) return LINEERR_INVALPOINTER;
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    // The block is the caller's: read no word past its size.
    if (size < kKWtl_DevSpecificMinBytes) return LINEERR_INVALPARAM;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    if (!line) return LINEERR_OPERATIONUNAVAIL;
    // At least the four bytes of the request type are there by now. Each case below checks for the
    // further words it reads.
    const DWORD type = Word(params, 0);
    auto* words = static_cast<DWORD*>(params);
    switch (type) {
        case 0x80001:
            // The line gets the whole block, the type word included, with its size in bytes; how
            // much of it is needed is for SetMwi to judge.
            return Async(req, [&] { return line->SetMwi(req, words, size); });
        case 0x80002: {
            // Sub-operation 4 needs only these 8 bytes, while 2 and 5 also use the third word. So
            // a block of 8 bytes passes with sub-operation 4 and is refused with
            // LINEERR_INVALPARAM for 2 or 5.
            if (size < 2 * sizeof(DWORD)) return LINEERR_INVALPARAM;
            const DWORD sub = Word(params, 1);
            if (sub == 4) return Async(req, [&] { return line->FreeRxConn(req); });
            // Leaves before the 12-byte check, so an unknown sub-operation counts as unavailable
            // whatever the size of the block.
            if (sub != 2 && sub != 5) break;
            if (size < kKWtl_DevSpecificConnBytes) return LINEERR_INVALPARAM;
            if (sub == 2) return Async(req, [&] { return line->MakeRxConn(req, Word(params, 2)); });
            // Passes the address of the third word, not its value: the line writes its answer into
            // the caller's block at bytes 8 to 11. The block must therefore be writable.
            return Async(req, [&] { return line->GetTxConn(req, &words[2]); });
        }
        case 0x80005: {
            // All three words are required before the operation is looked at, so a short block
            // gives LINEERR_INVALPARAM even with an unknown operation.
            if (size < kKWtl_DevSpecificMainteBytes) return LINEERR_INVALPARAM;
            const DWORD op = Word(params, 1);
            if (op != 1 && op != 2) return LINEERR_OPERATIONUNAVAIL;
            // The words change places: the block has the operation before the device id, but
            // LinkMainte takes the device first. The block {0x80005, 1, 70} becomes
            // LinkMainte(req, 70, 1).
            return Async(req, [&] { return line->LinkMainte(req, Word(params, 2), op); });
        }
        case 0x80006:
            // As with 0x80001, the line gets the whole block and its size in bytes.
            return Async(req, [&] { return line->LineSpecificOperation(req, words, size); });
        default:
            break;
    }
    // Reached by an unknown request type and by an unknown sub-operation of 0x80002, which breaks
    // out of the switch.
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineDevSpecific:LINEERR_OPERATIONUNAVAIL reqId=%u RequestType=%x",
               req, type);
    return LINEERR_OPERATIONUNAVAIL;
}

LONG TSPI_lineDial(DRV_REQUESTID req, HDRVCALL hdCall, const char16_t* dest, DWORD country) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineDial pCall=0x%lx reqId=%u", H(hdCall), req);
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // A destination is required here, while TSPI_lineMakeCall also takes null. With both arguments
    // wrong, the call handle is the one reported.
    if (!dest) return LINEERR_INVALPOINTER;
    return Async(req, [&] { return call->Dial(req, dest, country); });
}

LONG TSPI_lineDrop(DRV_REQUESTID req, HDRVCALL hdCall, const char* uui, DWORD size) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineDrop pCall=0x%lx reqId=%u", H(hdCall), req);
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // Returns what EndRequest makes of the call's answer; the outcome of the drop itself comes
    // later as a completion.
    return Async(req, [&] { return call->Drop(req, uui, size); });
}

LONG TSPI_lineGetAddressCaps(DWORD device_id, DWORD address_id, DWORD /*version*/, DWORD /*ext_version*/,
                             LINEADDRESSCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetAddressCaps deviceId=%u addressId=%u", device_id,
               address_id);
    if (!caps) return LINEERR_INVALPOINTER;
    KWtl_CTapiLine* line = LineOfDevice(device_id);
    // A line found here also proves that the provider exists, which the use of its template
    // further down relies on.
    if (!line) return LINEERR_BADDEVICEID;
    std::u16string dn;
    if (!line->GetAddressDn(address_id, &dn)) return LINEERR_INVALADDRESSID;
    // The size is in bytes and includes the terminating null: "5551234" has 7 characters and takes
    // (7 + 1) * 2 = 16 bytes.
    const DWORD dn_size = static_cast<DWORD>((dn.size() + 1) * sizeof(char16_t));
    const DWORD needed = static_cast<DWORD>(sizeof(LINEADDRESSCAPS)) + dn_size;
    // Stored before the size test, so a caller told that its structure is too small can read how
    // much to allocate for the next try.
    caps->dwNeededSize = needed;
    if (caps->dwTotalSize < needed) return LINEERR_STRUCTURETOOSMALL;
    // Kept aside because copying the template overwrites the whole fixed part, the caller's total
    // size included.
    const DWORD total = caps->dwTotalSize;
    *caps = KWtl_GetProvider()->AddressCapsTemplate();
    // Puts back the sizes that the template has just replaced, then fills in what is particular to
    // this device.
    caps->dwTotalSize = total;
    caps->dwNeededSize = needed;
    caps->dwUsedSize = sizeof(LINEADDRESSCAPS);
    caps->dwLineDeviceID = device_id;
    // The address string follows directly after the fixed part, so its offset is the size of the
    // structure. c_str() supplies the terminator that dn_size counts.
    std::memcpy(reinterpret_cast<BYTE*>(caps) + sizeof(LINEADDRESSCAPS), dn.c_str(), dn_size);
    caps->dwAddressSize = dn_size;
    caps->dwAddressOffset = sizeof(LINEADDRESSCAPS);
    // The used size now equals the needed size, as the string is the one variable part added here.
    caps->dwUsedSize += dn_size;
    return 0;
}

LONG TSPI_lineGetAddressID(HDRVLINE hdLine, DWORD* address_id, DWORD mode, const char16_t* address,
                           DWORD /*size*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetAddressID pLine=0x%lx mode=%u", H(hdLine), mode);
    // Both pointers are tested before the handle and the mode, so a null pointer wins over the
    // other errors.
    if (!address_id || !address) return LINEERR_INVALPOINTER;
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    if (mode != LINEADDRESSMODE_DIALABLEADDR) return LINEERR_INVALADDRESSMODE;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    DWORD id = 0;
    // A line of another class and an address the line does not know give the same error. The
    // caller's address_id is written on success only.
    if (!line || !line->FindAddress(address, &id)) return LINEERR_INVALADDRESS;
    *address_id = id;
    return 0;
}

LONG TSPI_lineGetCallAddressID(HDRVCALL hdCall, DWORD* address_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetCallAddressID pCall=0x%lx", H(hdCall));
    if (!address_id) return LINEERR_INVALPOINTER;
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // The id goes into a local first, so a failure leaves the caller's variable as it was.
    DWORD id = 0;
    if (!call->GetAddressId(&id)) return LINEERR_OPERATIONFAILED;
    *address_id = id;
    return 0;
}

LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LINECALLINFO* info) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetCallInfo pCall=0x%lx", H(hdCall));
    if (!info) return LINEERR_INVALPOINTER;
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // The structure is filled by the call object, and its result is returned unchanged.
    return call->GetCallInfo(info);
}

LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LINECALLSTATUS* status) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetCallStatus pCall=0x%lx", H(hdCall));
    if (!status) return LINEERR_INVALPOINTER;
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // dwTotalSize is set by the caller and must cover the whole fixed structure before any field
    // is written.
    if (status->dwTotalSize < sizeof(LINECALLSTATUS)) return LINEERR_STRUCTURETOOSMALL;
    // Nothing follows the fixed part, so needed and used size are both the size of the structure;
    // the device-specific size and offset are set to 0 for the same reason.
    status->dwNeededSize = status->dwUsedSize = sizeof(LINECALLSTATUS);
    call->GetCallStateInfo(&status->dwCallState, &status->dwCallStateMode);
    status->dwCallFeatures = call->GetAvailFeatures();
    status->dwDevSpecificSize = status->dwDevSpecificOffset = 0;
    return 0;
}

LONG TSPI_lineGetDevCaps(DWORD device_id, DWORD /*version*/, DWORD /*ext_version*/, LINEDEVCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetDevCaps deviceId=%u", device_id);
    if (!caps) return LINEERR_INVALPOINTER;
    KWtl_CTapiLine* line = LineOfDevice(device_id);
    if (!line) return LINEERR_BADDEVICEID;
    // The sizes in the structure are left to the line, which fills it and supplies the result.
    return line->LineGetDevCaps(caps);
}

LONG TSPI_lineGetExtensionID(DWORD device_id, DWORD /*version*/, LINEEXTENSIONID* ext) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetExtensionID deviceId=%u", device_id);
    // The device is tested before the pointer, so a bad device id wins over a null ext. The line
    // itself is not used: every device gets the same extension id.
    if (!LineOfDevice(device_id)) return LINEERR_BADDEVICEID;
    if (!ext) return LINEERR_INVALPOINTER;
    *ext = LINEEXTENSIONID{0x48653F81, 0x1020CEAD, 0xD00A3FA5, 0x00000006};
    return 0;
}

LONG TSPI_lineGetID(HDRVLINE hdLine, DWORD address_id, HDRVCALL hdCall, DWORD select, VARSTRING* id,
                    const char16_t* device_class, HANDLE /*process*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetID pLine=0x%lx pCall=0x%lx select=%u", H(hdLine), H(hdCall),
               select);
    // rc holds the error of the step in progress. Each step sets it before its work, so that an
    // exception returns the matching code from the handler at the end; a new step must do the
    // same.
    LONG rc = LINEERR_INVALPOINTER;
    try {
        if (!id || !device_class) return LINEERR_INVALPOINTER;
        CLine* line = nullptr;
        // Both selections start from the line handle. Selecting by address also checks the address
        // id, and the answer is the line's device id in either case.
        if (select == LINECALLSELECT_LINE || select == LINECALLSELECT_ADDRESS) {
            rc = LINEERR_INVALLINEHANDLE;
            if (!hdLine) return rc;
            line = static_cast<CLine*>(hdLine);
            KWtl_CTapiLine* tline = TapiLine(hdLine);
            rc = LINEERR_INVALADDRESSID;
            // Valid ids run from 0 to the count minus 1: on a line with one address, 0 passes and
            // 1 is refused. A line of another class has no addresses to check against and fails as
            // well.
            if (select == LINECALLSELECT_ADDRESS && (!tline || address_id >= tline->GetNumAddresses()))
                return rc;
        } else if (select == LINECALLSELECT_CALL) {
            rc = LINEERR_INVALCALLHANDLE;
            KWtl_CTapiCall* call = ValidCall(hdCall);
            if (!call) return rc;
            rc = LINEERR_OPERATIONFAILED;
            // For a call the line handle is ignored; the line comes from the call itself.
            line = call->GetLine();
            if (!line) return rc;
        } else {
            return LINEERR_INVALCALLSELECT;
        }
        rc = LINEERR_NODEVICE;
        // Only the class "tapi/line" is served, in upper or lower case. The view is built from the
        // bare pointer, so device_class must be null-terminated.
        if (!qx::text::EqualsNoCase(std::u16string_view(device_class), u"tapi/line")) return rc;
        // Stored ahead of the size test, so that a caller with too small a buffer learns the size
        // to allocate.
        id->dwNeededSize = kTAPI_VarStringDeviceIdSize;
        rc = LINEERR_STRUCTURETOOSMALL;
        if (id->dwTotalSize < kTAPI_VarStringDeviceIdSize) return rc;
        id->dwStringFormat = STRINGFORMAT_BINARY;
        // The answer is one binary DWORD placed directly after the VARSTRING header, hence the
        // offset below.
        id->dwStringSize = sizeof(DWORD);
        id->dwStringOffset = sizeof(VARSTRING);
        id->dwUsedSize = kTAPI_VarStringDeviceIdSize;
        const DWORD device = line->GetLineId();
        std::memcpy(reinterpret_cast<BYTE*>(id) + sizeof(VARSTRING), &device, sizeof device);
        return 0;
    } catch (...) {
        // Keeps exceptions from leaving a C entry point and reports the step that was running when
        // one was thrown.
        return rc;
    }
}

LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* status) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetLineDevStatus pLine=0x%lx", H(hdLine));
    if (!status) return LINEERR_INVALPOINTER;
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    // Answered at once by the line, with no request id involved.
    return line ? line->GetLineDevStatus(status) : LINEERR_OPERATIONUNAVAIL;
}

LONG TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, DWORD* count) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineGetNumAddressIDs pLine=0x%lx", H(hdLine));
    if (!count) return LINEERR_INVALPOINTER;
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    // A line of another class is not an error here: the count is 0 and the call succeeds.
    KWtl_CTapiLine* line = TapiLine(hdLine);
    *count = line ? line->GetNumAddresses() : 0;
    return 0;
}

LONG TSPI_lineMakeCall(DRV_REQUESTID req, HDRVLINE hdLine, HTAPICALL htCall, HDRVCALL* lphdCall,
                       const char16_t* dest, DWORD country, const LINECALLPARAMS* params) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineMakeCall pLine=0x%lx reqId=%u", H(hdLine), req);
    if (!lphdCall) return LINEERR_INVALPOINTER;
    // The length is asked for with a limit of 34, enough to see that a destination is too long
    // without measuring all of it: 33 characters pass, 34 or more are refused. A null destination
    // skips the test and goes to the line as null.
    if (dest && qx::text::LengthBounded(dest, kKWtl_MaxDestChars + 1) > kKWtl_MaxDestChars)
        return LINEERR_INVALADDRESS;
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    if (!line) return LINEERR_OPERATIONUNAVAIL;
    // lphdCall goes to the line, which has to store its handle for the new call there.
    return Async(req, [&] { return line->MakeCall(req, htCall, lphdCall, dest, country, params); });
}

LONG TSPI_lineNegotiateExtVersion(DWORD device_id, DWORD /*version*/, DWORD low, DWORD /*high*/,
                                  DWORD* ext_version) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineNegotiateExtVersion deviceId=%u", device_id);
    if (!ext_version) return LINEERR_INVALPOINTER;
    // Version 0, meaning no extensions, is the one answer offered, so a range that starts above 0
    // cannot be met. The device id is traced but not checked.
    if (low != 0) return LINEERR_INCOMPATIBLEEXTVERSION;
    *ext_version = 0;
    return 0;
}

LONG TSPI_lineOpen(DWORD device_id, HTAPILINE htLine, HDRVLINE* lphdLine, DWORD version, LINEEVENT proc) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineOpen deviceId=%u version=0x%x", device_id, version);
    KWtl_CTapiLine* line = LineOfDevice(device_id);
    // A missing device is reported as an unavailable resource here, not as a bad device id as in
    // the capability queries, and is tested before the pointers.
    if (!line) return LINEERR_RESOURCEUNAVAIL;
    if (!lphdLine || !proc) return LINEERR_INVALPOINTER;
    // The version must match exactly; a higher one is refused as well as a lower one.
    if (version != kTAPI_VERSION_2_0) return LINEERR_INCOMPATIBLEAPIVERSION;
    return line->LineOpen(htLine, lphdLine, version, proc);
}

LONG TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD ext_version) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineSelectExtVersion pLine=0x%lx extVersion=0x%x", H(hdLine),
               ext_version);
    // Accepts 0 alone, in step with TSPI_lineNegotiateExtVersion. The handle is traced and
    // otherwise unused.
    return ext_version != 0 ? LINEERR_OPERATIONUNAVAIL : 0;
}

LONG TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD media_modes) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineSetDefaultMediaDetection pLine=0x%lx modes=0x%x", H(hdLine),
               media_modes);
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    // The request is passed to a line of the expected class; for another class it has no effect
    // and still succeeds.
    if (KWtl_CTapiLine* line = TapiLine(hdLine)) line->SetDefaultMediaDetection(media_modes);
    return 0;
}

LONG TSPI_lineSetLineDevStatus(DRV_REQUESTID req, HDRVLINE hdLine, DWORD to_change, DWORD status) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineSetLineDevStatus pLine=0x%lx reqId=%u", H(hdLine), req);
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    // A request must include the in-service flag. Other flags set beside it are accepted but not
    // passed on to the line.
    if ((to_change & LINEDEVSTATUSFLAGS_INSERVICE) == 0) return LINEERR_INVALPARAM;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    if (!line) return LINEERR_OPERATIONUNAVAIL;
    return Async(req, [&] { return line->LineMainte(req, status != 0); });
}

LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD line_states, DWORD address_states) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineSetStatusMessages pLine=0x%lx", H(hdLine));
    if (!hdLine) return LINEERR_INVALLINEHANDLE;
    KWtl_CTapiLine* line = TapiLine(hdLine);
    // Both masks go to the line as received, and its result is returned directly.
    return line ? line->LineSetStatusMessage(line_states, address_states) : LINEERR_OPERATIONUNAVAIL;
}

LONG TSPI_lineSetupTransfer(DRV_REQUESTID req, HDRVCALL hdCall, HTAPICALL htConsultCall,
                            HDRVCALL* lphdConsultCall, const LINECALLPARAMS* params) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineSetupTransfer pCall=0x%lx reqId=%u", H(hdCall), req);
    // The pointer for the consultation call is tested before the call handle, so with both wrong
    // the pointer error is returned.
    if (!lphdConsultCall) return LINEERR_INVALPOINTER;
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // Acts on the existing call; the consultation call's handle comes back through
    // lphdConsultCall, which the call object is given to fill.
    return Async(req, [&] { return call->SetupTransfer(req, htConsultCall, lphdConsultCall, params); });
}

LONG TSPI_lineUnhold(DRV_REQUESTID req, HDRVCALL hdCall) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineUnhold pCall=0x%lx reqId=%u", H(hdCall), req);
    KWtl_CTapiCall* call = ValidCall(hdCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
    // The call gets nothing but the request id, which it must use for its later reply.
    return Async(req, [&] { return call->Unhold(req); });
}
