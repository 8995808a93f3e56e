// What the TSPI entry points ask of a line and a call: the TAPI operations of
// the line and address base and of the call state machine, as virtual members
// over the runtime's CLine and CCall. The line base (line.h) answers the
// capability, status and address operations; every operation a derived line or
// the call state machine has not given answers LINEERR_OPERATIONUNAVAIL, so an
// entry point that reaches one is safe.
//
// A driver line handle (HDRVLINE) is the address of a KWtl_CTapiLine, a driver
// call handle (HDRVCALL) the address of a KWtl_CTapiCall; each derives from its
// runtime base first, so the handle is also the CLine* or CCall* address.
// Thread-safety: as the line base and the call state machine say.
#pragma once

#include <string>

#include "telephony/provider_hooks.h"
#include "telephony/tapi/tapi.h"

class KWtl_CTapiCall;

class KWtl_CTapiLine : public CLine {
  public:
    // Every request operation returns the request id when it accepted the
    // request (answered later through the provider's AsyncReply) or a LINEERR_ value.
    virtual LONG LineClose() { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG LineOpen(HTAPILINE /*ht*/, HDRVLINE* /*hd*/, DWORD /*version*/, LINEEVENT /*proc*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG MakeCall(DRV_REQUESTID /*req*/, HTAPICALL /*ht*/, HDRVCALL* /*hd*/, const char16_t* /*dest*/,
                          DWORD /*country*/, const LINECALLPARAMS* /*params*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    // The device-specific requests. "block" holds "size" bytes; REQUIRES: size >= 4.
    virtual LONG SetMwi(DRV_REQUESTID /*req*/, const DWORD* /*block*/, DWORD /*size*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG MakeRxConn(DRV_REQUESTID /*req*/, DWORD /*timeslot*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG FreeRxConn(DRV_REQUESTID /*req*/) { return LINEERR_OPERATIONUNAVAIL; }
    // Writes the transmit timeslot to "*timeslot" when it completes.
    virtual LONG GetTxConn(DRV_REQUESTID /*req*/, DWORD* /*timeslot*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG LinkMainte(DRV_REQUESTID /*req*/, DWORD /*device*/, DWORD /*operation*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG LineSpecificOperation(DRV_REQUESTID /*req*/, const DWORD* /*block*/, DWORD /*size*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG LineMainte(DRV_REQUESTID /*req*/, bool /*in_service*/) { return LINEERR_OPERATIONUNAVAIL; }
    // The whole LINEDEVCAPS, LINEDEVSTATUS; REQUIRES: dwTotalSize bytes are writable.
    virtual LONG LineGetDevCaps(LINEDEVCAPS* /*caps*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG GetLineDevStatus(LINEDEVSTATUS* /*status*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG LineSetStatusMessage(DWORD /*line_states*/, DWORD /*address_states*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual void SetDefaultMediaDetection(DWORD media_modes) { media_modes_ = media_modes; }
    virtual DWORD GetNumAddresses() { return 0; }
    // The id of the address whose number is "dn": false when none has it.
    virtual bool FindAddress(const char16_t* /*dn*/, DWORD* /*address_id*/) { return false; }
    // OUT: the number of address "address_id"; false when the line has no such address.
    virtual bool GetAddressDn(DWORD /*address_id*/, std::u16string* /*dn*/) { return false; }

    DWORD media_modes() const { return media_modes_; }

  private:
    DWORD media_modes_ = 0;
};

class KWtl_CTapiCall : public CCall {
  public:
    virtual LONG Answer(DRV_REQUESTID /*req*/, const char* /*uui*/, DWORD /*size*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG CloseCall() { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG CompleteXfer(DRV_REQUESTID /*req*/, KWtl_CTapiCall* /*consult*/, HTAPICALL /*conf*/,
                              HDRVCALL* /*conf_out*/, DWORD /*mode*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG Dial(DRV_REQUESTID /*req*/, const char16_t* /*dest*/, DWORD /*country*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG Drop(DRV_REQUESTID /*req*/, const char* /*uui*/, DWORD /*size*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG SetupTransfer(DRV_REQUESTID /*req*/, HTAPICALL /*consult*/, HDRVCALL* /*consult_out*/,
                               const LINECALLPARAMS* /*params*/) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    virtual LONG Unhold(DRV_REQUESTID /*req*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual LONG GetCallInfo(LINECALLINFO* /*info*/) { return LINEERR_OPERATIONUNAVAIL; }
    virtual DWORD GetAvailFeatures() { return 0; }
    // OUT: the call's address id; false when the call has no address.
    virtual bool GetAddressId(DWORD* /*address_id*/) { return false; }
};
