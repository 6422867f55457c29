// The run loop of a host program (run.cpp): one run of the tool per file
// argument, one after another in this process, exactly as if the program had
// been started once per argument.
#pragma once

#include <string>
#include <vector>

#include "platform/hosted/native.h"
#include "platform/hosted/system.h"

namespace hosted {

struct FileArgument {
    std::string shown;      // as the user typed it (UTF-8 on Windows): the name the lines give
    sys::Argument system;   // as the system names it
};

// Runs the tool over each argument in turn, every run from the state of a
// fresh process.  Returns the exit status: the highest of the runs'.
int run_files(const std::vector<FileArgument>& files, const native::RunOptions& options);

}  // namespace hosted
