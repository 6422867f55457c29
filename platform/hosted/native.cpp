// What a tool says on a host system: the lines on standard output, the
// reports on standard error, the options and the exit status.  Linux and
// Windows share all of it; each writes its lines its own way (write_stream)
// with its own line end.
//
// The core's own console output (an empty line, the upper-cased command tail,
// CR LF, a report with module and address, the key prompt) is the DOS
// program's; a host shows none of it.  The run tells the platform what it
// decided instead (dos::note_run), and the lines here name the file as the
// user gave it, quoted when it is not plain (platform/hosted/quoting.h):
//
//   pic.pcx demoted.                          standard output
//   vcut: ro.pcx: Permission denied           standard error, status 1
//   'a'$'\n''b.pcx' demoted.
//   ro.pcx would fail: Permission denied      a dry run: standard output,
//                                             with the report as above
//
// A report gives the reason in the words of the system the user runs (the
// system's error behind the failed call, or the tools' own reason:
// platform/hosted/errors.h); only a failure with no reason behind it keeps
// the core's message.  A name that reaches no file, which the DOS program
// passes over quietly, is a report here: on a host a mistyped name or an
// unmatched glob must not look like a file that needed nothing.
#include "platform/hosted/native.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "help_text.h"
#include "platform/hosted/arena.h"
#include "platform/hosted/dry_run.h"
#include "platform/hosted/errors.h"
#include "platform/hosted/quoting.h"
#include "platform/hosted/run_file.h"
#include "platform/hosted/system.h"
#include "platform/program.h"

#ifndef PCX_VERSION
#define PCX_VERSION "unknown"
#endif
#ifndef PCX_PACKAGE
#define PCX_PACKAGE "pcx-palette-tools"
#endif

