// The command line, read once for both hosts.  The messages are GNU
// getopt_long's, word for word, so that a script or a person who knows the
// GNU tools reads them the same way:
//
//   vcut: invalid option -- 'x'
//   vcut: unrecognized option '--frob'
//   vcut: option '--ve' is ambiguous; possibilities: '--verbose' '--version'
//   vcut: option '--verbose' doesn't allow an argument
//   vcut: option requires an argument -- 'o'
//   vcut: option '--output' requires an argument
//
// A word the user typed is shown in the quoting of the lines
// (platform/hosted/quoting.h), always between quotes; an option's own name
// is plain.
#include "platform/hosted/options.h"

#include <string.h>

namespace native {

const char OUTPUT_TAKES_ONE_FILE[] = "-o takes one FILE";

namespace {

enum class Option { DRY_RUN, VERBOSE, QUIET, FORCE, CHECK, OUTPUT, HELP, VERSION };

struct Spelling {
    Option option;
    char letter;        // its short form, or 0
    const char* name;   // its long form, without "--"
    const char* slash;  // its Windows form, or nullptr
    bool takes_argument;
};

// The order is that of the possibilities an ambiguous prefix lists.
constexpr Spelling SPELLINGS[] = {
    {Option::DRY_RUN, 'n', "dry-run", "/n", false},
    {Option::VERBOSE, 'v', "verbose", "/v", false},
    {Option::QUIET, 'q', "quiet", "/q", false},
    {Option::FORCE, 'f', "force", "/f", false},
    {Option::CHECK, 0, "check", "/check", false},
    {Option::OUTPUT, 'o', "output", "/o", true},
    {Option::HELP, 'h', "help", "/?", false},
    {Option::VERSION, 0, "version", nullptr, false},
};

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

class Reader {
public:
    Reader(int argc, char* const* argv, const OptionRules& rules, int* places)
        : argc_(argc), argv_(argv), rules_(rules), places_(places) {
        line_.files = places;
    }

    CommandLine read() {
        bool options_end = false;
        for (at_ = 1; at_ < argc_ && !done(); ++at_) {
            const char* word = argv_[at_];
            if (options_end) {
                add_file(at_);
            } else if (strcmp(word, "--") == 0) {
                options_end = true;
            } else if (const Spelling* slash = slash_option(word)) {
                take(*slash, word, next_word(word, *slash));
            } else if (word[0] != '-' || word[1] == 0) {
                // A FILE; "-" is one too.
                add_file(at_);
                options_end = rules_.posixly_correct;
            } else if (word[1] == '-') {
                long_option(word);
            } else {
                short_options(word);
            }
        }
        if (done()) return line_;
        if (line_.file_count == 0) {
            line_.action = CommandLine::NO_FILE;
        } else if (line_.options.output != nullptr && line_.file_count > 1) {
            fail(OUTPUT_TAKES_ONE_FILE);
        }
        // -q silences -v, whichever came first.
        if (line_.options.quiet) line_.options.verbose = false;
        return line_;
    }

private:
    bool done() const { return line_.action != CommandLine::RUN; }

    void add_file(int place) { places_[line_.file_count++] = place; }

    // The message: before, then the word shown quoted (none: nullptr), then
    // after.  A short word is copied into the message (an option's own name
    // is made on the stack); a longer one can only be a word of argv.
    void fail(const char* before, const char* word = nullptr, const char* after = "") {
        line_.action = CommandLine::USAGE_ERROR;
        CommandLine::Message& m = line_.message;
        (void)m.before.assign(std::string_view(before));
        m.word = word;
        if (word != nullptr && strlen(word) < sizeof m.word_text) {
            memcpy(m.word_text, word, strlen(word) + 1);
            m.word = m.word_text;
        }
        (void)m.after.assign(std::string_view(after));
    }
    // The same with one character of a word as the word.
    void fail_on_letter(const char* before, char letter) {
        const char word[2] = {letter, 0};
        fail(before, word);
    }

    const Spelling* slash_option(const char* word) const {
        if (!rules_.slash_options || word[0] != '/') return nullptr;
        for (const Spelling& s : SPELLINGS) {
            if (s.slash != nullptr && same_ignoring_case(word, s.slash)) return &s;
        }
        return nullptr;
    }

