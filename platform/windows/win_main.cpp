// The Windows program's start: the command line by CommandLineToArgvW's
// rules, the options, the wildcards, then one run of the tool per file
// (platform/hosted/run.h).  Each file is shown in UTF-8 and opened by its
// UTF-16 name.
#include "platform/windows/win32.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hosted/native.h"
#include "platform/hosted/run.h"
#include "platform/hosted/system.h"

namespace {

// Ctrl+C and Ctrl+Break: the run going on ends as usual, so that no
// palette is left half rewritten, and then the process, so that no later
// argument is started.  The handler runs on a thread of its own.
volatile LONG g_interrupted = 0;
constexpr UINT INTERRUPTED_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI on_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

// Windows hands wildcards to the program: a FILE whose last component holds
// * or ? stands for the files it matches (not directories, not hidden
// ones), in the order of their names, each named as typed up to that
// component.  One that matches nothing stays itself: "File not found".
std::vector<std::wstring> expanded(const std::wstring& argument) {
    const size_t slash = argument.find_last_of(L"\\/:");
    const size_t last = slash == std::wstring::npos ? 0 : slash + 1;
    if (argument.find_first_of(L"*?", last) == std::wstring::npos) return {argument};
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW d;
    const HANDLE h = FindFirstFileExW(argument.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if ((d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) == 0)
                found.push_back(argument.substr(0, last) + d.cFileName);
        } while (FindNextFileW(h, &d));
        FindClose(h);
    }
    if (found.empty()) return {argument};
    std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    });
    return found;
}

// The command line split as CommandLineToArgvW splits it (shell32 would
// cost more to load than a whole conversion): the program's name up to a
// blank, or between double quotes; then arguments separated by blanks
// outside double quotes, where 2n backslashes and a quote are n backslashes
// and a quote that opens or closes, 2n+1 backslashes and a quote are n
// backslashes and a literal quote, "" inside quotes is a literal quote, and
// any other backslash is itself.
std::vector<std::wstring> split_command_line(const wchar_t* p) {
    std::vector<std::wstring> args(1);
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) args[0] += *p;
        if (*p == L'"') ++p;
    } else {
        for (; *p != 0 && *p != L' ' && *p != L'\t'; ++p) args[0] += *p;
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == 0) return args;
        std::wstring arg;
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                arg.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    arg += L'"';
                } else if (quoted && p[1] == L'"') {
                    arg += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                arg.append(backslashes, L'\\');
                if (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) arg += *p++;
            }
        }
        args.push_back(arg);
    }
}

std::string utf8_of(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}

}  // namespace

void sys::end_if_interrupted() {
    if (g_interrupted) ExitProcess(INTERRUPTED_STATUS);
}

int main() {
    // A drive that is not ready or a write-protected disk fails the call;
    // the system asks nobody.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(on_interrupt, TRUE);
    const std::vector<std::wstring> wide = split_command_line(GetCommandLineW());
    const int argc = int(wide.size());
    std::vector<std::string> utf8;
    for (const std::wstring& w : wide) utf8.push_back(utf8_of(w.c_str()));
    std::vector<char*> argv;
    for (std::string& s : utf8) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    native::RunOptions options;
    std::vector<int> places;
    int status = 0;
    if (!native::parse_command_line(argc, argv.data(), &options, &places, &status)) return status;
    // Only a FILE is expanded: an option (/?, /n) is never a pattern.
    std::vector<hosted::FileArgument> files;
    for (const int i : places) {
        for (std::wstring& file : expanded(wide[size_t(i)])) {
            files.push_back(hosted::FileArgument{utf8_of(file.c_str()), static_cast<std::wstring&&>(file)});
        }
    }
    if (options.output != nullptr && files.size() > 1) return native::usage_error(native::OUTPUT_TAKES_ONE_FILE);
    return hosted::run_files(files, options);
}
