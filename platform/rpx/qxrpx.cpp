// The reporter's component as spooled calls.
#include "platform/rpx/qxrpx.h"

namespace {

qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("rpx");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

class SpooledComponent : public QXrpxComponent {
  public:
    QXrpx_tHResult OnConfigUpdate(long action, const std::u16string& class_name,
                                  const std::u16string& object_id, const std::u16string& changed) override {
        unsigned long rc = Slot().Get()->Deliver(qx::spool::Call{"OnConfigUpdate", {}}
                                                     .Arg("action", std::to_string(action))
                                                     .Arg("class", class_name)
                                                     .Arg("objectid", object_id)
                                                     .Arg("changed", changed));
        return static_cast<QXrpx_tHResult>(rc);
    }
};

}  // namespace

void QXrpx_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

QXrpx_tHResult QXrpx_CreateBroker(std::shared_ptr<QXrpxComponent>* component) {
    *component = std::make_shared<SpooledComponent>();
    return QXrpx_kOk;
}