namespace native {

using sys::error_text;
using sys::HOST_OPTIONS;
using sys::LINE_END;
using sys::MANUAL;
using sys::SLASH_OPTIONS;
using sys::write_stream;

namespace {

struct ToolText {
    const char* name;
    char description[80];
};

// Copies as much of text as room holds, a NUL after it, into out; returns
// the bytes copied.
size_t put_text(char* out, size_t room, const char* text) {
    size_t n = strlen(text);
    if (n >= room) n = room - 1;
    memcpy(out, text, n);
    out[n] = 0;
    return n;
}

// The tool's name, and the help's description of it, made from what it
// converts: "Narrow the 256-colour palette of PCX images from 0-255 to 0-63."
ToolText this_tool() {
    ToolText t{PROGRAM.name, {}};
    const bool narrow = PROGRAM.direction == palette::NARROW;
    const char* parts[] = {narrow ? "Narrow" : "Widen", " the ", PROGRAM.layout == palette::TRAILER_256 ? "256" : "16",
                           "-colour palette of PCX images from ", narrow ? "0-255 to 0-63" : "0-63 to 0-255", "."};
    size_t n = 0;
    for (const char* part : parts) n += put_text(t.description + n, sizeof t.description - n, part);
    return t;
}

// ---- Writing ------------------------------------------------------------------

bool g_output_lost = false;  // a line of standard output could not be written

struct NativeRun {
    const char* argument = "";
    RunOptions options;
    int status = 0;      // 1 once this run reported a failure of its own
    int reports = 0;     // fatal error reports of the core so far
    bool would_convert = false;  // a dry run stopped at the conversion
    // -o: what OUT is to be, and the completion word or the reason for the
    // line that says so once it is in place.
    OutputOutcome outcome = OutputOutcome::NONE;
    const char* outcome_text = "";
    // The reasons of the first two failures behind the reports (NOTE_FAILED):
    // the first report's, then the second's.
    sys::Error reasons[2] = {};
    int failures = 0;
};
NativeRun g_run;

// A piece of a line: text as it is, or a name in its shown form.
struct Part {
    Part(const char* text) : text(text) {}
    Part(const char* name, hosted::Quoting quoting) : text(name), name(true), quoting(quoting) {}
    const char* text;
    bool name = false;
    hosted::Quoting quoting = hosted::Quoting::WHEN_NEEDED;
};

Part shown(const char* name, hosted::Quoting quoting = hosted::Quoting::WHEN_NEEDED) { return Part(name, quoting); }

// A line goes to the system in one write, so that lines of runs that share
// an output (a log, a pipe) never interleave; a line too long for the buffer
// goes in pieces, none of which splits a character.
int write_line(int stream, std::initializer_list<Part> parts) {
    char buffer[2048];
    const size_t end_length = strlen(LINE_END);
    const size_t room = sizeof buffer - end_length;
    size_t length = 0;
    bool fits = true;
    for (const Part& part : parts) {
        if (!fits) break;
        if (part.name) {
            hosted::QuotedName q(part.text, strlen(part.text), part.quoting);
            while (fits && !q.done()) {
                fits = room - length >= hosted::QuotedName::MIN_ROOM;
                if (fits) length += q.next(buffer + length, room - length);
            }
        } else {
            const size_t n = strlen(part.text);
            fits = n <= room - length;
            if (fits) memcpy(buffer + length, part.text, n);
            if (fits) length += n;
        }
    }
    if (fits) {
        memcpy(buffer + length, LINE_END, end_length);
        return write_stream(stream, buffer, length + end_length);
    }
    for (const Part& part : parts) {
        if (!part.name) {
            if (int err = write_stream(stream, part.text, strlen(part.text))) return err;
            continue;
        }
        hosted::QuotedName q(part.text, strlen(part.text), part.quoting);
        while (size_t n = q.next(buffer, sizeof buffer)) {
            if (int err = write_stream(stream, buffer, n)) return err;
        }
    }
    return write_stream(stream, LINE_END, end_length);
}

// A report on standard error: where it cannot be written there is nowhere
// left to say so.
void report_line(std::initializer_list<Part> parts) { (void)write_line(2, parts); }

// One line on standard output.  When it cannot be written (a full device, a
// closed pipe), the loss is reported once and the status becomes 1; the
// remaining files are still converted.
void output_line(std::initializer_list<Part> parts) {
    // When the image itself goes to standard output, the lines go beside it.
    const bool image_out = g_run.options.output != nullptr && strcmp(g_run.options.output, "-") == 0;
    const int err = write_line(image_out ? 2 : 1, parts);
    if (err == 0) return;
    g_run.status = 1;
    if (!g_output_lost) {
        g_output_lost = true;
        report_line({PROGRAM.name, ": write error: ", error_text(err)});
    }
}

// ---- The run ------------------------------------------------------------------


const char* reason_of(dos::RunNote note) {
    switch (note) {
        case dos::NOTE_TOO_SHORT: return "too short for a 256-colour palette";
        case dos::NOTE_NOT_VERSION_5: return "not a version-5 PCX image";
        case dos::NOTE_16_COLOUR: return "a 16-colour image (ecut and ewidens convert it)";
        case dos::NOTE_256_COLOUR: return "a 256-colour image (vcut and vwiden convert it)";
        case dos::NOTE_OTHER_IMAGE: return "neither a 256-colour nor a 16-colour image";
        case dos::NOTE_NO_MARKER: return "no 256-colour palette marker";
        case dos::NOTE_IN_RANGE: return "palette already in 0-63";
        case dos::NOTE_OUT_OF_RANGE: return "palette not in 0-63";
        default: return nullptr;
    }
}

// A failure's reason in words, or the core's message where it has none.
const char* words(sys::Error reason, const char* message) {
    const char* text = hosted::reason_text(reason);
    return text != nullptr ? text : message;
}

// The reason behind the report n (from 0): the failure noted for it.
sys::Error reason_of_report(int n) { return n < g_run.failures ? g_run.reasons[n] : hosted::NO_REASON; }

// The message for a name that reached no file, where the system gave no reason.
const char* unreached_message(dos::RunNote note, uint16_t error) {
    if (note == dos::NOTE_NO_PATH || (note == dos::NOTE_NOT_REACHED && error == dos::ERROR_PATH_NOT_FOUND)) {
        return "Path not found";
    }
    if (note == dos::NOTE_NOT_REACHED && error != dos::ERROR_FILE_NOT_FOUND) return "Path/File access error";
    return "File not found";
}

// The names in a run's lines: FILE as given, and OUT; "-" is a standard
// stream.
Part file_part() {
    if (g_run.options.output != nullptr && strcmp(g_run.argument, "-") == 0) return Part("standard input");
    return shown(g_run.argument);
}

Part output_part() {
    if (strcmp(g_run.options.output, "-") == 0) return Part("standard output");
    return shown(g_run.options.output);
}

void failed(const char* message, bool about_output = false) {
    g_run.status = 1;
    const Part name = about_output ? output_part() : file_part();
    report_line({PROGRAM.name, ": ", name, ": ", message});
    if (g_run.options.verbose) output_line({file_part(), " failed: ", message});
}

// Is the palette already in the range the tool makes (the one reason that
// does not stop -o: OUT is then FILE's copy)?
bool in_target_range(dos::RunNote note) {
    return note == (PROGRAM.direction == palette::NARROW ? dos::NOTE_IN_RANGE : dos::NOTE_OUT_OF_RANGE);
}

// " demoted." as " demoted to OUT.": the completion word without its full
// stop, for the lines of -o.
struct WordTo {
    explicit WordTo(const char* word) {
        const size_t n = strlen(word);
        size_t keep = n > 0 && word[n - 1] == '.' ? n - 1 : n;
        if (keep > sizeof text - 5) keep = sizeof text - 5;
        memcpy(text, word, keep);
        memcpy(text + keep, " to ", 5);
    }
    char text[64];
};

// The notes of a run whose image goes to OUT: a file the tool does not
// convert is a failure, one already in the range is copied, and the lines
// wait until OUT is in place.
bool note_output_run(dos::RunNote note, const char* text) {
    if (const char* reason = reason_of(note)) {
        if (!in_target_range(note)) {
            failed(reason);
            return true;
        }
        g_run.outcome = OutputOutcome::COPIED;
        g_run.outcome_text = reason;
        if (g_run.options.verbose && g_run.options.dry_run)
            output_line({file_part(), " would be copied to ", output_part(), ": ", reason});
        return true;
    }
    switch (note) {
        case dos::NOTE_CONVERTING:
            if (!g_run.options.dry_run) return true;
            g_run.would_convert = true;
            if (!g_run.options.quiet) output_line({file_part(), " would be", WordTo(text).text, output_part(), "."});
            return false;
        case dos::NOTE_CONVERTED:
            g_run.outcome = OutputOutcome::CONVERTED;
            g_run.outcome_text = text;
            return true;
        case dos::NOTE_REPORT: {
            // The conversion works on what becomes OUT.
            const int n = g_run.reports++;
            const char* message = words(reason_of_report(n), text);
            if (n == 0) {
                failed(message, true);
            } else {
                report_line(
                    {PROGRAM.name, ": ", output_part(), ": ", message, "; the palette may be partly converted"});
            }
            return true;
        }
        default: failed(words(hosted::last_reason(), unreached_message(note, 0))); return true;
    }
}

// A dry run foresaw that the real run would fail: its line among the dry
// run's lines, and the report the real run would give.
void would_fail(const char* message) {
    g_run.status = 1;
    if (!g_run.options.quiet) output_line({shown(g_run.argument), " would fail: ", message});
    report_line({PROGRAM.name, ": ", shown(g_run.argument), ": ", message});
}

// A failure of the run for the reason, or in a dry run one it foresaw.
void failed_for(sys::Error reason, const char* message) {
    if (g_run.options.dry_run && reason != hosted::NO_REASON && reason == hosted::run_file().foreseen) {
        would_fail(message);
    } else {
        failed(message);
    }
}

}  // namespace

void begin_native_run(const char* argument, const RunOptions& options) {
    g_run = NativeRun{};
    g_run.argument = argument;
    g_run.options = options;
}

int end_native_run(int core_status) {
    const int status = core_status > g_run.status ? core_status : g_run.status;
    // --check answers as cmp and diff do: 0 nothing to convert, 1 a
    // conversion to do, 2 trouble.
    if (g_run.options.check) return status != 0 ? 2 : g_run.would_convert ? 1 : 0;
    return status;
}

OutputOutcome output_outcome() {
    return g_run.status == 0 && !g_run.options.dry_run ? g_run.outcome : OutputOutcome::NONE;
}

void output_failed(bool about_output, const char* reason) { failed(reason, about_output); }

void output_placed() {
    if (g_run.outcome == OutputOutcome::CONVERTED) {
        if (g_run.options.quiet) return;
        output_line({file_part(), WordTo(g_run.outcome_text).text, output_part(), "."});
    } else if (g_run.options.verbose) {
        output_line({file_part(), " copied to ", output_part(), ": ", g_run.outcome_text});
    }
}

// ---- The command line ---------------------------------------------------------------

namespace {

// Copies the line from p to end into text, with the tool's name for TOOL, its
// line for DESCRIPTION and the host's MANUAL; returns the length.
size_t fill_help_line(const char* p, const char* end, const ToolText& tool, char* text, size_t room) {
    size_t n = 0;
    while (p < end && n < room - 64) {
        if (strncmp(p, "TOOL", 4) == 0) {
            n += put_text(text + n, room - n, tool.name);
            p += 4;
        } else if (strncmp(p, "DESCRIPTION", 11) == 0) {
            n += put_text(text + n, room - n, tool.description);
            p += 11;
        } else if (strncmp(p, "MANUAL", 6) == 0) {
            n += fill_help_line(MANUAL, MANUAL + strlen(MANUAL), tool, text + n, room - n);
            p += 6;
        } else {
            text[n++] = *p++;
        }
    }
    text[n] = 0;
    return n;
}

// Prints the lines of p, filled in for the tool and the host; a line
// HOST_OPTIONS stands for the host's own lines.  The help is docs/help.txt.
void print_help(const char* p, const ToolText& tool) {
    while (*p != 0) {
        const char* end = strchr(p, '\n');
        if (end == nullptr) end = p + strlen(p);
        if (size_t(end - p) == strlen("HOST_OPTIONS") && strncmp(p, "HOST_OPTIONS", strlen("HOST_OPTIONS")) == 0) {
            print_help(HOST_OPTIONS, tool);
        } else {
            char text[256];
            fill_help_line(p, end, tool, text, sizeof text);
            output_line({text});
        }
        p = *end == '\n' ? end + 1 : end;
    }
}

}  // namespace

int* room_for_places(int argc, int* small) {
    if (argc <= SMALL_COMMAND_LINE) return small;
    int* places = hosted::arena_array<int>(size_t(argc));
    if (places == nullptr) report_line({PROGRAM.name, ": not enough memory for the command line"});
    return places;
}

bool parse_command_line(int argc, char** argv, RunOptions* options, int* places, size_t* file_count, int* status) {
    const ToolText& tool = this_tool();
    OptionRules rules;
    rules.slash_options = SLASH_OPTIONS;
    rules.posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;
    rules.narrowing = PROGRAM.direction == palette::NARROW;
    const CommandLine line = read_command_line(argc, argv, rules, places);
    switch (line.action) {
        case CommandLine::RUN:
            *options = line.options;
            *file_count = line.file_count;
            return true;
        case CommandLine::HELP:
            print_help(HELP_TEXT, tool);
            *status = g_output_lost ? 1 : 0;
            return false;
        case CommandLine::VERSION:
            output_line({tool.name, " (" PCX_PACKAGE ") " PCX_VERSION});
            output_line({"Copyright (C) 2026 The PCX palette tools authors."});
            output_line({"License: MIT <https://opensource.org/licenses/MIT>."});
            output_line({"This is free software: you are free to change and redistribute it."});
            output_line({"There is NO WARRANTY, to the extent permitted by law."});
            *status = g_output_lost ? 1 : 0;
            return false;
        case CommandLine::NO_FILE:
            report_line({"Usage: ", tool.name, " [OPTION]... FILE..."});
            report_line({"Try '", tool.name, " --help' for more information."});
            *status = 2;
            return false;
        case CommandLine::USAGE_ERROR: {
            const CommandLine::Message& m = line.message;
            if (m.word != nullptr) {
                report_line({PROGRAM.name, ": ", m.before.c_str(), shown(m.word, hosted::Quoting::ALWAYS), m.after.c_str()});
            } else {
                report_line({PROGRAM.name, ": ", m.before.c_str(), m.after.c_str()});
            }
            report_line({"Try '", PROGRAM.name, " --help' for more information."});
            *status = 2;
            return false;
        }
    }
    return false;
}

int usage_error(const char* message) {
    report_line({PROGRAM.name, ": ", message});
    report_line({"Try '", PROGRAM.name, " --help' for more information."});
    return 2;
}

}  // namespace native

