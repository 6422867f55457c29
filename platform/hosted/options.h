// The host programs' command line: which options were given and which words
// are the FILEs.  One parser for Linux and Windows alike, with GNU getopt_long's
// rules and messages (the C libraries' own getopt differ between hosts):
//
//   - options stand anywhere among the FILEs; "--" ends them; with
//     POSIXLY_CORRECT set they end at the first FILE;
//   - short options may be bundled (-nv), and -o takes the rest of its word
//     or the next word (-oout.pcx, -o out.pcx);
//   - a long option may be shortened to any prefix that is no other's
//     (--verb), and takes its argument after "=" or as the next word;
//   - on Windows the words /n /v /q /f /o /check and /? (in either case) are
//     options too, never FILEs.
//
// Pure: it reads the words and writes nothing but the places of the FILEs
// into the caller's array; the caller prints the help, the version or the
// message.
#pragma once

#include <stddef.h>

#include "platform/hosted/name.h"

namespace native {

struct RunOptions {
    bool verbose = false;          // a line for every file, converted or not
    bool dry_run = false;          // every decision, nothing written
    bool quiet = false;            // no line on standard output, reports only
    bool force = false;            // narrowing: a palette with no component above 63 is narrowed too
    bool check = false;            // a dry run whose status says whether anything would be converted
    const char* output = nullptr;  // -o: where the converted image goes
};

struct OptionRules {
    bool slash_options = false;    // the Windows spellings (/n, /?, ...) are options
    bool posixly_correct = false;  // options end at the first FILE
    bool narrowing = true;         // the tool narrows: --force is its own
};

struct CommandLine {
    enum Action {
        RUN,          // convert the FILEs
        HELP,         // --help, -h, /?
        VERSION,      // --version
        NO_FILE,      // no FILE was given: the usage line
        USAGE_ERROR,  // a wrong option or a wrong use of one: message
    };
    Action action = RUN;
    RunOptions options;
    // RUN: the FILEs' places among the words, in the order given, in the
    // caller's array.
    const int* files = nullptr;
    size_t file_count = 0;
    // USAGE_ERROR: what follows "TOOL: " on standard error: the text
    // before, a word shown between quotes in the lines' quoting (the word
    // the user typed; none when nullptr), the text after:
    // "unrecognized option " "--frob" "" shows unrecognized option '--frob'.
    struct Message {
        hosted::Name<64> before;
        const char* word = nullptr;
        char word_text[16] = {};  // where a word not in argv is held
        hosted::Name<192> after;
    } message;
};

// The usage error of -o given with more FILEs than one.
extern const char OUTPUT_TAKES_ONE_FILE[];

// Reads argv[1] to argv[argc - 1]; places has room for argc places.  Help
// and the version end the reading where they stand, as does the first
// wrong option.  The options given point into argv.
CommandLine read_command_line(int argc, char* const* argv, const OptionRules& rules, int* places);

}  // namespace native
