// The notification server's calls as spooled calls.
#include "platform/ns/qxns.h"

using qx::spool::Call;

namespace {

qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("ns");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

unsigned long Send(const Call& call) {
    return Slot().Get()->Deliver(call);
}

}  // namespace

std::string QXns_IdText(const QXns_tUserId& id) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : id) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void QXns_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

unsigned long QXns_UserProfileChg(QXns_tUserId user_id, unsigned long deleted, const std::string& text) {
    return Send(Call{"QXns_UserProfileChg", {}}
                    .Arg("userid", QXns_IdText(user_id))
                    .Arg("deleted", deleted)
                    .Arg("text", text));
}

unsigned long QXns_COSProfileChg(unsigned long cos_id) {
    return Send(Call{"QXns_COSProfileChg", {}}.Arg("cosid", cos_id));
}

unsigned long QXns_AlarmProfileChg() {
    return Send(Call{"QXns_AlarmProfileChg", {}});
}

unsigned long QXns_VFProfileChg(long vf_profile_id, const std::string& first, const std::string& second) {
    return Send(Call{"QXns_VFProfileChg", {}}
                    .Arg("vfprofid", std::to_string(vf_profile_id))
                    .Arg("first", first)
                    .Arg("second", second));
}
