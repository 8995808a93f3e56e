// The reporter's broker and component (the ProgID "Quorvane.QXRPXBroker" and
// its component interface 0x80): QXrpx_CreateBroker stands for creating the
// broker object, GetComponentInterface and QueryInterface in one step; the
// component's OnConfigUpdate tells the reporter that a configuration object
// changed. The production component spools each update for the service "rpx"
// (run/spool/rpx/, docs/formats/service_spool.md). Tests install a
// RecordingSink: a delivery that fails with QXrpx_kRpcServerUnavailable or
// QXrpx_kRpcCallFailed stands for a broker that went away.
//
// Thread-safety: a component may be used from any thread at once.
// Ownership: shared; the reporter notifier holds the process-wide one.
#pragma once

#include <memory>
#include <string>

#include "platform/spool/spool.h"

using QXrpx_tHResult = long;
inline constexpr QXrpx_tHResult QXrpx_kOk = 0;
inline constexpr QXrpx_tHResult QXrpx_kRpcServerUnavailable = static_cast<long>(0x800706BAu);
inline constexpr QXrpx_tHResult QXrpx_kRpcCallFailed = static_cast<long>(0x800706BFu);

class QXrpxComponent {
  public:
    virtual ~QXrpxComponent() = default;
    // Returns QXrpx_kOk or a failed HRESULT.
    virtual QXrpx_tHResult OnConfigUpdate(long action, const std::u16string& class_name,
                                          const std::u16string& object_id, const std::u16string& changed) = 0;
};

// OUT: *component. Returns QXrpx_kOk (a failure code is reserved for brokers
// that cannot be reached; the spooled form always can).
QXrpx_tHResult QXrpx_CreateBroker(std::shared_ptr<QXrpxComponent>* component);

void QXrpx_SetSink(qx::spool::CallSink* sink);
