// State the parts of the Windows platform share.
#pragma once

#include <stdint.h>

#include <string>

namespace winplat {

// Start-up of one run: the argument (as the system gave it, UTF-16) is
// resolved into the run's file, opened once; the command tail names it.
void begin_files(const std::wstring& argument);
// The end of one run: every handle the run left open is closed, the run's
// file last.
void end_files();

}  // namespace winplat
