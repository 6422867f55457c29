// State the parts of the host platform share.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace hostplat {

// Start-up of one run: makes the command tail from the one argument (none:
// nullptr), resolved on the host.
void record_argument(const char* argument);

// ---- Standard output -------------------------------------------------------
// Everything the program writes to standard output (handle 1, 06h, the
// rendered text screen) collects here and reaches the host in few writes:
// at the end of the process, before the process waits for input, and when
// the buffer is full.
void out_bytes(const void* data, uint32_t count);
void out_flush();

// What the host's standard handles 0, 1 and 2 are, asked once.
struct StdHandle {
    bool known;
    bool open;
    bool character_device;
    bool terminal;
    bool null_device;
    bool regular_file;
};
const StdHandle& std_handle(int fd);

// The terminal model follows bytes written straight to a terminal stdout.
void console_note_bytes(const uint8_t* data, uint32_t count);
// Puts the terminal back (cursor shown) if the program left it changed.
void console_restore_terminal();

// ---- Interruption ----------------------------------------------------------
// A file's changes wait in its buffer until its close writes them back in
// one pwrite, so a termination signal before that leaves the file as it was
// and may end the process at once.  From the moment a change reaches a file
// while more may follow (the buffer had to move, the file was cut or
// emptied), or when the final pwrite spans pages and could be cut short,
// termination signals are held (blocked); they act once every such file is
// closed: at the end of the process, or before the process waits for input.
void hold_signals();
void release_signals_if_clean();
bool files_partly_written();

// Writes back and closes every file still open (DOS closes a process's
// handles at its end).
void close_all_handles();

// ---- Critical errors ----------------------------------------------------------
// Hands a hardware-level failure to the critical-error handler when the int 24h
// vector holds ours.  Returns true when the handler said ignore (the service
// then carries on as if it had worked); an abandon never returns.  Returns
// false when the vector is not ours: the service fails with the DOS error.
bool critical_error(uint8_t code, bool write);
void set_extended_error(uint16_t code);

}  // namespace hostplat
