// A support library for the engine's tests: every hook call is appended as a
// line to the file named by BKTEST_RECORD, and the results come from the
// environment (BKTEST_START_RC, BKTEST_END_RC, BKTEST_HOOK_RC for phase 1;
// BKTEST_HOOK_SLEEP_MS delays each phase-1 call so a test can cancel mid-walk;
// BKTEST_HOOK_GATE names a file each phase-1 call waits for, at most 30 s).
// Built several times under different names; BKTEST_NO_START leaves out the
// start hook.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/engine/bk_application.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Record(const std::string& line) {
    const char* file = std::getenv("BKTEST_RECORD");
    if (!file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %s\n", BKTEST_NAME, line.c_str());
        std::fclose(f);
    }
}

int Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

}  // namespace

EXPORT std::int32_t KWbkp_Environment(KWbkp_tEnvironment* env) {
    Record(std::string("Environment logs=") +
           (env && env->operation_log && env->customer_log ? "yes" : "no"));
    return 0;
}

#ifndef BKTEST_NO_START
EXPORT std::int32_t KWbkp_StartBackup(CKWbkp_BSpec* spec, void* context) {
    std::memcpy(context, "ctx-1234", 8);
    Record("StartBackup " + spec->header.application_id.ToUtf8());
    return Env("BKTEST_START_RC");
}
#endif

EXPORT std::int32_t KWbkp_StartRestore(CKWbkp_BSpec* spec, void*) {
    Record("StartRestore " + std::to_string(spec->header.backup_id.GetLength()) + " " +
           spec->header.backup_id.ToUtf8());
    return Env("BKTEST_START_RC");
}

EXPORT std::int32_t KWbkp_EndBackup(std::uint32_t error, CKWbkp_BSpec*, void* context) {
    char ctx[9] = {};
    std::memcpy(ctx, context, 8);
    Record("EndBackup " + std::to_string(error) + " " + ctx);
    return Env("BKTEST_END_RC");
}

EXPORT std::int32_t KWbkp_BackupHook(std::int32_t phase, CKWbkp_Node* node, std::uint32_t* word) {
    Record("BackupHook " + std::to_string(phase) + " " + node->info.description.ToUtf8() +
           " word=" + std::to_string(*word) + " status=" + std::to_string(node->backup_result.status));
    if (phase == 1) {
        *word = 77;
        if (int ms = Env("BKTEST_HOOK_SLEEP_MS")) ::usleep(static_cast<useconds_t>(ms) * 1000);
        if (const char* gate = std::getenv("BKTEST_HOOK_GATE"))
            for (int i = 0; i < 3000 && ::access(gate, F_OK) != 0; ++i) ::usleep(10000);
        return Env("BKTEST_HOOK_RC");
    }
    return 0;
}

EXPORT std::int32_t KWbkp_EndRestore(std::uint32_t error, CKWbkp_BSpec*, void*) {
    Record("EndRestore " + std::to_string(error));
    return Env("BKTEST_END_RC");
}

EXPORT std::int32_t KWbkp_RestoreHook(std::int32_t phase, CKWbkp_Node* node, std::uint32_t* word) {
    Record("RestoreHook " + std::to_string(phase) + " " + node->info.description.ToUtf8() +
           " status=" + std::to_string(node->restore_result.status));
    if (phase == 1) {
        *word = 5;
        if (int ms = Env("BKTEST_HOOK_SLEEP_MS")) ::usleep(static_cast<useconds_t>(ms) * 1000);
        if (const char* gate = std::getenv("BKTEST_HOOK_GATE"))
            for (int i = 0; i < 3000 && ::access(gate, F_OK) != 0; ++i) ::usleep(10000);
        return Env("BKTEST_RESTORE_HOOK_RC");
    }
    return 0;
}
