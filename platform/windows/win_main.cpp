// The Windows program's start: the command line by CommandLineToArgvW's
// rules, the options, the wildcards, then one run of the tool per file
// (platform/hosted/run.h).  Each file is shown in UTF-8 and opened by its
// UTF-16 name.
#include "platform/windows/win32.h"

#include <string.h>
#include <wchar.h>

#include "platform/hosted/arena.h"
#include "platform/hosted/native.h"
#include "platform/hosted/run.h"
#include "platform/hosted/sort.h"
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

// The command line and everything made of it lives in the arena for the
// whole process; a command line the arena cannot hold ends the program.
[[noreturn]] void no_memory() {
    static const char message[] = "not enough memory for the command line";
    (void)native::usage_error(message);
    ExitProcess(2);
}

template <typename T>
T* kept(size_t count) {
    T* p = hosted::arena_array<T>(count);
    if (p == nullptr) no_memory();
    return p;
}

// The command line split as CommandLineToArgvW splits it (shell32 would
// cost more to load than a whole conversion): the program's name up to a
// blank, or between double quotes; then arguments separated by blanks
// outside double quotes, where 2n backslashes and a quote are n backslashes
// and a quote that opens or closes, 2n+1 backslashes and a quote are n
// backslashes and a literal quote, "" inside quotes is a literal quote, and
// any other backslash is itself.  No argument is longer than the line, and
// there are no more of them than characters and one: their text, each ended
// by a NUL, fits in twice the line.
struct Words {
    wchar_t** word;
    int count;
};

Words split_command_line(const wchar_t* p) {
    const size_t length = wcslen(p);
    wchar_t* out = kept<wchar_t>(2 * length + 2);
    Words w{kept<wchar_t*>(length + 2), 0};
    w.word[w.count++] = out;
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) *out++ = *p;
        if (*p == L'"') ++p;
    } else {
        for (; *p != 0 && *p != L' ' && *p != L'\t'; ++p) *out++ = *p;
    }
    *out++ = 0;
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == 0) return w;
        w.word[w.count++] = out;
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                for (size_t i = 0; i < backslashes / 2; ++i) *out++ = L'\\';
                if (backslashes % 2 == 1) {
                    *out++ = L'"';
                } else if (quoted && p[1] == L'"') {
                    *out++ = L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                for (size_t i = 0; i < backslashes; ++i) *out++ = L'\\';
                if (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) *out++ = *p++;
            }
        }
        *out++ = 0;
    }
}

char* utf8_of(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    char* s = kept<char>(n > 0 ? size_t(n) : 1);
    s[0] = 0;
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr);
    return s;
}

// The FILEs once their wildcards are expanded, in a chain while they are
// found.
struct Found {
    Found* next;
    const wchar_t* wide;
};

struct Expansion {
    Found* first = nullptr;
    Found** tail = &first;
    size_t count = 0;

    void add(const wchar_t* wide) {
        Found* f = kept<Found>(1);
        f->next = nullptr;
        f->wide = wide;
        *tail = f;
        tail = &f->next;
        ++count;
    }
};

bool before(const hosted::FileArgument& a, const hosted::FileArgument& b) {
    return CompareStringOrdinal(a.system.c_str(), -1, b.system.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// Windows hands wildcards to the program: a FILE whose last component holds
// * or ? stands for the files it matches (not directories, not hidden
// ones), in the order of their names, each named as typed up to that
// component.  One that matches nothing stays itself: "File not found".
// Returns how many FILEs it stands for.
size_t expand(const wchar_t* argument, Expansion* out) {
    size_t last = 0;
    for (size_t i = 0; argument[i] != 0; ++i)
        if (argument[i] == L'\\' || argument[i] == L'/' || argument[i] == L':') last = i + 1;
    if (wcspbrk(argument + last, L"*?") == nullptr) {
        out->add(argument);
        return 1;
    }
    size_t matches = 0;
    WIN32_FIND_DATAW d;
    const HANDLE h = FindFirstFileExW(argument, FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if ((d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) != 0) continue;
            const size_t name = wcslen(d.cFileName);
            wchar_t* path = kept<wchar_t>(last + name + 1);
            memcpy(path, argument, last * sizeof(wchar_t));
            memcpy(path + last, d.cFileName, (name + 1) * sizeof(wchar_t));
            out->add(path);
            ++matches;
        } while (FindNextFileW(h, &d));
        FindClose(h);
    }
    if (matches == 0) {
        out->add(argument);
        return 1;
    }
    return matches;
}

hosted::FileArgument file_at(const hosted::FileList& list, size_t i) {
    return static_cast<const hosted::FileArgument*>(list.data)[i];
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
    const Words wide = split_command_line(GetCommandLineW());
    char** argv = kept<char*>(size_t(wide.count) + 1);
    for (int i = 0; i < wide.count; ++i) argv[i] = utf8_of(wide.word[i]);
    argv[wide.count] = nullptr;

    native::RunOptions options;
    int* places = kept<int>(size_t(wide.count));
    size_t count = 0;
    int status = 0;
    if (!native::parse_command_line(wide.count, argv, &options, places, &count, &status)) return status;
    // Only a FILE is expanded: an option (/?, /n) is never a pattern.  The
    // matches of one pattern are sorted among themselves.
    Expansion found;
    size_t* group = kept<size_t>(count + 1);
    for (size_t i = 0; i < count; ++i) group[i] = expand(wide.word[places[i]], &found);
    hosted::FileArgument* files = kept<hosted::FileArgument>(found.count);
    size_t n = 0;
    for (const Found* f = found.first; f != nullptr; f = f->next, ++n) {
        files[n] = hosted::FileArgument{utf8_of(f->wide), f->wide};
    }
    for (size_t i = 0, at = 0; i < count; at += group[i++]) {
        if (group[i] > 1) hosted::sort(files + at, group[i], before);
    }
    if (options.output != nullptr && found.count > 1) return native::usage_error(native::OUTPUT_TAKES_ONE_FILE);
    hosted::FileList list;
    list.count = found.count;
    list.at = file_at;
    list.data = files;
    return hosted::run_files(list, options);
}
