/* A fault injector for whole-program tests, loaded with LD_PRELOAD into the
 * program under test: it fails or interrupts the file calls of the Windows
 * file layer (open and rename, which every static copy of the layer reaches
 * through the C library), so a test can break a run at an exact step.
 *
 * Settings (environment; each optional):
 *   QX_FAULT_PROGRAM            acts only in the process of this name (its
 *                               children inherit LD_PRELOAD, not the faults)
 *   QX_FAULT_CREATE=SUB:N:ERR   the Nth open with O_CREAT of a path holding
 *                               SUB fails with errno ERR
 *   QX_FAULT_RENAME=SUB:N:ERR   the Nth rename from a path holding SUB fails
 *                               with errno ERR
 *   QX_FAULT_KILL_RENAME=SUB:N  right after the Nth rename to a path holding
 *                               SUB has succeeded, the process kills itself
 *                               with SIGKILL (power lost at that moment)
 *   QX_FAULT_WRITE=TEXT:N:ERR   the Nth write whose data holds TEXT in UTF-16LE
 *                               (a record of a site history log) fails with
 *                               errno ERR, nothing written
 * Counting is per process and thread-safe (atomic counters).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxSub = 256 };

struct Rule {
    int set;
    char sub[kMaxSub];
    long nth;
    int err;
    atomic_long seen;
};

static struct Rule g_create, g_rename, g_kill, g_write;
/* g_write's text in UTF-16LE. */
static char g_write_units[2 * kMaxSub];
static size_t g_write_size;
static atomic_int g_ready;

static void ParseRule(const char* name, struct Rule* r, int with_errno) {
    const char* v = getenv(name);
    if (!v) return;
    const char* c1 = strchr(v, ':');
    if (!c1 || (size_t)(c1 - v) >= kMaxSub) return;
    memcpy(r->sub, v, (size_t)(c1 - v));
    r->sub[c1 - v] = '\0';
    char* end = NULL;
    r->nth = strtol(c1 + 1, &end, 10);
    if (r->nth < 1) return;
    if (with_errno) {
        if (!end || *end != ':') return;
        r->err = (int)strtol(end + 1, NULL, 10);
        if (r->err < 1) return;
    }
    r->set = 1;
}

static void Init(void) {
    if (atomic_load(&g_ready)) return;
    const char* program = getenv("QX_FAULT_PROGRAM");
    if (!program || strcmp(program, program_invocation_short_name) == 0) {
        ParseRule("QX_FAULT_CREATE", &g_create, 1);
        ParseRule("QX_FAULT_RENAME", &g_rename, 1);
        ParseRule("QX_FAULT_KILL_RENAME", &g_kill, 0);
        ParseRule("QX_FAULT_WRITE", &g_write, 1);
        for (size_t i = 0; g_write.set && g_write.sub[i] != '\0'; ++i) {
            g_write_units[2 * i] = g_write.sub[i]; /* ASCII texts only */
            g_write_units[2 * i + 1] = '\0';
            g_write_size = 2 * (i + 1);
        }
    }
    atomic_store(&g_ready, 1);
}

__attribute__((constructor)) static void Load(void) {
    Init();
}

/* True when "path" matches the rule and this is its Nth match. */
static int Hits(struct Rule* r, const char* path) {
    if (!r->set || !path || !strstr(path, r->sub)) return 0;
    return atomic_fetch_add(&r->seen, 1) + 1 == r->nth;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*RenameFn)(const char*, const char*);
typedef ssize_t (*WriteFn)(int, const void*, size_t);

static int OpenVia(const char* symbol, const char* path, int flags, mode_t mode) {
    Init();
    if ((flags & O_CREAT) && Hits(&g_create, path)) {
        errno = g_create.err;
        return -1;
    }
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, symbol);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    return OpenVia("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    return OpenVia("open64", path, flags, mode);
}

int rename(const char* from, const char* to) {
    Init();
    if (Hits(&g_rename, from)) {
        errno = g_rename.err;
        return -1;
    }
    RenameFn real = (RenameFn)dlsym(RTLD_NEXT, "rename");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int rc = real(from, to);
    if (rc == 0 && Hits(&g_kill, to)) {
        /* Nothing after the rename reaches the disk: no flush, no handler. */
        raise(SIGKILL);
    }
    return rc;
}

ssize_t write(int fd, const void* buf, size_t n) {
    Init();
    if (g_write.set && g_write_size > 0 && buf && memmem(buf, n, g_write_units, g_write_size) &&
        atomic_fetch_add(&g_write.seen, 1) + 1 == g_write.nth) {
        errno = g_write.err;
        return -1;
    }
    static _Atomic(WriteFn) next; /* the same value from every thread */
    WriteFn real = atomic_load(&next);
    if (!real) {
        real = (WriteFn)dlsym(RTLD_NEXT, "write");
        atomic_store(&next, real);
    }
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, buf, n);
}
