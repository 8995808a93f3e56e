// Application definitions (".app" files) and the hooks of an application's
// support library: the record kept in the application folder, and the seven
// entry points the engine calls around a backup or restore (C linkage, the
// caller removes the arguments, 32-bit signed results).
//
// Support libraries are found by the base name of the definition's library
// path only ("x.dll", "C:\any\x.dll" and "x" are all libx.so) in the one
// library folder of the installation, and a file that the service's user does
// not own, or that group or others may write, is refused: a client-written
// definition cannot make the service run code from anywhere.
//
// Thread-safety: records are values; the hooks are called on the job's thread.
#pragma once

#include <cstdint>
#include <string>

#include "backup/kit/bk_string.h"
#include "backup/spec/bk_spec.h"

class BKLogFile;

class CKWbkp_Application : public BKSerializable {
  public:
    explicit CKWbkp_Application(const char16_t* id = nullptr, const char16_t* name = nullptr,
                                const char16_t* library = nullptr)
        : application_id(id), application_name(name), library_path(library) {}
    BKString application_id;
    BKString application_name;
    BKString library_path;  // empty: the application has no support library
    int Serialize(BKArchive& ar) override;
};

// What the environment hook gets: the engine's two job logs and its trace
// binding. On this platform addresses are pointer-sized, so the words are too.
struct KWbkp_tEnvironment {
    BKLogFile* operation_log;
    BKLogFile* customer_log;
    void* trace_handle;
    void* trace_text;
    void* trace_enabled;
};

extern "C" {
using KWbkp_EnvironmentFn = std::int32_t (*)(KWbkp_tEnvironment*);
using KWbkp_StartFn = std::int32_t (*)(CKWbkp_BSpec*, void* context);
using KWbkp_EndFn = std::int32_t (*)(std::uint32_t error, CKWbkp_BSpec*, void* context);
using KWbkp_NodeHookFn = std::int32_t (*)(std::int32_t phase, CKWbkp_Node*, std::uint32_t* word);
}

struct BKRuntimeHooks {
    void* module = nullptr;
    KWbkp_EnvironmentFn environment = nullptr;
    KWbkp_StartFn start_backup = nullptr;
    KWbkp_EndFn end_backup = nullptr;
    KWbkp_StartFn start_restore = nullptr;
    KWbkp_EndFn end_restore = nullptr;
    KWbkp_NodeHookFn backup_hook = nullptr;
    KWbkp_NodeHookFn restore_hook = nullptr;
};

namespace qx::backup {
// The file name the support library of "library_path" loads from: its base
// name without folders, "x.dll" as "libx.so"; "" when no plain name is left.
std::string SupportLibraryFile(const BKString& library_path);
// 0 when "path" is a regular file owned by this process's user that group and
// others cannot write; else the Windows error (2 missing, 5 refused).
DWORD CheckSupportLibraryFile(const std::string& path);
}  // namespace qx::backup
