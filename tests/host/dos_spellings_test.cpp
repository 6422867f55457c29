// DOS spellings on the host give what they give on DOS.  Each row of
// dos_spellings.table is one argument: vcut runs on it as a host process in
// a temporary directory and on the simulated DOS machine holding the same
// tree, and both outcomes (exit status, the report's message text, the
// bytes of every file) must be the DOS outcome the row names.
//
// Of the output only the message text counts: where the host words its
// lines and reports differently from DOS, the outcome is still the same.
// A name that reaches no file ends quietly on DOS; the host may report it
// in the system's words ("No such file or directory", "Is a directory"),
// with nothing made or changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "palette/tool_variant.h"
#include "tests/sim/sim_test.h"

namespace {

using simtest::Bytes;

struct Row {
    std::string argument;
    std::string outcome;  // "converted", "missing", "directory" or a message text
    bool on_dos;          // the simulated machine runs it too
    int line;
};

std::vector<Row> read_table() {
    std::vector<Row> rows;
    std::ifstream in(DOS_SPELLINGS_TABLE);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            ADD_FAILURE() << "line " << number << " has not three columns";
            continue;
        }
        rows.push_back(Row{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1) == "both", number});
    }
    return rows;
}

// The tree: host name, DOS name, bytes.
struct Entry {
    const char* host;
    const char* dos;
    Bytes bytes;
};
std::vector<Entry> tree() {
    const Bytes wide = simtest::wide_palette(768);
    return {{"pic.pcx", "C:\\PIC.PCX", simtest::pcx256(wide, 40)},
            {"longname.pcx", "C:\\LONGNAME.PCX", simtest::pcx256(wide, 41)},
            {"pics/x7.pcx", "C:\\PICS\\X7.PCX", simtest::pcx256(wide, 42)}};
}

// What a run did.
struct Outcome {
    int status = 0;
    std::string output;             // everything it printed
    std::vector<std::string> changed;  // DOS names of the files whose bytes changed
    bool all_converted = true;      // each changed file is the original converted
    bool tree_kept = true;          // no file made or removed
};

// The message text of the report in the output ("" when there is none):
// the longest text of the message table the output holds.
// The message of a report: the core's text, or the reason the host gives in
// the system's words.
std::string message_in(const std::string& output) {
    static const char* const HOST_WORDS[] = {"No such file or directory", "Not a directory", "Is a directory",
                                             "Permission denied", "File name too long",
                                             "ambiguous DOS name: matches several files"};
    std::string found;
    auto take = [&](const std::string& text) {
        if (output.find(text) != std::string::npos && text.size() > found.size()) found = text;
    };
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) take(runtime::MESSAGES[i].text);
    for (const char* text : HOST_WORDS) take(text);
    return found;
}

void compare(const std::vector<Entry>& entries, const std::vector<Bytes>& after, Outcome* o) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (after[i] == entries[i].bytes) continue;
        o->changed.push_back(entries[i].dos);
        if (after[i] != simtest::converted(entries[i].bytes, palette::VCUT)) o->all_converted = false;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string listing(const std::string& dir) {
    std::string out;
    FILE* p = popen(("cd '" + dir + "' && find . | sort").c_str(), "r");
    char buf[256];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (p != nullptr) pclose(p);
    return out;
}

Outcome run_on_host(const std::string& argument) {
    char tmpl[] = "/tmp/dsXXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    mkdir((dir + "/pics").c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    const std::vector<Entry> entries = tree();
    for (const Entry& e : entries) {
        std::ofstream(dir + "/" + e.host, std::ios::binary)
            .write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.bytes.size()));
    }
    const std::string before = listing(dir);

    Outcome o;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(VCUT_PATH, "vcut", argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) o.output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::vector<Bytes> after;
    for (const Entry& e : entries) {
        const std::string s = read_file(dir + "/" + e.host);
        after.emplace_back(s.begin(), s.end());
    }
    compare(entries, after, &o);
    o.tree_kept = listing(dir) == before;
    (void)!system(("rm -rf '" + dir + "'").c_str());
    return o;
}

Outcome run_on_dos(const std::string& argument) {
    sim::reset();
    sim::machine.stdout_redirected = true;
    sim::machine.stdin_redirected = true;
    sim::add_directory("C:\\PICS");
    sim::add_directory("C:\\SUB");
    const std::vector<Entry> entries = tree();
    for (const Entry& e : entries) sim::add_file(e.dos, e.bytes);
    const std::vector<std::string> before = sim::files_on_drive('C');

    Outcome o;
    // As DOS leaves the tail: the blank after the program's name first.
    o.status = simtest::run_tool(palette::VCUT, " " + argument);
    o.output = sim::machine.redirected_output;
    std::vector<Bytes> after;
    for (const Entry& e : entries) after.push_back(sim::exists(e.dos) ? sim::file_bytes(e.dos) : Bytes());
    compare(entries, after, &o);
    o.tree_kept = sim::files_on_drive('C') == before;
    return o;
}

// Does the outcome match the row?  "" when it does, else what differs.
std::string check(const Row& row, const Outcome& o, bool host) {
    std::ostringstream why;
    const std::string message = message_in(o.output);
    if (!o.tree_kept) why << "a file was made or removed; ";
    if (row.outcome == "converted") {
        if (o.status != 0) why << "status " << o.status << "; ";
        if (o.changed.size() != 1 || !o.all_converted) why << "not exactly one file converted; ";
        if (!message.empty()) why << "a report: " << message << "; ";
    } else {
        if (!o.changed.empty()) why << "a file changed: " << o.changed[0] << "; ";
        const bool quiet = o.status == 0 && o.output.empty();
        if (row.outcome == "missing" || row.outcome == "directory") {
            const bool reported = o.status == 1 &&
                                  (row.outcome == "missing" ? message == "No such file or directory"
                                                            : message == "Is a directory");
            if (!quiet && !(host && reported)) why << "not a quiet end; ";
        } else if (o.status != 1 || message != row.outcome) {
            why << "not the report \"" << row.outcome << "\" (status " << o.status << ", \"" << message << "\"); ";
        }
    }
    if (!why.str().empty()) why << "output \"" << o.output << "\"";
    return why.str();
}

TEST(DosSpellings, TheHostGivesWhatDosGives) {
    const std::vector<Row> rows = read_table();
    ASSERT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": \"" + row.argument + "\"");
        const Outcome host = run_on_host(row.argument);
        EXPECT_EQ(check(row, host, true), "") << "on the host";
        if (!row.on_dos) continue;
        const Outcome dos = run_on_dos(row.argument);
        EXPECT_EQ(check(row, dos, false), "") << "on the simulated machine";
        for (const std::string& v : sim::machine.violations) ADD_FAILURE() << "machine: " << v;
        EXPECT_EQ(host.changed, dos.changed) << "not the same file";
    }
}

}  // namespace
