/* The Windows yardstick: the same 256-colour conversion as vcut.exe /
 * vwiden.exe, with one read of the trailer and one write of the palette
 * through Win32.  Usage: minimal_win FILE n|w */
#include <windows.h>

#include <math.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size) || size.QuadPart < 769) return 1;
    unsigned char t[769];
    OVERLAPPED at = {0};
    at.Offset = (DWORD)(size.QuadPart - 769);
    at.OffsetHigh = (DWORD)((size.QuadPart - 769) >> 32);
    DWORD n = 0;
    if (!ReadFile(h, t, 769, &n, &at) || n != 769 || t[0] != 12) return 0;
    int narrow = argv[2][0] == 'n', high = 0;
    for (int i = 1; i < 769; ++i) high |= t[i] > 63;
    if (narrow != high) return 0;
    for (int i = 1; i < 769; ++i) {
        t[i] = (unsigned char)nearbyint(narrow ? t[i] * 63.0 / 255.0 : t[i] * 255.0 / 63.0);
    }
    at.Offset += 1;
    if (at.Offset == 0) at.OffsetHigh += 1;
    if (!WriteFile(h, t + 1, 768, &n, &at) || n != 768) return 1;
    return !CloseHandle(h);
}
