// The transfer agent's commands as spooled calls.
#include "platform/mta/qxmta.h"

using qx::spool::Call;

namespace {

// Both objects are made on first use, so a call from another file's static initialiser works too.
// "production" must come first because the slot starts out pointing at it.
qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("mta");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

// The sink is looked up for every call, so a newly installed one gets the very next command. The
// sink's result is returned unchanged.
unsigned long Send(const Call& call) {
    return Slot().Get()->Deliver(call);
}

}  // namespace

// All commands share the one slot, so this redirects every one of them for the whole process, not
// just for the calling thread.
void QXmta_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

// A sink sees only the call name and these argument names, which need not match the parameters:
// manual_resync travels as "manual". The compiler does not notice a changed string, so whatever
// reads the calls has to change with it.
unsigned long QXmta_ulAddGrUser(const std::u16string& mailbox, unsigned long location,
                                const std::u16string& message, unsigned long manual_resync) {
    return Send(Call{"QXmta_ulAddGrUser", {}}
                    .Arg("mailbox", mailbox)
                    .Arg("location", location)
                    .Arg("message", message)
                    .Arg("manual", manual_resync));
}

// Carries the new mailbox and location beside the old pair, so that one call describes a move or a
// renaming. Nothing here checks whether the two pairs differ.
unsigned long QXmta_ulUpdateGrUser(const std::u16string& mailbox, unsigned long location,
                                   const std::u16string& old_mailbox, unsigned long old_location,
                                   const std::u16string& message, unsigned long voice_item,
                                   unsigned long manual_resync) {
    return Send(Call{"QXmta_ulUpdateGrUser", {}}
                    .Arg("mailbox", mailbox)
                    .Arg("location", location)
                    .Arg("oldmailbox", old_mailbox)
                    .Arg("oldlocation", old_location)
                    .Arg("message", message)
                    .Arg("voiceitem", voice_item)
                    .Arg("manual", manual_resync));
}

// Uses the same "oldmailbox" and "oldlocation" names as the update, so a sink can read the pair
// alike in both.
unsigned long QXmta_ulDelGrUser(const std::u16string& old_mailbox, unsigned long old_location) {
    return Send(
        Call{"QXmta_ulDelGrUser", {}}.Arg("oldmailbox", old_mailbox).Arg("oldlocation", old_location));
}

// Has no arguments, so the name is the whole message. The result tells how the delivery went and
// not whether a thread has restarted.
unsigned long QXmta_ulRestartGRSendThread() {
    return Send(Call{"QXmta_ulRestartGRSendThread", {}});
}

unsigned long QXmta_ulUpdateGrEmailServer(unsigned long command, const std::u16string& message) {
    return Send(Call{"QXmta_ulUpdateGrEmailServer", {}}.Arg("command", command).Arg("message", message));
}

unsigned long QXmta_ulUpdateSysInfo(unsigned long cust_prof_id, const std::u16string& message) {
    return Send(Call{"QXmta_ulUpdateSysInfo", {}}.Arg("custprofid", cust_prof_id).Arg("message", message));
}

unsigned long QXmta_ulSendSyncReq(unsigned long netw_srv_id, unsigned long command) {
    return Send(Call{"QXmta_ulSendSyncReq", {}}.Arg("netwsrvid", netw_srv_id).Arg("command", command));
}

// These four arguments also occur in QXmta_ulUpdateGrUser, so a sink has to go by the call name to
// tell the two commands apart.
unsigned long QXmta_ulUpdateRemoteUser(const std::u16string& mailbox, unsigned long location,
                                       const std::u16string& old_mailbox, unsigned long old_location) {
    return Send(Call{"QXmta_ulUpdateRemoteUser", {}}
                    .Arg("mailbox", mailbox)
                    .Arg("location", location)
                    .Arg("oldmailbox", old_mailbox)
                    .Arg("oldlocation", old_location));
}

// Differs from QXmta_ulDelGrUser in the call name alone.
unsigned long QXmta_ulDeleteRemoteUser(const std::u16string& old_mailbox, unsigned long old_location) {
    return Send(
        Call{"QXmta_ulDeleteRemoteUser", {}}.Arg("oldmailbox", old_mailbox).Arg("oldlocation", old_location));
}

// Both parameters are strings, so swapping them at a call still compiles and files the message
// text under "box".
unsigned long QXmta_ulNewMessage(const std::u16string& message, const std::u16string& box) {
    return Send(Call{"QXmta_ulNewMessage", {}}.Arg("message", message).Arg("box", box));
}

unsigned long QXmta_ulIMMUpdate(const std::u16string& folder, const std::u16string& message,
                                const std::u16string& address) {
    return Send(
        Call{"QXmta_ulIMMUpdate", {}}.Arg("folder", folder).Arg("message", message).Arg("address", address));
}

// Three numbers of one type: the order code, server, location is all that keeps them apart at a
// call.
unsigned long QXmta_ulNetDbChange(unsigned long code, unsigned long netw_srv_id, unsigned long location_id) {
    return Send(Call{"QXmta_ulNetDbChange", {}}
                    .Arg("code", code)
                    .Arg("netwsrvid", netw_srv_id)
                    .Arg("locationid", location_id));
}

// The text is passed on as given, even when empty.
unsigned long QXmta_ulSendDeletionConfirm(const std::u16string& mailbox, unsigned long location,
                                          const std::u16string& text) {
    return Send(Call{"QXmta_ulSendDeletionConfirm", {}}
                    .Arg("mailbox", mailbox)
                    .Arg("location", location)
                    .Arg("text", text));
}
