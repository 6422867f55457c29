// The int 24h handling of critical.cpp as start-up and the put-back of a
// palette see it; the handler itself is what a platform calls
// (platform/core_entry.h).
#pragma once

namespace runtime {

// Clears what the critical-error handling remembers; part of start-up, so
// that a host running several arguments in one process starts each afresh.
void reset_critical_state();

// While set, a critical error in a disk write is answered "ignore" instead
// of abandoning the call: DOS drops what it could not write, the sectors
// keep what the disk held, and the failure is noted for the running fatal
// error hook.  For the hook that puts a file back; cleared by start-up.
void set_unwritable_writes_dropped(bool on);
// Disk reset (0Dh) with every critical error of it answered "ignore": the
// buffers DOS can write reach the disk, those it cannot are dropped, so that
// no later call meets them again.  Nothing is raised or noted.
void drop_unwritable_buffers();

}  // namespace runtime
