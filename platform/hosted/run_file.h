// The run's file: the file the run's argument named, opened once when the
// run starts (sys::open_argument) and bound to the command tail's spelling
// of it in drive C:'s root.  Every service that names it goes through this
// one object, whatever the name denotes on the disk by then; a handle of it
// is marked run_file, so that a write-back that finds the file's length
// changed by another program cuts the run off from it.
#pragma once

#include <string>
#include <string_view>

#include "platform/hosted/system.h"
#include "platform/platform.h"

namespace hosted {

struct RunFile {
    sys::File file;
    // A write-back found the file's length changed by another program: the
    // run's changes never reached it, and nothing of the run reaches it again.
    bool changed_elsewhere = false;
    bool bound = false;
    // Why an open of it for writing was refused (errors.h): the reason a
    // write through a handle opened for reading only fails.
    sys::Error write_refusal = 0;
    // The argument reaches no file: why, in the system's words.
    sys::Error absent_reason = 0;
    // A dry run: the file is opened for reading only, no lock is taken and
    // nothing is made; foreseen is why the real run would fail (a reason of
    // errors.h: refused at the open when it is LOCKED, else at the first
    // write), 0 when it would not.
    bool dry_run = false;
    sys::Error foreseen = 0;
    std::string name;  // the tail's spelling, upper-cased, as the core hands it on
    std::string form;  // its DOS form

    // Does a name in the root whose last component is last (form: that
    // component's DOS form, empty when it has none) name the run's file?
    bool named_by(std::string_view last, std::string_view last_form) const {
        return bound && (last == name || (!last_form.empty() && last_form == form));
    }
};

// The run's file of the run going on.
RunFile& run_file();
// Binds the spelling name and the DOS form form, in the root, to it.
void bind_run_name(std::string name, std::string form);
// An open of the run's file: DOS_OK while the run may still reach it.
dos::DosError run_file_reachable();

}  // namespace hosted
