// -o OUT, and "-" as FILE: the converted image goes to OUT (a file, or
// standard output) and FILE is not touched.
//
// The conversion runs exactly as it does on a file in place, on a working
// file: FILE (or standard input, read whole) is copied into a file no
// directory lists, made beside OUT where the system can (sys::
// make_working_file); that file becomes the run's file (sys::bind_run_file)
// and the core converts it through its one object as it would FILE.  Then
// the working file is put in place as OUT, whole, or its bytes copied to
// standard output; a run that fails, a dry run and a FILE that is no image
// the tool converts leave OUT as it was.
#pragma once

#include "platform/hosted/native.h"
#include "platform/hosted/run.h"

namespace hosted {

// Before the run: opens FILE and looks at what OUT names.  true: OUT is
// FILE itself (the same file, however named), and the run is an in-place
// one.
bool output_is_input(const FileArgument& file, const char* out);
// The start of the run: FILE's bytes in the working file, bound as the
// run's file; *tail names it.  false: the run ends here, reported.
bool start_output(sys::Tail* tail);
// After the run: OUT put in place when the run converted the image or
// found it in the range already; the working file dropped in every case.
void finish_output();

}  // namespace hosted