namespace dos {

using namespace native;

bool note_run(RunNote note, uint16_t detail, const char* text) {
    if (note == NOTE_FAILED) {
        // Said right after the call that failed: its reason is the report's.
        if (g_run.failures < 2) g_run.reasons[g_run.failures++] = hosted::last_reason();
        return true;
    }
    // --force: the palette is 0-255 whatever its values.
    if (note == NOTE_IN_RANGE && g_run.options.force) return false;
    if (g_run.options.output != nullptr) return note_output_run(note, text);
    const char* reason = reason_of(note);
    if (reason != nullptr) {
        if (g_run.options.verbose) output_line({shown(g_run.argument), " left alone: ", reason});
        return true;
    }
    switch (note) {
        case NOTE_NO_NAME:
        case NOTE_NOT_FOUND:
            // The start-up found nothing by the name; the probe's create-new,
            // if any, made nothing.
            failed(words(hosted::run_file().absent_reason, unreached_message(note, detail)));
            return true;
        case NOTE_NO_PATH:
        case NOTE_NOT_REACHED:
        case NOTE_GONE: {
            // Right after the call that was refused.
            const sys::Error reason = hosted::last_reason();
            failed_for(reason, words(reason, unreached_message(note, detail)));
            return true;
        }
        case NOTE_CONVERTING:
            if (!g_run.options.dry_run) {
                // From here a termination signal waits for the end of the
                // run: a file converted always gets its line.
                sys::hold_interruption();
                return true;
            }
            if (const sys::Error reason = hosted::foreseen_at_conversion()) {
                would_fail(words(reason, ""));
                return false;
            }
            g_run.would_convert = true;
            if (!g_run.options.quiet) output_line({shown(g_run.argument), " would be", text});
            return false;
        case NOTE_CONVERTED:
            if (!g_run.options.quiet) output_line({shown(g_run.argument), text});
            return true;
        case NOTE_REPORT: {
            // A second report comes when putting the palette back failed too.
            const int n = g_run.reports++;
            const sys::Error reason = reason_of_report(n);
            const char* message = words(reason, text);
            if (n == 0) {
                failed_for(reason, message);
            } else {
                report_line({PROGRAM.name, ": ", shown(g_run.argument), ": ", message,
                             "; the palette may be partly converted"});
            }
            return true;
        }
        default: return true;
    }
}

}  // namespace dos
