// The figures of the message store across processes (shared_bench.cpp).
#pragma once

// Needs the runtime root and volume 1 of msgstore_bench; "folder_10000" is the
// path of a folder of 10,000 messages.
void RunSharedBench(bool quick, const char16_t* folder_10000);
