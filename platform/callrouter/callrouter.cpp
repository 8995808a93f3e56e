/*
 * Each API function passes through Call, which answers from the installed recorder or, without
 * one, with "unavailable". Functions with something to record then load the recorder again and
 * note their arguments, so a recorder must stay installed and alive for the whole of a call. Apart
 * from the recorder pointer, the only state kept here is the counter for key-value set handles.
 */
#include "platform/callrouter/callrouter.h"

#include <atomic>

#include "platform/callrouter/callrouter_recording.h"

namespace qx::callrouter {
namespace {

std::atomic<Recorder*> g_recorder{nullptr};
// Install does not reset it: a second recorder in the same process sees its handles go on from
// where the first one's ended.
std::atomic<CTkvs_tHandle> g_next_set{1};

unsigned long Unavailable(CT_tError* error) {
    if (error != nullptr) error->error = kCTErrorNoRouter;
    return kCTUnavailable;
}

// Answers one call: the recorder's status when one is installed (its error
// number in the record on failure), else "unavailable".
unsigned long Call(const char* name, CT_tError* error) {
    // Loaded once, so that status and error number come from the same recorder.
    Recorder* r = g_recorder.load();
    if (r == nullptr) return Unavailable(error);
    unsigned long status = r->Answer(name);
    if (status != kCTSuccess && error != nullptr) error->error = r->error_number;
    return status;
}

}  // namespace

// Logs and counts the call before the status is looked up, so failed calls are in the log too. An
// entry for the N-th call wins over one for the bare name: with "CTkvs_Create#2" set to 5, the
// first call succeeds, the second answers 5 and the third succeeds again. Setting "name#2" to
// kCTSuccess beside a failing "name" lets just the second call through.
unsigned long Recorder::Answer(const std::string& name) {
    calls.push_back(name);
    int n = ++counts_[name];
    auto it = fail.find(name + "#" + std::to_string(n));
    if (it == fail.end()) it = fail.find(name);
    return it == fail.end() ? kCTSuccess : it->second;
}

void Install(Recorder* recorder) {
    g_recorder = recorder;
}

}  // namespace qx::callrouter

using qx::callrouter::Call;
using qx::callrouter::g_recorder;

extern "C" {

unsigned long CT_Initialize(CT_tError* error) {
    return Call("CT_Initialize", error);
}

unsigned long CT_Shutdown(CT_tError* error) {
    return Call("CT_Shutdown", error);
}

// On failure *kvs is left as it was and no handle is used up.
unsigned long CTkvs_Create(CTkvs_tHandle* kvs, CT_tError* error) {
    unsigned long status = Call("CTkvs_Create", error);
    if (status == kCTSuccess && kvs != nullptr) {
        *kvs = qx::callrouter::g_next_set++;
        if (auto* r = g_recorder.load()) r->live_sets.insert(*kvs);
    }
    return status;
}

// The release is recorded whatever status is answered. A set destroyed twice appears twice in
// destroyed_sets, while what remains in live_sets was never destroyed.
unsigned long CTkvs_Destroy(CTkvs_tHandle kvs, CT_tError* error) {
    unsigned long status = Call("CTkvs_Destroy", error);
    if (auto* r = g_recorder.load()) {
        r->live_sets.erase(kvs);
        r->destroyed_sets.push_back(kvs);
    }
    return status;
}

unsigned long CTkvs_PutString(CTkvs_tHandle kvs, std::uint32_t key, const char* value, CT_tError* error) {
    unsigned long status = Call("CTkvs_PutString", error);
    // Recorded even when the call is told to fail; a null value is stored as empty text.
    if (auto* r = g_recorder.load()) r->puts.push_back({kvs, key, value != nullptr ? value : "", {}});
    return status;
}

unsigned long CTkvs_PutUInt(CTkvs_tHandle kvs, std::uint32_t key, std::uint32_t value, CT_tError* error) {
    unsigned long status = Call("CTkvs_PutUInt", error);
    if (auto* r = g_recorder.load()) r->puts.push_back({kvs, key, "", {value}});
    return status;
}

unsigned long CTkvs_PutUIntArray(CTkvs_tHandle kvs, std::uint32_t key, const std::uint32_t* values,
                                 std::uint32_t count, CT_tError* error) {
    unsigned long status = Call("CTkvs_PutUIntArray", error);
    if (auto* r = g_recorder.load()) {
        qx::callrouter::PutRecord put{kvs, key, "", {}};
        // Null "values" leaves the list empty, whatever "count" says.
        if (values != nullptr) put.values.assign(values, values + count);
        r->puts.push_back(put);
    }
    return status;
}

// Notes the profile even on failure, but hands out a session only on success. next_session is not
// advanced here, so repeated calls give the same handle unless the test changes it.
unsigned long CTses_Create(CTses_tHandle* session, const char* app_profile, std::uint32_t /*flags*/,
                           CTkvs_tHandle /*kvs*/, CT_tError* error, void* /*reserved*/) {
    unsigned long status = Call("CTses_Create", error);
    if (auto* r = g_recorder.load()) {
        r->app_profile = app_profile != nullptr ? app_profile : "";
        if (status == kCTSuccess && session != nullptr) *session = r->next_session;
    }
    return status;
}

unsigned long CTses_Destroy(CTses_tHandle /*session*/, CTkvs_tHandle /*kvs*/, CT_tError* error,
                            void* /*reserved*/) {
    return Call("CTses_Destroy", error);
}

unsigned long KWtcr_AcquireService(CTses_tHandle /*session*/, std::uint32_t /*flags*/, CTkvs_tHandle /*kvs*/,
                                   CT_tError* error, void* /*reserved*/) {
    return Call("KWtcr_AcquireService", error);
}
}
