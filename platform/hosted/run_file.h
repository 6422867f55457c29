// The run's file: the file the run's argument named, opened once when the
// run starts (sys::open_argument) and bound to the command tail's spelling
// of it in drive C:'s root.  Every service that names it goes through this
// one object, whatever the name denotes on the disk by then: every DOS
// handle of it shares its one system file, and nothing opens it again.  A
// handle of it is marked run_file, so that a write-back that finds the
// file's length changed by another program cuts the run off from it.
#pragma once

#include <stdint.h>

#include <string_view>

#include "platform/hosted/system.h"
#include "platform/hosted/write_back_block.h"
#include "platform/platform.h"

namespace hosted {

struct RunFile {
    sys::File file;
    // The file's length and times when it was opened; the length serves the
    // first handle of it, which the run takes right away.
    int64_t size = 0;
    bool size_fresh = false;
    sys::FileTimes times;
    bool times_known = false;
    // A write-back found the file's length changed by another program: the
    // run's changes never reached it, and nothing of the run reaches it again.
    bool changed_elsewhere = false;
    // Another program changed it while a write-back no hold covered wrote
    // it: the run's changes are on it, the put-back may still reach it, but
    // nothing the run puts past its end (which that program may have cut)
    // grows it again.
    bool changed_while_written = false;
    int handles = 0;         // the DOS handles that share its file now
    bool troubled = false;   // a transfer or a write-back of it failed
    bool closed = false;     // closed once its conversion reached it
    bool kept = false;       // serves on after the run (-o's working file): never closed by it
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
    sys::Tail name;  // the tail's spelling, upper-cased, as the core hands it on
    sys::Tail form;  // its DOS form (where DOS cuts the name: the name as typed, upper-cased)

    // Does a name in the root whose last component is last (form: that
    // component's DOS form, empty when it has none) name the run's file?
    bool named_by(std::string_view last, std::string_view last_form) const {
        return bound && (last == name || (!last_form.empty() && last_form == form));
    }
};

// The run's file of the run going on.
RunFile& run_file();
// What the run's changes did to it (kept apart from the state object: its
// two windows' worth of bytes stay untouched until a run changes its file).
ChangeRecord& run_file_changes();
// The file the run opened, its length and (when known) its times, as the
// run's file.  The output of -o binds an open file of its own the same way.
void take_run_file(sys::File file, int64_t size, const sys::FileTimes* times);
// Binds the spelling name and the DOS form form, in the root, to it.
void bind_run_name(const sys::Tail& name, const sys::Tail& form);
// An open of the run's file: DOS_OK while the run may still reach it.
dos::DosError run_file_reachable();
// Closes the run's file once a conversion's changes reached it whole, nothing
// of it having failed before, so that the run has no further use for it:
// the close's answer (a network file system reports a failed write only
// then), and the lock and the write-back's hold go with it.  The run does
// not reach the file again.
sys::Error close_converted_run_file();
// The end of the run: the file is closed.  When the run's changes reached
// it and were all put back, its times are put back first, so that a run
// that converts nothing leaves it as it was.
void close_run_file();

}  // namespace hosted
