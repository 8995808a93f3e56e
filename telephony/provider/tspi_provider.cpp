// The provider entry points: version negotiation, enumeration, start and stop,
// and the installation calls that only trace.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/text/text.h"
#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/tspi.h"

// Settles the interface version for the provider as a whole or for one line. The checks run in a
// fixed order: null pointer, then device, then range, so an unknown device is reported even when
// the range is wrong too. A range of 0x00010004 to 0x00030000 contains 2.0 and succeeds; *version
// is written on success only.
LONG TSPI_lineNegotiateTSPIVersion(DWORD device_id, DWORD low, DWORD high, DWORD* version) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_lineNegotiateTSPIVersion deviceId=%u low=0x%x high=0x%x", device_id,
               low, high);
    if (!version) return LINEERR_INVALPOINTER;
    // INITIALIZE_NEGOTIATION names no line, so it must be answerable before a provider object
    // exists.
    if (device_id != INITIALIZE_NEGOTIATION) {
        CProvider* p = KWtl_GetProvider();
        if (!p || !p->GetLine(device_id)) return LINEERR_BADDEVICEID;
    }
    // Only 2.0 is ever agreed: TSPI_lineOpen accepts no other.
    if (low > kTAPI_VERSION_2_0 || high < kTAPI_VERSION_2_0) return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = kTAPI_VERSION_2_0;
    return 0;
}

LONG TSPI_providerConfig(HWND /*owner*/, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerConfig providerId=%u", provider_id);
    return 0;
}

LONG TSPI_providerInstall(HWND /*owner*/, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerInstall providerId=%u", provider_id);
    return 0;
}

LONG TSPI_providerRemove(HWND /*owner*/, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerRemove providerId=%u", provider_id);
    return 0;
}

LONG TUISPI_providerInstall(TUISPIDLLCALLBACK /*callback*/, HWND /*owner*/, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TUISPI_providerInstall providerId=%u", provider_id);
    return 0;
}

LONG TUISPI_providerRemove(TUISPIDLLCALLBACK /*callback*/, HWND /*owner*/, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerRemove providerId=%u", provider_id);
    return 0;
}

// Opens the configuration database and counts the lines, then leaves a CEnum record that
// TSPI_providerInit picks up. Links with 30 and 15 channels, for example, give 45 lines. The
// counts are written only once the database is open.
LONG TSPI_providerEnumDevices(DWORD provider_id, DWORD* num_lines, DWORD* num_phones, HPROVIDER provider,
                              LINEEVENT line_create, PHONEEVENT phone_create) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerEnumDevices providerId=%u", provider_id);
    if (!num_lines || !num_phones) return LINEERR_INVALPOINTER;
    KWtl_InitCodeTexts();
    if (KWtl_CDb::InitDb() != 0) return LINEERR_OPERATIONFAILED;
    DWORD lines = 0;
    // Links are numbered from 1, hence the inclusive upper bound; with no links the sum stays 0.
    for (DWORD link = 1; link <= KWtl_CDb::GetNumLinks(); ++link) lines += KWtl_CDb::GetNumChannels(link);
    *num_lines = lines;
    *num_phones = 0;
    auto e = std::make_unique<CEnum>();
    e->providerId = provider_id;
    e->provider = provider;
    e->numLines = lines;
    e->numPhones = 0;
    e->lineCreate = line_create;
    e->phoneCreate = phone_create;
    KWtl_SetEnum(std::move(e));
    return 0;
}

// Builds and starts the provider from the ids TAPI assigned and the database's link counts, so the
// database has to be open by now.
LONG TSPI_providerInit(DWORD version, DWORD provider_id, DWORD line_base, DWORD phone_base,
                       DWORD_PTR num_lines, DWORD_PTR num_phones, ASYNC_COMPLETION completion,
                       DWORD* /*options*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerInit providerId=%u lineBase=%u numLines=%lu", provider_id,
               line_base, static_cast<unsigned long>(num_lines));
    HPROVIDER handle = nullptr;
    // The record serves one init: its handle is copied out before the record is dropped. Without a
    // record the handle stays null.
    if (CEnum* e = KWtl_GetEnum()) {
        if (provider_id != e->providerId || num_lines > e->numLines || num_phones > e->numPhones) {
            std::fputs("Invalid Params\n", stdout);
            std::fflush(stdout);
        }
        handle = e->provider;
        KWtl_SetEnum(nullptr);
    }
    KWtl_SetProvider(nullptr);  // a provider left by an init without shutdown stops first
    auto owned = std::make_unique<CProvider>(
        version, provider_id, handle, completion, static_cast<DWORD>(num_lines), line_base, phone_base,
        KWtl_CDb::GetNumLinks(), KWtl_CDb::GetNumSmdi(), KWtl_GetProviderParts());
    // Kept as a plain pointer because "owned" is empty after the move below.
    CProvider* provider = owned.get();
    KWtl_SetProvider(std::move(owned));  // the links enter their lines while they start
    DWORD rc = provider->Init();
    if (rc != 0) {
        std::printf("Provider Init Failed. Rc=%u\n", rc);
        std::fflush(stdout);
        // A provider that failed to start must not stay reachable through KWtl_GetProvider;
        // "provider" may not be used past this point.
        KWtl_SetProvider(nullptr);
        return LINEERR_OPERATIONFAILED;
    }
    return 0;
}

// Undoes the start in reverse: the provider goes first, then the database it was configured from.
LONG TSPI_providerShutdown(DWORD version, DWORD provider_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerShutdown version=0x%x providerId=%u", version, provider_id);
    KWtl_SetProvider(nullptr);
    KWtl_CDb::UninitDb();
    return 0;
}

// Reports the file that holds this very function, found by asking the dynamic loader about the
// function's own address. The caller's buffer must have room for kTAPI_MaxPath UTF-16 units.
LONG TSPI_providerUIIdentify(char16_t* ui_library) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "TSPI_providerUIIdentify");
    if (!ui_library) return LINEERR_INVALPOINTER;
    Dl_info info{};
    std::string path;
    // dladdr returns 0 on failure, unlike most C calls; the path then stays empty and the call
    // still returns 0.
    if (::dladdr(reinterpret_cast<void*>(&TSPI_providerUIIdentify), &info) != 0 && info.dli_fname) {
        char full[PATH_MAX];
        // realpath yields an absolute path with links resolved and needs PATH_MAX bytes; if it
        // fails, the loader's own name for the file is used.
        path = ::realpath(info.dli_fname, full) ? full : info.dli_fname;
    }
    qx::text::CopyBounded(ui_library, kTAPI_MaxPath, qx::text::FromUtf8(path));
    return 0;
}
