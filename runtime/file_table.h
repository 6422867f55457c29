// The file layer's table of open files as the rest of the runtime handles it:
// emptied at start-up, every file closed at the end of the process, the
// record of a close that the critical-error handling abandoned released.
// The tools reach their files through file_layer.h.
#pragma once

namespace runtime {

// Empties the file table; part of start-up.
void reset_file_table();

// Closes every open file; a close that fails raises its run-time error with
// the file already released, so that the end of the process, which calls
// this again, comes to an end.
void close_all_files();

// Called by the critical-error handling once a DOS call has been abandoned:
// when the abandoned call was a close, the handle is closed once more (outcome
// ignored) and its record released.
void release_abandoned_close();

}  // namespace runtime
