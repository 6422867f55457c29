// -o OUT and "-" as FILE: FILE copied into a working file, the run on it,
// then OUT put in place or the bytes copied to standard output.
#include "platform/hosted/output.h"

#include <string.h>

#include "platform/hosted/arena.h"
#include "platform/hosted/run_file.h"
#include "platform/hosted/system.h"

namespace hosted {

namespace {

struct OutputRun {
    bool active = false;
    bool from_stdin = false;
    bool to_stdout = false;
    sys::Argument out;
    sys::File input;
    sys::Error input_error = 0;  // FILE could not be opened
    sys::Error out_error = 0;    // OUT names something that cannot be replaced
    uint32_t permissions = 0;
    bool working = false;  // the run's file is the working file
    unsigned char* buffer = nullptr;  // one transfer's worth, in the arena
};
OutputRun g_output;

constexpr size_t TRANSFER = 65536;

// The run's transfer buffer.  false: no memory for it, reported.
bool have_buffer(bool about_output) {
    if (g_output.buffer == nullptr)
        g_output.buffer = static_cast<unsigned char*>(hosted::arena_allocate(TRANSFER, 16));
    if (g_output.buffer == nullptr) native::output_failed(about_output, "not enough memory");
    return g_output.buffer != nullptr;
}

// Copies FILE (or standard input) into the working file.  false: reported.
bool copy_input(sys::file_t working) {
    const sys::file_t from = g_output.from_stdin ? sys::standard_file(0) : g_output.input.get();
    if (!have_buffer(false)) return false;
    unsigned char* const buffer = g_output.buffer;
    int64_t at = 0;
    for (;;) {
        size_t got = 0;
        if (const sys::Error e = sys::read(from, buffer, TRANSFER, &got)) {
            native::output_failed(false, sys::error_text(e));
            return false;
        }
        if (got == 0) return true;
        size_t done = 0;
        if (const sys::Error e = sys::write_at(working, buffer, got, at, &done)) {
            native::output_failed(true, sys::error_text(e));
            return false;
        }
        at += int64_t(got);
    }
}

// The converted image on standard output.
bool copy_to_stdout(sys::file_t working) {
    const sys::file_t to = sys::standard_file(1);
    if (!have_buffer(true)) return false;
    unsigned char* const buffer = g_output.buffer;
    int64_t at = 0;
    for (;;) {
        size_t got = 0;
        if (const sys::Error e = sys::read_at(working, buffer, TRANSFER, at, &got)) {
            native::output_failed(true, sys::error_text(e));
            return false;
        }
        if (got == 0) return true;
        size_t done = 0;
        const sys::Error e = sys::write(to, buffer, got, &done);
        if (e != 0 || done < got) {
            native::output_failed(true, e != 0 ? sys::error_text(e) : "the device takes no more");
            return false;
        }
        at += int64_t(got);
    }
}

}  // namespace

bool output_is_input(const FileArgument& file, const char* out) {
    g_output = OutputRun();
    g_output.active = true;
    g_output.from_stdin = strcmp(file.shown, "-") == 0;
    g_output.to_stdout = strcmp(out, "-") == 0;
    sys::FileIdentity input;
    if (!g_output.from_stdin) {
        g_output.input_error = sys::open_input(file.system, &g_output.input, &input, &g_output.permissions);
        if (g_output.input_error != 0) return false;
    }
    if (g_output.to_stdout) return false;
    g_output.out = sys::output_argument(out);
    bool exists = false;
    sys::FileIdentity named;
    g_output.out_error = sys::identify(g_output.out, &exists, &named);
    if (g_output.out_error != 0 || !exists || g_output.from_stdin || !(named == input)) return false;
    g_output = OutputRun();
    return true;
}

bool start_output(sys::Tail* tail) {
    if (g_output.input_error != 0) {
        native::output_failed(false, sys::error_text(g_output.input_error));
        return false;
    }
    if (g_output.out_error != 0) {
        native::output_failed(true, sys::error_text(g_output.out_error));
        return false;
    }
    sys::File working;
    if (const sys::Error e = sys::make_working_file(g_output.to_stdout ? nullptr : &g_output.out, &working)) {
        native::output_failed(true, sys::error_text(e));
        return false;
    }
    if (!copy_input(working.get())) return false;
    g_output.input.reset();
    g_output.working = true;
    sys::bind_run_file(static_cast<sys::File&&>(working), tail);
    run_file().kept = true;
    return true;
}

void finish_output() {
    if (!g_output.active) return;
    const native::OutputOutcome outcome = native::output_outcome();
    if (g_output.working && outcome != native::OutputOutcome::NONE) {
        // From here to the line an interruption waits: OUT in place is
        // named by its line.
        sys::hold_interruption();
        const sys::file_t working = run_file().file.get();
        bool placed = false;
        if (g_output.to_stdout) {
            placed = copy_to_stdout(working);
        } else if (const sys::Error e = sys::place_working_file(working, g_output.out, !g_output.from_stdin,
                                                                g_output.permissions)) {
            native::output_failed(true, sys::error_text(e));
        } else {
            placed = true;
        }
        if (placed) native::output_placed();
        sys::release_interruption();
    }
    run_file().file.reset();
    g_output = OutputRun();
}

}  // namespace hosted
