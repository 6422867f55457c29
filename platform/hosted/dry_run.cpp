// What a dry run foresees at the conversion: a refusal its host found at the
// open, else one of the write-back of the palette where the tool writes it:
// the last 768 bytes of a 256-colour image, bytes 16-63 of a 16-colour one.
#include "platform/hosted/dry_run.h"

#include "platform/hosted/process_state.h"
#include "platform/program.h"

namespace hosted {

sys::Error foreseen_at_conversion() {
    RunFile& run = run_file();
    if (run.foreseen != 0) return run.foreseen;
    for (const Handle& h : g_process.handles) {
        if (!h.used || !h.run_file || h.device) continue;
        const int64_t length = h.block.size();
        const bool at_end = PROGRAM.layout == palette::TRAILER_256;
        run.foreseen = sys::foresee_write_back(h.number, at_end ? length - 768 : 16, at_end ? length : 64);
        break;
    }
    return run.foreseen;
}

}  // namespace hosted
