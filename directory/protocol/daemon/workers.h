// Completion-port workers: a pool of "iocpthreadno" threads waiting on one
// completion port. Every connection has exactly one one-byte read pending; its
// completion lets a worker read the whole request PDU with the codec, check
// that the server and the connection's kind of LDAP are enabled, run the
// request to its end on its own thread and only then post the next read. So a
// connection's requests run one after another, connections in parallel.
//
// Thread-safety: workers_create and workers_close on the server thread;
// connection_post_read on the daemon (first read) and on the worker that owns
// the connection; the rest on the workers.
#pragma once

#include "platform/win/win_types.h"

struct SdConnection;
struct SdOperation;

// The record an operation is run with.
struct SdDispatchArg {
    SdConnection* conn;
    SdOperation* op;
};

// Worker counts beyond this are refused: each worker is a thread with its own stack.
inline constexpr int kMaxWorkerThreads = 1024;

// Starts "iocpthreadno" workers and creates the completion port. Returns 1
// when the port exists, 0 otherwise (threads started before keep running until
// the shutdown flag stops them).
int workers_create();
// Waits up to "timeout_ms" for every worker to end (they end within 10 s of the
// shutdown flag), closes the handles, frees the array and the port.
void workers_close();
// The completion port, none before workers_create.
HANDLE workers_port();

// Arms the connection's next one-byte read ("first": a new connection, bound
// to the port with its slot and connection id as key). Returns 1 on success; 0
// when the connection was closed instead.
// REQUIRES: the caller owns the connection (the daemon at accept, or the
// worker that handled its completion, under the slot lock).
int connection_post_read(SdConnection* conn, int first);

// For the daemon once a connection's output queue drained below its limit:
// arms the read that stopped while the queue was full (or, for requests that
// wait inside an SSL session, hands the connection to a worker). Nothing
// happens unless reading is paused and no worker holds the connection.
void connection_resume_read(SdConnection* conn);

// The worker thread procedure; returns 1 when it ends.
unsigned long do_work(void* unused);

// Reads and checks one request PDU of "conn" and runs it.
void connection_activity(SdConnection* conn);

// Runs one operation by its request tag, with the counters around it.
void connection_dispatch(SdDispatchArg* arg);
