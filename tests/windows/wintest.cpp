// What the wine suite asks of Windows itself, as a Windows program:
//   wintest short FILE             prints FILE's short path (GetShortPathNameW)
//   wintest hold FILE ACCESS SHARE opens FILE (ACCESS and SHARE each "r",
//                                  "w", "rw" or "-"), prints "held" and keeps
//                                  it open until its standard input ends
//   wintest message N              prints the system's message for the Win32
//                                  error N, as the tools' reports give it (no
//                                  line end or full stop)
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

DWORD rights(const wchar_t* s, DWORD read, DWORD write) {
    return (wcschr(s, L'r') ? read : 0) | (wcschr(s, L'w') ? write : 0);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) return 2;
    if (wcscmp(argv[1], L"short") == 0) {
        wchar_t path[1024];
        const DWORD n = GetShortPathNameW(argv[2], path, 1024);
        if (n == 0 || n >= 1024) return 1;
        char out[2048];
        WideCharToMultiByte(CP_UTF8, 0, path, -1, out, sizeof out, nullptr, nullptr);
        printf("%s\n", out);
        return 0;
    }
    if (wcscmp(argv[1], L"message") == 0) {
        char text[256];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 DWORD(wcstoul(argv[2], nullptr, 10)), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text,
                                 sizeof text, nullptr);
        while (n > 0 && strchr("\r\n .", text[n - 1]) != nullptr) --n;
        if (n == 0) return 1;
        printf("%.*s\n", int(n), text);
        return 0;
    }
    if (wcscmp(argv[1], L"hold") == 0 && argc == 5) {
        const HANDLE h = CreateFileW(argv[2], rights(argv[3], GENERIC_READ, GENERIC_WRITE),
                                     rights(argv[4], FILE_SHARE_READ, FILE_SHARE_WRITE), nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            printf("error %lu\n", GetLastError());
            return 1;
        }
        printf("held\n");
        fflush(stdout);
        char buffer[16];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        CloseHandle(h);
        return 0;
    }
    return 2;
}
