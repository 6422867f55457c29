// The Windows program's start: the command line by CommandLineToArgvW's
// rules, the options, then one run of the tool per file argument, one after
// another in this process, exactly as if the program had been started once
// per argument.  The exit status is the highest of the runs'.
//
// What the program prints is platform/native's, with CR LF line ends: to a
// console through WriteConsoleW (any name shows as typed), elsewhere (a
// file, a pipe) in the console's output code page.
#include "platform/windows/win32.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/native/native.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/windows/win_internal.h"

namespace native {

const char LINE_END[] = "\r\n";
const char MANUAL[] = "README.TXT, beside TOOL.exe";
const char HOST_OPTIONS[] =
    "  /v /n /q /f    the same as -v -n -q -f\n"
    "  /check, /?     the same as --check, --help\n";
const bool SLASH_OPTIONS = true;

namespace {

std::wstring wide_of(const char* utf8, size_t count, UINT code_page) {
    const int n = MultiByteToWideChar(code_page, 0, utf8, int(count), nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(code_page, 0, utf8, int(count), &w[0], n);
    return w;
}

}  // namespace

int write_stream(int stream, const char* data, size_t count) {
    const HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return int(w32::INVALID_HANDLE);
    DWORD mode = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        const std::wstring text = wide_of(data, count, CP_UTF8);
        DWORD written = 0;
        if (!WriteConsoleW(h, text.data(), DWORD(text.size()), &written, nullptr)) return int(GetLastError());
        return 0;
    }
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetOEMCP();
    std::string bytes(data, count);
    if (code_page != CP_UTF8) {
        const std::wstring text = wide_of(data, count, CP_UTF8);
        const int n = WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
        bytes.assign(n > 0 ? size_t(n) : 0, '\0');
        if (n > 0) WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), &bytes[0], n, nullptr, nullptr);
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(h, p, DWORD(left), &written, nullptr)) return int(GetLastError());
        if (written == 0) return int(w32::WRITE_FAULT);
        p += written;
        left -= written;
    }
    return 0;
}

const char* error_text(int error) {
    static char text[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(error),
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    size_t length = n;
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                          text[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        snprintf(text, sizeof text, "error %d", error);
    } else {
        text[length] = 0;
    }
    return text;
}

}  // namespace native

namespace {

// The core ends a run through terminate_process, which comes back here.
// __builtin_setjmp unwinds nothing: the core's frames are simply dropped,
// and every handle of the run is closed by end_files.
void* g_end_of_run[5];
int g_core_status = 0;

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

int run_argument(const char* argument, const std::wstring& wide, const native::RunOptions& options) {
    native::begin_native_run(argument, options);
    winplat::begin_files(wide);
    if (__builtin_setjmp(g_end_of_run) == 0) program_entry();
    winplat::end_files();
    return native::end_native_run(g_core_status);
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

namespace dos {

void terminate_process(uint8_t status) {
    g_core_status = status;
    __builtin_longjmp(g_end_of_run, 1);
}

}  // namespace dos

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
    std::vector<int> files;
    int status = 0;
    if (!native::parse_command_line(argc, argv.data(), &options, &files, &status)) return status;
    // Only a FILE is expanded: an option (/?, /n) is never a pattern.
    std::vector<std::wstring> names;
    for (const int i : files) {
        for (std::wstring& file : expanded(wide[size_t(i)])) names.push_back(static_cast<std::wstring&&>(file));
    }
    if (options.output != nullptr && names.size() > 1) return native::usage_error(native::OUTPUT_TAKES_ONE_FILE);
    int highest = 0;
    for (const std::wstring& file : names) {
        if (g_interrupted) ExitProcess(INTERRUPTED_STATUS);
        const int code = run_argument(utf8_of(file.c_str()).c_str(), file, options);
        if (code > highest) highest = code;
    }
    if (g_interrupted) ExitProcess(INTERRUPTED_STATUS);
    return highest;
}
