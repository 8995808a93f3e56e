// The daemon's settings from the registry (under the directory server's key)
// and from the daemon's own arguments.
//
// Thread-safety: read on the server thread before the listeners open.
#pragma once

// Reads "Idle Timeout", "UseAsyncSocket", "DPriority", "WPriority",
// "WDPriority" and "WriteTimeout" into sd_settings(), the version text and
// start time from the daemon hooks. Returns the plain port: "plain_port", or
// in service mode the "LdapPort" value when it is set; remembered for reloads.
// Values that are absent or out of their range keep their defaults (traced).
int daemon_settings_read(int plain_port);

// The plain port the daemon was started with.
int daemon_settings_plain_port();

// Parses a priority value: -2, -1, 1 and 2 stand for themselves, anything else is 0.
int daemon_priority_value(const char* text);

// Sets the calling thread's priority from a priority value (-2 to 2) as a nice
// value; raising needs a privilege the service does not have, so a refusal is
// traced and ignored.
void daemon_set_thread_priority(int priority);
