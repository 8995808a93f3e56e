// The scripted plug-in and certificate manager of the layer's tests: what they
// answer and what they were asked, in one record that the test finds with
// dlsym("qxssl_fake_control") in the same loaded library.
//
// Thread-safety: one test thread at a time.
#pragma once

struct SslFakeControl {
    // Answers.
    int certif_result = 0;      // what the manager's Run returns
    int certif_changed = 0;     // what it reports as changed
    bool init_fails = false;    // Initialize answers 0
    bool reinit_fails = false;  // Reinitialize answers 0
    bool no_session = false;    // CreateSession gives none
    bool start_throws = false;  // Start throws
    bool read_throws = false;   // Read throws
    int read_result = -1;       // Read answers this (> 0: fills that many 'x', capped at the length)
    // Calls seen.
    int created = 0;  // credentials made
    int deleted = 0;  // credentials deleted
    int initialized = 0;
    int reinitialized = 0;
    int certif_runs = 0;
    int sessions = 0;  // sessions alive
    int last_read_length = 0;
    int set_options = 0;  // session options set
};

extern "C" SslFakeControl* qxssl_fake_control();