    // The argument of an option that takes one from the next word: that
    // word whatever it looks like, or the message naming the option as
    // shown.
    const char* next_word(const char* shown, const Spelling& s) {
        if (!s.takes_argument) return nullptr;
        if (at_ + 1 < argc_) return argv_[++at_];
        fail("option ", shown, " requires an argument");
        return nullptr;
    }

    // --name, --name=ARGUMENT, or a prefix of the name that is no other
    // option's.
    void long_option(const char* word) {
        const char* name = word + 2;
        const char* equals = strchr(name, '=');
        const size_t length = equals != nullptr ? size_t(equals - name) : strlen(name);
        const Spelling* found = nullptr;
        for (const Spelling& s : SPELLINGS) {
            if (strncmp(s.name, name, length) == 0 && s.name[length] == 0) found = &s;
        }
        if (found == nullptr) {
            int matches = 0;
            hosted::Name<192> possibilities;
            (void)possibilities.assign(std::string_view(" is ambiguous; possibilities:"));
            for (const Spelling& s : SPELLINGS) {
                if (strncmp(s.name, name, length) != 0) continue;
                found = &s;
                ++matches;
                (void)(possibilities.append(" '--") && possibilities.append(std::string_view(s.name)) &&
                       possibilities.append('\''));
            }
            if (matches > 1) {
                fail("option ", word, possibilities.c_str());
                return;
            }
        }
        if (found == nullptr) {
            fail("unrecognized option ", word);
            return;
        }
        hosted::Name<32> full;
        (void)(full.assign(std::string_view("--")) && full.append(std::string_view(found->name)));
        if (equals != nullptr && !found->takes_argument) {
            fail("option '");
            (void)(line_.message.before.append(full) && line_.message.before.append("' doesn't allow an argument"));
            return;
        }
        const char* argument = equals != nullptr ? equals + 1 : next_word(full.c_str(), *found);
        if (!done()) take(*found, full.c_str(), argument);
    }

    // -x, a bundle of them (-nv), and -o with its argument in the rest of
    // the word or in the next one.
    void short_options(const char* word) {
        for (const char* p = word + 1; *p != 0 && !done(); ++p) {
            const Spelling* found = nullptr;
            for (const Spelling& s : SPELLINGS) {
                if (s.letter != 0 && s.letter == *p) found = &s;
            }
            if (found == nullptr) {
                fail_on_letter("invalid option -- ", *p);
                return;
            }
            const char shown[3] = {'-', *p, 0};
            if (!found->takes_argument) {
                take(*found, shown, nullptr);
                continue;
            }
            if (p[1] != 0) {
                take(*found, shown, p + 1);
            } else if (at_ + 1 < argc_) {
                take(*found, shown, argv_[++at_]);
            } else {
                fail_on_letter("option requires an argument -- ", *p);
            }
            return;
        }
    }

    // The option given, spelt as shown (its whole long name for a prefix).
    void take(const Spelling& s, const char* shown, const char* argument) {
        if (done()) return;
        RunOptions& o = line_.options;
        switch (s.option) {
            case Option::DRY_RUN: o.dry_run = true; break;
            case Option::VERBOSE: o.verbose = true; break;
            case Option::QUIET: o.quiet = true; break;
            case Option::FORCE:
                if (!rules_.narrowing) {
                    fail("option ", shown, " is for narrowing only: a component above 63 cannot be widened");
                }
                o.force = true;
                break;
            case Option::CHECK:
                // A check is a dry run that answers by its status.
                o.check = true;
                o.dry_run = true;
                break;
            case Option::OUTPUT: o.output = argument; break;
            case Option::HELP: line_.action = CommandLine::HELP; break;
            case Option::VERSION: line_.action = CommandLine::VERSION; break;
        }
    }

    int argc_;
    char* const* argv_;
    const OptionRules& rules_;
    int* places_;
    int at_ = 1;
    CommandLine line_;
};

}  // namespace

CommandLine read_command_line(int argc, char* const* argv, const OptionRules& rules, int* places) {
    return Reader(argc, argv, rules, places).read();
}

}  // namespace native
