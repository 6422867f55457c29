// The int 24h handling of critical.cpp as start-up sees it; the handler
// itself is what a platform calls (platform/core_entry.h).
#pragma once

namespace runtime {

// Clears what the critical-error handling remembers; part of start-up, so
// that a host running several arguments in one process starts each afresh.
void reset_critical_state();

}  // namespace runtime
