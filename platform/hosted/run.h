// The run loop of a host program (run.cpp): one run of the tool per file
// argument, one after another in this process, exactly as if the program had
// been started once per argument.
#pragma once

#include <stddef.h>

#include "platform/hosted/native.h"
#include "platform/hosted/system.h"

namespace hosted {

struct FileArgument {
    const char* shown;      // as the user typed it (UTF-8 on Windows): the name the lines give
    sys::Argument system;   // as the system names it
};

// The FILEs of a command line, held by the host: count of them, the i-th
// from at(list, i).
struct FileList {
    size_t count = 0;
    FileArgument (*at)(const FileList& list, size_t i) = nullptr;
    const void* data = nullptr;  // the host's own
};

// Runs the tool over each argument in turn, every run from the state of a
// fresh process; what the arena holds now stays for every run.  Returns
// the exit status: the highest of the runs'.
int run_files(const FileList& files, const native::RunOptions& options);

}  // namespace hosted
