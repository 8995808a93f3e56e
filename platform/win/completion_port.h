// I/O completion ports as Windows has them, for two kinds of user: a pool of
// workers that each take one socket's readiness at a time (the directory's
// request readers), and a plain queue of posted blocks with one consumer (the
// telephony event queue).
//
// On Linux a port is an epoll set plus an eventfd. A bound descriptor sits in
// the set with EPOLLONESHOT, armed by each ReadFile: when it turns readable one
// waiter wins the event, performs the read and receives its completion, and the
// descriptor stays disarmed until its owner calls ReadFile again. So a
// descriptor never has two completions in flight, and its requests are handled
// one after another on whichever threads take them. Posted packets and the
// aborted completions of cancelled reads wait in the port's FIFO; the eventfd
// is readable exactly while that FIFO is non-empty or the port is closed, which
// wakes the waiters in epoll_wait.
//
// Thread-safety: every call may be made from any thread; any number of threads
// may wait on one port at once.
// Ownership: a port handle belongs to its creator until CloseHandle. Buffers and
// OVERLAPPED records passed to ReadFile, and the OVERLAPPED pointers of posted
// packets, are the caller's and are only carried, never freed.
// Failures set the calling thread's GetLastError().
#pragma once

#include "platform/win/named_event.h"
#include "platform/win/win_types.h"

// Creates a port: "file" INVALID_HANDLE_VALUE, "existing_port" null; "key" is
// ignored. "concurrency" is accepted and not enforced: every waiter that finds
// a completion runs (Windows would hold back waiters beyond it).
// Returns the port, or null on error (ERROR_INVALID_PARAMETER for any other
// "file"/"existing_port" pair, ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY).
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD concurrency);

// Binds descriptor "fd" (a socket, pipe or other pollable descriptor) to the
// port "existing_port"; its completions carry "key". Binding arms nothing: a
// completion comes only for a ReadFile. Returns "existing_port", or null with
// ERROR_INVALID_HANDLE (fd not open, no such port) or ERROR_INVALID_PARAMETER
// (fd is bound already, or existing_port is null).
HANDLE CreateIoCompletionPort(int fd, HANDLE existing_port, ULONG_PTR key, DWORD concurrency);

// Starts the overlapped read of up to "bytes" bytes from the bound "fd" into
// "buffer". The read is always left pending: returns FALSE with
// ERROR_IO_PENDING, and *read (may be null) is untouched. Once fd is readable
// (data, end of stream or an error) exactly one waiter of the port performs one
// non-blocking read and receives the completion: TRUE with the byte count (0:
// the peer closed), or FALSE with the error (ERROR_NETNAME_DELETED for a reset).
// REQUIRES: "buffer" and "ov" stay valid until the completion is delivered.
// On error (then no completion comes): FALSE with ERROR_INVALID_HANDLE (fd not
// bound, or not pollable), ERROR_BUSY (a read of fd is pending already) or
// ERROR_INVALID_PARAMETER (null buffer or ov, or "bytes" 0).
BOOL ReadFile(int fd, void* buffer, DWORD bytes, DWORD* read, OVERLAPPED* ov);

// Ends the pending read of "fd" ("ov": that read's record, or null for any). Its
// completion still comes, as FALSE with ERROR_OPERATION_ABORTED and 0 bytes.
// Returns TRUE; FALSE with ERROR_NOT_FOUND when no such read is pending (none
// was started, or its completion is delivered already), ERROR_INVALID_HANDLE
// when fd is not bound.
BOOL CancelIoEx(int fd, OVERLAPPED* ov);

// Unbinds "fd" from its port; call it before close(2). Windows drops a handle's
// binding when the handle closes, but a descriptor number is reused by the very
// next open or accept, so here the binding must go first. A pending read ends as
// with CancelIoEx (its aborted completion still comes). When this returns, no
// thread of the port touches fd any more, and fd may be bound again.
// Returns TRUE; FALSE with ERROR_INVALID_HANDLE when fd is not bound.
BOOL UnbindIoCompletionPort(int fd);

// Queues a packet of "bytes", "key" and "ov" (may be null). Packets are
// delivered first in, first out, each to one waiter, as TRUE.
// Returns TRUE; FALSE with ERROR_INVALID_HANDLE for a handle that is no open
// port, ERROR_NOT_ENOUGH_MEMORY.
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* ov);

// Waits up to "timeout_ms" (0: only takes what is there; INFINITE: no limit)
// for one completion of "port". OUT: *bytes, *key, *ov.
// Returns TRUE for a posted packet or a successful read. FALSE with *ov set (and
// *bytes, *key) for a read that failed or was aborted; GetLastError() says why.
// FALSE with *ov null and nothing else written when no completion came:
// WAIT_TIMEOUT, ERROR_ABANDONED_WAIT_0 (the port was closed before or during the
// wait), ERROR_INVALID_HANDLE (no such port) or ERROR_INVALID_PARAMETER (a
// null OUT pointer).
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** ov, DWORD timeout_ms);

// A descriptor that polls readable while "port" may have a completion to give
// (packets queued, a bound descriptor ready, or the port closed), for a thread
// that waits on several things at once. Readability is a hint: follow it with
// GetQueuedCompletionStatus(.., 0), which may still time out. Returns -1 with
// ERROR_INVALID_HANDLE for a handle that is no open port. The descriptor stays
// the port's: valid while the handle is open, never to be closed by the caller.
int CompletionPortWaitFd(HANDLE port);

// CloseHandle (named_event.h) on a port wakes every waiter with
// ERROR_ABANDONED_WAIT_0, drops the packets still queued (their blocks are the
// posters' to free: drain the port first when they are owned) and unbinds every
// descriptor still bound, whose pending reads then give no completion.
