// DOS drive C: over the host file system: names, handles, find, delete.
//
// Drive C: is the host root.  A name handed to a service is taken apart by DOS
// rules and resolved one component at a time against the DOS names that
// name_directory() gives each host directory's entries, so case, 8+3 holding
// and trailing blanks work as on DOS while every host file stays reachable.
// Directory listings are read once per process and read again where the
// answer must be current (before a create, a delete or a find).
//
// Files are read and written through one block buffer per handle, as DOS
// serves small transfers from its disk buffers: a byte put is seen by the next
// get, the length counts bytes put past the old end, and the bytes written
// since the last write-back reach the file in one pwrite at close (or when the
// buffer has to move), so an interrupted run leaves all of its changes or none.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/host/dos_names.h"
#include "platform/host/host_internal.h"

namespace hostplat {

namespace {

using dos::DosError;

// DOS codes that platform.h does not name.
constexpr DosError ERROR_INVALID_FUNCTION = 1;
constexpr DosError ERROR_WRITE_PROTECT = 19;
constexpr DosError ERROR_NOT_READY = 21;
constexpr DosError ERROR_SEEK = 25;
constexpr DosError ERROR_WRITE_FAULT = 29;
constexpr DosError ERROR_READ_FAULT = 30;
constexpr DosError ERROR_GEN_FAILURE = 31;
constexpr DosError ERROR_HANDLE_DISK_FULL = 39;

// Critical-error codes (low byte of DI in the int 24h call).
constexpr uint8_t CRITICAL_WRITE_PROTECTED = 0x00;
constexpr uint8_t CRITICAL_NOT_READY = 0x02;
constexpr uint8_t CRITICAL_WRITE_FAULT = 0x0A;
constexpr uint8_t CRITICAL_READ_FAULT = 0x0B;

// The one translation of host failures into DOS error codes.
//
//   errno                                  DOS error
//   ENOENT                                 2 file not found; 3 path not found
//                                          when a directory on the way is missing
//   ENOTDIR, ENAMETOOLONG, ELOOP           3 path not found
//   EMFILE, ENFILE                         4 too many open files
//   EACCES, EPERM, EISDIR, ETXTBSY, EBUSY  5 access denied
//   EBADF                                  6 invalid handle
//   ENOMEM                                 8 not enough memory
//   ESPIPE, EINVAL, EOVERFLOW (seek)       25 seek error
//   EEXIST                                 80 file exists
//   ENOSPC, EDQUOT, EFBIG                  39 disk full (a create: 5 with
//                                          extended error 82, no directory entry)
//   EROFS                                  19 write-protected      } hardware-level:
//   ENOMEDIUM, ENXIO, ENODEV               21 drive not ready      } critical error
//   EIO                                    29 write / 30 read fault} (see below)
//   anything else                          31 general failure
// A lock held by another process (EWOULDBLOCK from flock) is access denied
// with extended error 32, sharing violation: DOS's answer in compatibility mode.
DosError dos_error_of(int err, bool write, bool directory_missing) {
    switch (err) {
        case ENOENT: return directory_missing ? dos::ERROR_PATH_NOT_FOUND : dos::ERROR_FILE_NOT_FOUND;
        case ENOTDIR: case ENAMETOOLONG: case ELOOP: return dos::ERROR_PATH_NOT_FOUND;
        case EMFILE: case ENFILE: return dos::ERROR_TOO_MANY_OPEN_FILES;
        case EACCES: case EPERM: case EISDIR: case ETXTBSY: case EBUSY: return dos::ERROR_ACCESS_DENIED;
        case EBADF: return dos::ERROR_INVALID_HANDLE;
        case ENOMEM: return dos::ERROR_NOT_ENOUGH_MEMORY;
        case ESPIPE: case EINVAL: case EOVERFLOW: return ERROR_SEEK;
        case EEXIST: return dos::ERROR_FILE_EXISTS;
        case ENOSPC: case EDQUOT: case EFBIG: return ERROR_HANDLE_DISK_FULL;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENOMEDIUM: case ENXIO: case ENODEV: return ERROR_NOT_READY;
        case EIO: return write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
        default: return ERROR_GEN_FAILURE;
    }
}

// Which host failures are hardware-level, and the critical-error code DOS would
// give them:
//   EROFS                       0   write-protected disk
//   ENOMEDIUM, ENXIO on open    2   drive not ready (no medium, no device)
//   EIO                         0Ah write fault / 0Bh read fault
// Every one is a disk error (AH bit 7 clear).
bool critical_code_of(int err, bool write, bool opening, uint8_t* code) {
    switch (err) {
        case EROFS: *code = CRITICAL_WRITE_PROTECTED; return true;
        case ENOMEDIUM: *code = CRITICAL_NOT_READY; return true;
        case ENXIO: if (!opening) return false; *code = CRITICAL_NOT_READY; return true;
        case EIO: *code = write ? CRITICAL_WRITE_FAULT : CRITICAL_READ_FAULT; return true;
        default: return false;
    }
}

uint16_t g_extended_error = 0;

DosError fail(DosError code) {
    g_extended_error = code;
    return code;
}
DosError fail(DosError code, uint16_t extended) {
    g_extended_error = extended;
    return code;
}

enum class CriticalOutcome { NOT_CRITICAL, IGNORED, NOT_OURS };

// A failure of errno err: hardware-level ones go to the critical-error handler
// first (an abandon does not come back here).
CriticalOutcome try_critical(int err, bool write, bool opening) {
    uint8_t code = 0;
    if (!critical_code_of(err, write, opening, &code)) return CriticalOutcome::NOT_CRITICAL;
    set_extended_error(dos_error_of(err, write, false));
    return critical_error(code, write) ? CriticalOutcome::IGNORED : CriticalOutcome::NOT_OURS;
}

DosError fail_errno(int err, bool write, bool directory_missing = false) {
    return fail(dos_error_of(err, write, directory_missing));
}

// ---- Directories -----------------------------------------------------------------

// A listed host directory.  Most look-ups need only the entries' own forms;
// the full naming (aliases) is worked out when a name needs it.
struct Directory {
    int fd = -1;  // kept open: a second listing rewinds it
    bool listed = false;
    std::vector<std::pair<std::string, uint8_t>> entries;  // host name, d_type
    std::vector<std::string> forms;                        // "" for none
    bool named = false;
    hostdos::DirectoryNames names;
};
std::map<std::string, Directory> g_directories;

std::string host_path(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string p;
    for (const auto& s : parts) p += "/" + s;
    return p;
}

std::string child_path(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// A host directory's entries; fresh asks the host again even when the
// directory was listed before.
Directory* list_directory(const std::string& path, bool fresh) {
    Directory& d = g_directories[path];
    if (d.listed && !fresh) return &d;
    if (d.fd < 0) {
        d.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d.fd < 0) return nullptr;
    } else if (lseek(d.fd, 0, SEEK_SET) != 0) {
        return nullptr;
    }
    static char buffer[32768] __attribute__((aligned(8)));
    std::vector<std::pair<std::string, uint8_t>> names;
    for (;;) {
        const ssize_t n = getdents64(d.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            d.listed = false;
            return nullptr;
        }
        if (n == 0) break;
        int64_t next = 0;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            next = e->d_off;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name, e->d_type);
        }
        // The last entry's d_off is the directory's position after the call.
        // ext4 (and XFS) mark the end with these positions, which no entry can
        // have: no further call is needed to hear that the listing is over.
        if (next == INT64_C(0x7FFFFFFF) || next == INT64_MAX) break;
    }
    d.forms.assign(names.size(), std::string());
    for (size_t i = 0; i < names.size(); ++i) {
        if (!hostdos::host_form(names[i].first, &d.forms[i])) d.forms[i].clear();
    }
    d.entries = std::move(names);
    d.named = false;
    d.listed = true;
    return &d;
}

const hostdos::DirectoryNames& all_names(Directory& d) {
    if (!d.named) {
        d.names = hostdos::name_directory(d.entries);
        d.named = true;
    }
    return d.names;
}

size_t form_claims(const Directory& d, const std::string& form, size_t* last) {
    size_t count = 0;
    for (size_t i = 0; i < d.forms.size(); ++i) {
        if (d.forms[i] == form) {
            ++count;
            *last = i;
        }
    }
    return count;
}

// The DOS name of one host entry ("" when it is not listed).
std::string dos_name_of(Directory& d, const std::string& host) {
    for (size_t i = 0; i < d.entries.size(); ++i) {
        if (d.entries[i].first != host) continue;
        size_t last = 0;
        if (!d.forms[i].empty() && form_claims(d, d.forms[i], &last) == 1) return d.forms[i];
        for (const auto& e : all_names(d).entries)
            if (e.host == host) return e.dos;
    }
    return std::string();
}

void forget_directory(const std::string& path) {
    auto it = g_directories.find(path);
    if (it != g_directories.end()) it->second.listed = false;
}

enum class Lookup { NONE, ENTRY, AMBIGUOUS };

Lookup look_up(Directory& dir, const std::string& dos_name, hostdos::NamedEntry* found) {
    // Every alias holds a "~": a name without one can only be a form, and it
    // names its entry when exactly one entry has it.
    if (dos_name.find('~') == std::string::npos) {
        size_t last = 0;
        const size_t claims = form_claims(dir, dos_name, &last);
        if (claims == 0) return Lookup::NONE;
        if (claims > 1) return Lookup::AMBIGUOUS;
        *found = hostdos::NamedEntry{dir.entries[last].first, dos_name, dir.entries[last].second};
        return Lookup::ENTRY;
    }
    const hostdos::DirectoryNames& d = all_names(dir);
    if (std::binary_search(d.ambiguous.begin(), d.ambiguous.end(), dos_name)) return Lookup::AMBIGUOUS;
    for (const auto& e : d.entries) {
        if (e.dos == dos_name) {
            *found = e;
            return Lookup::ENTRY;
        }
    }
    return Lookup::NONE;
}

// Looks a DOS name up in a host directory.  A name missing from a listing
// read earlier may have been made since (by another program): the directory
// is then read again.  false: the directory cannot be listed.
bool find_entry(const std::string& dir, const std::string& dos_name, bool fresh, Lookup* result,
                hostdos::NamedEntry* e) {
    auto it = g_directories.find(dir);
    const bool cached = !fresh && it != g_directories.end() && it->second.listed;
    Directory* d = list_directory(dir, fresh);
    if (d == nullptr) return false;
    *result = look_up(*d, dos_name, e);
    if (*result == Lookup::NONE && cached) {
        d = list_directory(dir, true);
        if (d == nullptr) return false;
        *result = look_up(*d, dos_name, e);
    }
    return true;
}

bool is_directory(const std::string& path, uint8_t type) {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host working directory as components; read once, the process never
// changes it.
bool host_cwd(std::vector<std::string>* parts) {
    static bool known = false, ok = false;
    static std::vector<std::string> cwd;
    if (!known) {
        known = true;
        char buf[4096];
        if (getcwd(buf, sizeof buf) != nullptr && buf[0] == '/') {
            ok = true;
            std::string_view s(buf + 1);
            while (!s.empty()) {
                const size_t slash = s.find('/');
                cwd.emplace_back(s.substr(0, slash));
                if (slash == std::string_view::npos) break;
                s.remove_prefix(slash + 1);
            }
        }
    }
    if (ok) *parts = cwd;
    return ok;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// A name split into the host directory it lies in and its last component, as typed.
struct Split {
    std::vector<std::string> dir;
    std::string last;
};

DosError split_name(const char* name, Split* out) {
    std::string_view s(name);
    if (s.size() >= 2 && s[1] == ':') {
        // Drive C: is the only drive; DOS answers an unknown drive in a path
        // with path not found.
        if (s[0] != 'C' && s[0] != 'c') return fail(dos::ERROR_PATH_NOT_FOUND);
        s.remove_prefix(2);
    }
    std::vector<std::string> dir;
    if (!s.empty() && separator(s[0])) {
        s.remove_prefix(1);
    } else if (!host_cwd(&dir)) {
        return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    for (;;) {
        size_t end = 0;
        while (end < s.size() && !separator(s[end])) ++end;
        if (end == s.size()) {
            out->dir = std::move(dir);
            out->last = std::string(s);
            return dos::DOS_OK;
        }
        const std::string_view component = s.substr(0, end);
        s.remove_prefix(end + 1);
        hostdos::Field83 f;
        switch (component.empty() ? hostdos::ComponentKind::INVALID
                                  : hostdos::parse_component(component, false, &f)) {
            case hostdos::ComponentKind::DOT:
                continue;
            case hostdos::ComponentKind::DOTDOT:
                if (dir.empty()) return fail(dos::ERROR_PATH_NOT_FOUND);
                dir.pop_back();
                continue;
            case hostdos::ComponentKind::INVALID:
                return fail(dos::ERROR_PATH_NOT_FOUND);
            case hostdos::ComponentKind::NAME:
                break;
        }
        const std::string here = host_path(dir);
        hostdos::NamedEntry e;
        Lookup found = Lookup::NONE;
        if (!find_entry(here, f.text(), false, &found, &e) || found != Lookup::ENTRY ||
            !is_directory(child_path(here, e.host), e.type)) {
            return fail(dos::ERROR_PATH_NOT_FOUND);
        }
        dir.push_back(e.host);
    }
}

// What a name without wildcards denotes.
struct Target {
    enum Kind { MISSING, ENTRY, DIRECTORY, AMBIGUOUS } kind = MISSING;
    std::string dir;       // host directory holding it
    std::string path;      // host path (ENTRY, DIRECTORY)
    std::string dos_name;  // the DOS name (MISSING: the name to create)
};

DosError resolve(const char* name, bool fresh, Target* t) {
    Split split;
    if (DosError e = split_name(name, &split)) return e;
    hostdos::Field83 f;
    const hostdos::ComponentKind kind = hostdos::parse_component(split.last, false, &f);
    if (split.last.empty() || kind == hostdos::ComponentKind::INVALID) {
        // No DOS name: an empty last component, wildcards, characters DOS
        // refuses, two extensions.
        return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    if (kind == hostdos::ComponentKind::DOT || kind == hostdos::ComponentKind::DOTDOT) {
        if (kind == hostdos::ComponentKind::DOTDOT) {
            if (split.dir.empty()) return fail(dos::ERROR_PATH_NOT_FOUND);
            split.dir.pop_back();
        }
        t->kind = Target::DIRECTORY;
        t->path = host_path(split.dir);
        return dos::DOS_OK;
    }
    t->dir = host_path(split.dir);
    t->dos_name = f.text();
    hostdos::NamedEntry e;
    Lookup found = Lookup::NONE;
    if (!find_entry(t->dir, t->dos_name, fresh, &found, &e)) return fail(dos::ERROR_PATH_NOT_FOUND);
    switch (found) {
        case Lookup::NONE: t->kind = Target::MISSING; return dos::DOS_OK;
        case Lookup::AMBIGUOUS: t->kind = Target::AMBIGUOUS; return dos::DOS_OK;
        case Lookup::ENTRY: break;
    }
    t->path = child_path(t->dir, e.host);
    t->kind = is_directory(t->path, e.type) ? Target::DIRECTORY : Target::ENTRY;
    return dos::DOS_OK;
}

// The read-only attribute: no write permission bit at all.  Honoured whoever
// runs the program, root included.
bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- Handles -----------------------------------------------------------------------

constexpr int HANDLE_COUNT = 64;
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN
constexpr int64_t BLOCK = 8192;
constexpr int64_t WINDOW_LIMIT = 256 * 1024;

struct Handle {
    bool used = false;
    int fd = -1;
    bool standard = false;  // inherited host handle 0-2
    bool device = false;    // not a disk file: unbuffered, not positioned
    bool readable = false;
    bool writable = false;
    bool write_protected = false;  // opened read-only on a read-only file system
    bool buffered = false;
    bool transaction = false;  // written since it was opened
    // Some of this handle's changes are on the file and more may follow:
    // termination signals wait until it is closed.
    bool partly_on_file = false;
    uint16_t device_info = 0;
    int64_t pointer = 0;
    int64_t size = 0;  // length of the file, bytes put past the old end included
    // The buffer holds the file's bytes [window_start, window_start + size()),
    // all below size; [dirty_low, dirty_high) are not yet on the file.
    int64_t window_start = 0;
    std::vector<uint8_t> window;
    int64_t dirty_low = -1;
    int64_t dirty_high = -1;
};
Handle g_handles[HANDLE_COUNT];

Handle* handle_of(uint16_t h) {
    if (h >= HANDLE_COUNT) return nullptr;
    Handle& x = g_handles[h];
    if (h >= FIRST_FILE_HANDLE) return x.used ? &x : nullptr;
    if (h <= 2 && !x.used && x.fd < 0) {
        const StdHandle& s = std_handle(h);
        if (!s.open) return nullptr;
        x.used = true;
        x.fd = h;
        x.standard = true;
        x.device = true;
        x.readable = x.writable = true;
    }
    return x.used ? &x : nullptr;
}

bool pread_all(int fd, uint8_t* p, int64_t n, int64_t at, int64_t* got, int* err) {
    *got = 0;
    while (n > 0) {
        const ssize_t r = pread(fd, p, size_t(n), at);
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (r == 0) break;
        p += r;
        n -= r;
        at += r;
        *got += r;
    }
    return true;
}

// Termination signals are held from the first change that reaches the file
// before the last one does.
void changing_file(Handle& h) {
    if (!h.partly_on_file) {
        h.partly_on_file = true;
        hold_signals();
    }
}

// final: the write-back at close, after which the handle writes no more.  A
// single pwrite within one page cannot be cut short by a signal (the kernel
// copies a page at a time and checks for a fatal signal only between pages),
// so only a final write-back spanning pages needs the signals held.
bool write_back(Handle& h, int* err, bool final = false) {
    if (h.dirty_low < 0) return true;
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    if (!final || h.dirty_low / page != (h.dirty_high - 1) / page) changing_file(h);
    const uint8_t* p = h.window.data() + (h.dirty_low - h.window_start);
    size_t n = size_t(h.dirty_high - h.dirty_low);
    int64_t at = h.dirty_low;
    while (n > 0) {
        const ssize_t w = pwrite(h.fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (w == 0) {
            *err = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    h.dirty_low = h.dirty_high = -1;
    return true;
}

// Makes the buffer hold position p (p < size).  Bytes not yet written back
// stay in the buffer while it can grow to reach p; only a buffer that would
// grow past WINDOW_LIMIT is written back and moved.
bool cover(Handle& h, int64_t p, int* err) {
    const int64_t end = h.window_start + int64_t(h.window.size());
    if (p >= h.window_start && p < end) return true;
    const int64_t block = p & ~(BLOCK - 1);
    if (h.dirty_low >= 0 && !h.window.empty()) {
        const int64_t low = std::min(h.window_start, block);
        const int64_t high = std::max(end, std::min(h.size, block + BLOCK));
        if (high - low <= WINDOW_LIMIT) {
            std::vector<uint8_t> grown(size_t(high - low));
            std::copy(h.window.begin(), h.window.end(), grown.begin() + (h.window_start - low));
            int64_t got = 0;
            if (!pread_all(h.fd, grown.data(), h.window_start - low, low, &got, err)) return false;
            if (!pread_all(h.fd, grown.data() + (end - low), high - end, end, &got, err)) return false;
            h.window = std::move(grown);
            h.window_start = low;
            return true;
        }
        if (!write_back(h, err)) return false;
    }
    const int64_t high = std::min(h.size, block + BLOCK);
    h.window.resize(size_t(high - block));
    int64_t got = 0;
    if (!pread_all(h.fd, h.window.data(), high - block, block, &got, err)) {
        h.window.clear();
        return false;
    }
    h.window_start = block;
    if (got < high - block) {
        // Another program shortened the file meanwhile.
        h.window.resize(size_t(got));
        h.size = block + got;
    }
    return true;
}

void mark_written(Handle& h) { h.transaction = true; }

DosError buffered_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    uint16_t done = 0;
    while (done < count && h.pointer < h.size) {
        int err = 0;
        if (!cover(h, h.pointer, &err)) {
            if (try_critical(err, false, false) == CriticalOutcome::IGNORED) {
                // Carry on as if the read had worked: the bytes are zeros.
                memset(out + done, 0, count - done);
                h.pointer += count - done;
                *moved = count;
                return dos::DOS_OK;
            }
            return fail_errno(err, false);
        }
        if (h.pointer >= h.size) break;
        const int64_t end = h.window_start + int64_t(h.window.size());
        const int64_t n = std::min<int64_t>(count - done, end - h.pointer);
        memcpy(out + done, h.window.data() + (h.pointer - h.window_start), size_t(n));
        done = uint16_t(done + n);
        h.pointer += n;
    }
    *moved = done;
    return dos::DOS_OK;
}

// Puts one byte at the pointer, extending the file when the pointer is at or
// past its end (a gap reads as zeros).
bool buffered_put(Handle& h, uint8_t b, int* err) {
    const int64_t p = h.pointer;
    int64_t low = p;
    if (p < h.size) {
        if (!cover(h, p, err)) return false;
        h.window[size_t(p - h.window_start)] = b;
    } else {
        if (p - h.size > BLOCK) {
            // A far gap is left to the host, which reads it as zeros.
            changing_file(h);
            if (!write_back(h, err)) return false;
            if (ftruncate(h.fd, p) != 0) {
                *err = errno;
                return false;
            }
            h.size = p;
            h.window.clear();
            h.window_start = p;
        }
        // The buffer must end at the end of the file to grow there.
        const int64_t end = h.window_start + int64_t(h.window.size());
        if (end != h.size || (h.window.empty() && h.window_start != h.size)) {
            if (h.size > 0) {
                if (!cover(h, h.size - 1, err)) return false;
            } else {
                h.window.clear();
                h.window_start = 0;
            }
        }
        if (p + 1 - h.window_start > WINDOW_LIMIT) {
            if (!write_back(h, err)) return false;
            h.window.clear();
            h.window_start = h.size;
        }
        low = h.size;  // a near gap is written as zeros with the byte
        h.window.resize(size_t(p + 1 - h.window_start), 0);
        h.window[size_t(p - h.window_start)] = b;
        h.size = p + 1;
    }
    h.dirty_low = h.dirty_low < 0 ? low : std::min(h.dirty_low, low);
    h.dirty_high = std::max(h.dirty_high, p + 1);
    ++h.pointer;
    return true;
}

DosError buffered_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    mark_written(h);
    int err = 0;
    if (count == 0) {
        // A write of no bytes sets the file's length to the pointer.
        changing_file(h);
        if (!write_back(h, &err) || ftruncate(h.fd, h.pointer) != 0) {
            if (err == 0) err = errno;
            return fail_errno(err, true);
        }
        h.size = h.pointer;
        h.window.clear();
        h.window_start = 0;
        *moved = 0;
        return dos::DOS_OK;
    }
    for (uint16_t i = 0; i < count; ++i) {
        if (!buffered_put(h, in[i], &err)) {
            if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
                *moved = count;
                return dos::DOS_OK;
            }
            *moved = i;
            return fail_errno(err, true);
        }
    }
    *moved = count;
    return dos::DOS_OK;
}

// Before the process may block on a device: what it wrote is shown, and a
// termination signal can end it.
void before_blocking() {
    out_flush();
    release_signals_if_clean();
}

DosError device_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    before_blocking();
    for (;;) {
        const ssize_t r = read(h.fd, out, count);
        if (r >= 0) {
            *moved = uint16_t(r);
            return dos::DOS_OK;
        }
        if (errno != EINTR) return fail_errno(errno, false);
    }
}

DosError device_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    if (h.standard && h.fd == 1) {
        out_bytes(in, count);
        console_note_bytes(in, count);
        *moved = count;
        return dos::DOS_OK;
    }
    if (h.standard) out_flush();
    uint16_t done = 0;
    while (done < count) {
        const ssize_t w = write(h.fd, in + done, count - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return fail_errno(errno, true);
        }
        if (w == 0) break;
        done = uint16_t(done + w);
    }
    *moved = done;
    return dos::DOS_OK;
}

DosError take_handle(int fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle) {
    int slot = FIRST_FILE_HANDLE;
    while (slot < HANDLE_COUNT && g_handles[slot].used) ++slot;
    if (slot == HANDLE_COUNT) {
        close(fd);
        return fail(dos::ERROR_TOO_MANY_OPEN_FILES);
    }
    Handle& h = g_handles[slot];
    h = Handle();
    h.used = true;
    h.fd = fd;
    h.readable = readable;
    h.writable = writable;
    h.write_protected = write_protected;
    if (S_ISREG(st.st_mode)) {
        // A write-only handle cannot fill a buffer: its writes go straight
        // to the file.
        h.buffered = readable;
        h.size = st.st_size;
        h.device_info = 0x0002;  // drive C:
    } else {
        h.device = true;
        h.device_info = dos::DEVICE_INFO_IS_DEVICE;
        if (S_ISCHR(st.st_mode) && isatty(fd)) {
            h.device_info |= dos::DEVICE_INFO_IS_STDIN | dos::DEVICE_INFO_IS_STDOUT;
        }
    }
    *handle = uint16_t(slot);
    return dos::DOS_OK;
}

// Compatibility-mode sharing: one program at a time has a disk file open.
// The lock goes with the open file and ends with its close.
bool lock_file(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without flock cannot share-check; DOS without SHARE
        // does not either.
        return errno != EWOULDBLOCK;
    }
    return true;
}

DosError open_target(const std::string& path, uint8_t access, uint16_t* handle) {
    const bool want_write = access != dos::ACCESS_READ;
    const bool readable = access != dos::ACCESS_WRITE;
    bool write_protected = false;
    const int base = O_CLOEXEC | O_NOCTTY;
    const int mode = access == dos::ACCESS_READ ? O_RDONLY : access == dos::ACCESS_WRITE ? O_WRONLY : O_RDWR;
    int fd = open(path.c_str(), mode | base);
    if (fd < 0 && errno == EROFS && want_write) {
        // DOS opens a file on a write-protected disk for writing without
        // complaint and meets the protection only at the first write.
        fd = open(path.c_str(), O_RDONLY | base);
        write_protected = fd >= 0;
    }
    if (fd < 0) {
        const int err = errno;
        const CriticalOutcome c = try_critical(err, false, true);
        if (c == CriticalOutcome::NOT_CRITICAL) return fail_errno(err, false);
        return fail(dos::ERROR_FAIL_ON_INT24);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return fail_errno(err, false);
    }
    if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && want_write && read_only(st))) {
        close(fd);
        return fail(dos::ERROR_ACCESS_DENIED);
    }
    if (S_ISREG(st.st_mode) && !lock_file(fd)) {
        close(fd);
        return fail(dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION);
    }
    return take_handle(fd, st, readable, want_write, write_protected, handle);
}

// Makes a new file under a DOS name no entry of its directory claims.
DosError create_entry(const Target& t, uint16_t attribute, uint16_t* handle) {
    const std::string path = child_path(t.dir, t.dos_name);
    const mode_t mode = (attribute & 0x01) ? 0444 : 0666;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int err = errno;
        const CriticalOutcome c = try_critical(err, true, true);
        if (c != CriticalOutcome::NOT_CRITICAL) return fail(dos::ERROR_FAIL_ON_INT24);
        if (err == ENOSPC || err == EDQUOT) return fail(dos::ERROR_ACCESS_DENIED, dos::ERROR_CANNOT_MAKE);
        return fail_errno(err, true);
    }
    forget_directory(t.dir);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return fail_errno(err, false);
    }
    (void)lock_file(fd);
    return take_handle(fd, st, true, true, false, handle);
}

// ---- Find ------------------------------------------------------------------------

struct Found {
    std::string dos;
    uint8_t attribute;
    uint32_t size;
    uint16_t time;
    uint16_t date;
};
dos::FindRecord* g_transfer = nullptr;
std::vector<Found> g_found;  // taken whole at find_first: deleting while finding is safe
size_t g_found_next = 0;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

DosError deliver_next() {
    if (g_found_next >= g_found.size() || g_transfer == nullptr) return fail(dos::ERROR_NO_MORE_FILES);
    const Found& f = g_found[g_found_next++];
    uint8_t* r = g_transfer->bytes;
    memset(r, 0, sizeof g_transfer->bytes);
    r[21] = f.attribute;
    put16(r + 22, f.time);
    put16(r + 24, f.date);
    put16(r + 26, uint16_t(f.size));
    put16(r + 28, uint16_t(f.size >> 16));
    memcpy(r + dos::FIND_NAME_OFFSET, f.dos.c_str(), std::min<size_t>(f.dos.size(), 12));
    return dos::DOS_OK;
}

}  // namespace

void set_extended_error(uint16_t code) { g_extended_error = code; }

bool files_partly_written() {
    for (const Handle& h : g_handles)
        if (h.used && h.partly_on_file) return true;
    return false;
}

void close_all_handles() {
    for (int i = FIRST_FILE_HANDLE; i < HANDLE_COUNT; ++i)
        if (g_handles[i].used) (void)dos::close_handle(uint16_t(i));
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

DosVersion get_version() { return DosVersion{5, 0}; }

uint16_t get_extended_error() { return g_extended_error; }

// DOS's disk reset writes its buffers out.  Bytes a program put are written
// back at close (all of a conversion at once); what is on the files already is
// pushed to the disk here.  A refused write never waits in a buffer, so there
// is nothing to discard.
void disk_reset() {
    for (const Handle& h : g_handles)
        if (h.used && !h.standard && !h.device) (void)fsync(h.fd);
}

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    Target t;
    if (DosError e = resolve(name, true, &t)) return e;
    switch (t.kind) {
        case Target::ENTRY:
        case Target::AMBIGUOUS: return fail(ERROR_FILE_EXISTS);
        case Target::DIRECTORY: return fail(ERROR_ACCESS_DENIED);
        case Target::MISSING: break;
    }
    return create_entry(t, attribute, handle);
}

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    Target t;
    if (DosError e = resolve(name, true, &t)) return e;
    switch (t.kind) {
        case Target::DIRECTORY:
        case Target::AMBIGUOUS: return fail(ERROR_ACCESS_DENIED);
        case Target::MISSING: return create_entry(t, attribute, handle);
        case Target::ENTRY: break;
    }
    // An existing file is emptied, but only once it is ours: never while
    // another program has it open.
    if (DosError e = open_target(t.path, ACCESS_READ_WRITE, handle)) return e;
    Handle& h = g_handles[*handle];
    if (!h.device) {
        mark_written(h);
        changing_file(h);
        if (ftruncate(h.fd, 0) != 0) {
            const int err = errno;
            (void)close_handle(*handle);
            return fail_errno(err, true);
        }
        h.size = 0;
    }
    return DOS_OK;
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    if (access > ACCESS_READ_WRITE) return fail(12);  // invalid access code
    Target t;
    if (DosError e = resolve(name, false, &t)) return e;
    switch (t.kind) {
        case Target::MISSING: return fail(ERROR_FILE_NOT_FOUND);
        case Target::DIRECTORY:
        case Target::AMBIGUOUS: return fail(ERROR_ACCESS_DENIED);
        case Target::ENTRY: break;
    }
    return open_target(t.path, access, handle);
}

DosError close_handle(uint16_t handle) {
    Handle* hp = handle_of(handle);
    if (hp == nullptr) return fail(ERROR_INVALID_HANDLE);
    Handle& h = *hp;
    if (h.standard) {
        if (h.fd == 1) out_flush();
        h.used = false;
        return DOS_OK;
    }
    int err = 0;
    const bool written = write_back(h, &err, true);
    const int fd = h.fd;
    // The handle is gone whatever the outcome, before a critical error can
    // abandon this call: closing it once more then finds nothing to close.
    h = Handle();
    const bool closed = close(fd) == 0 || errno == EINTR;
    if (closed && !written) err = err ? err : EIO;
    if (!closed && written) err = errno;
    if (err != 0) {
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) return DOS_OK;
        return fail_errno(err, true);
    }
    return DOS_OK;
}

DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->readable) return fail(ERROR_ACCESS_DENIED);
    auto* out = static_cast<uint8_t*>(buffer);
    // One byte inside the buffer, the file layer's every read.
    const int64_t at = h->pointer - h->window_start;
    if (count == 1 && h->buffered && at >= 0 && at < int64_t(h->window.size())) {
        *out = h->window[size_t(at)];
        ++h->pointer;
        *moved = 1;
        return DOS_OK;
    }
    if (h->device) return device_read(*h, out, count, moved);
    return buffered_read(*h, out, count, moved);
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->writable) return fail(ERROR_ACCESS_DENIED);
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (h->write_protected) {
        set_extended_error(ERROR_WRITE_PROTECT);
        if (critical_error(CRITICAL_WRITE_PROTECTED, true)) {
            *moved = count;
            return DOS_OK;
        }
        return fail(ERROR_FAIL_ON_INT24);
    }
    if (h->device) return device_write(*h, in, count, moved);
    // One byte over one already in the buffer, the file layer's every write.
    const int64_t at = h->pointer - h->window_start;
    if (count == 1 && h->buffered && h->transaction && at >= 0 && at < int64_t(h->window.size())) {
        h->window[size_t(at)] = *in;
        if (h->dirty_low < 0 || h->pointer < h->dirty_low) h->dirty_low = h->pointer;
        if (h->pointer + 1 > h->dirty_high) h->dirty_high = h->pointer + 1;
        ++h->pointer;
        *moved = 1;
        return DOS_OK;
    }
    if (h->buffered) return buffered_write(*h, in, count, moved);
    // A write-only handle: straight to the file.
    mark_written(*h);
    changing_file(*h);
    const ssize_t w = pwrite(h->fd, in, count, h->pointer);
    if (w < 0) {
        const int err = errno;
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
            *moved = count;
            return DOS_OK;
        }
        return fail_errno(err, true);
    }
    h->pointer += w;
    h->size = std::max(h->size, h->pointer);
    *moved = uint16_t(w);
    return DOS_OK;
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (method > SEEK_FROM_END) return fail(ERROR_INVALID_FUNCTION);
    if (h->device) {
        if (h->standard && std_handle(h->fd).regular_file) {
            if (h->fd == 1) out_flush();
            const int whence = method == SEEK_FROM_START ? SEEK_SET : method == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
            const off_t r = lseek(h->fd, offset, whence);
            if (r < 0) return fail_errno(errno, false);
            *new_pointer = uint32_t(r);
            return DOS_OK;
        }
        // A device has no position.
        *new_pointer = 0;
        return DOS_OK;
    }
    const int64_t base = method == SEEK_FROM_START ? 0 : method == SEEK_FROM_CURRENT ? h->pointer : h->size;
    const int64_t target = base + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) return fail(ERROR_SEEK);
    h->pointer = target;
    *new_pointer = uint32_t(target);
    return DOS_OK;
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->standard) {
        const StdHandle& s = std_handle(h->fd);
        uint16_t v = 0;
        if (s.character_device) {
            v = DEVICE_INFO_IS_DEVICE;
            if (s.terminal) v |= h->fd == 0 ? DEVICE_INFO_IS_STDIN : DEVICE_INFO_IS_STDOUT;
            if (s.null_device) v |= 0x0004;
            v |= h->device_info & DEVICE_INFO_RAW;
        } else if (!s.regular_file) {
            v = DEVICE_INFO_IS_DEVICE;  // a pipe or socket: a device, but not the console
        } else {
            v = 0x0002;
        }
        *info = v;
        return DOS_OK;
    }
    uint16_t v = h->device_info;
    // Bit 6 of a disk file: not written since it was opened.
    if (!h->device && !h->transaction) v |= 0x0040;
    *info = v;
    return DOS_OK;
}

DosError set_device_info(uint16_t handle, uint16_t info) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->device) return fail(ERROR_INVALID_FUNCTION);
    // Raw or cooked: bytes pass unchanged either way on the host.
    h->device_info = uint16_t((h->device_info & ~DEVICE_INFO_RAW) | (info & DEVICE_INFO_RAW));
    return DOS_OK;
}

uint8_t get_current_drive() { return 2; }

// The working directory in DOS form: each component's DOS name.  A working
// directory whose DOS form does not fit DOS's 64 bytes (or whose parents
// cannot be listed) is refused as an invalid drive; names with a drive and a
// leading "\" still work there.
DosError get_current_directory(uint8_t drive, char directory[64]) {
    if (drive != 0 && drive != 3) return fail(ERROR_INVALID_DRIVE);
    static bool known = false;
    static std::string answer;
    static bool ok = false;
    if (!known) {
        known = true;
        std::vector<std::string> parts;
        if (host_cwd(&parts)) {
            ok = true;
            std::vector<std::string> here;
            for (const auto& part : parts) {
                Directory* d = list_directory(host_path(here), false);
                const std::string dos_name = d == nullptr ? std::string() : dos_name_of(*d, part);
                if (dos_name.empty()) {
                    ok = false;
                    break;
                }
                if (!answer.empty()) answer += '\\';
                answer += dos_name;
                here.push_back(part);
            }
            if (answer.size() > 63) ok = false;
        }
    }
    if (!ok) return fail(ERROR_INVALID_DRIVE);
    memcpy(directory, answer.c_str(), answer.size() + 1);
    return DOS_OK;
}

void set_transfer_address(FindRecord* record) { g_transfer = record; }

// Attribute 0 finds normal and read-only files; 10h adds directories, 02h the
// entries the host hides (names starting with ".").  Devices, pipes and
// sockets are never found.
DosError find_first(const char* pattern, uint16_t attribute) {
    Split split;
    if (DosError e = split_name(pattern, &split)) return e;
    hostdos::Field83 want;
    const hostdos::ComponentKind kind = hostdos::parse_component(split.last, true, &want);
    if (split.last.empty() || kind == hostdos::ComponentKind::INVALID) return fail(ERROR_PATH_NOT_FOUND);
    g_found.clear();
    g_found_next = 0;
    if (kind != hostdos::ComponentKind::NAME) return fail(ERROR_NO_MORE_FILES);
    const std::string dir = host_path(split.dir);
    Directory* listed = list_directory(dir, true);
    if (listed == nullptr) return fail(ERROR_PATH_NOT_FOUND);
    const int dirfd = listed->fd;
    for (const auto& e : all_names(*listed).entries) {
        if (e.host[0] == '.' && !(attribute & 0x02)) continue;
        hostdos::Field83 have;
        if (hostdos::parse_component(e.dos, false, &have) != hostdos::ComponentKind::NAME) continue;
        if (!hostdos::dos_match(want, have)) continue;
        struct stat st;
        if (fstatat(dirfd, e.host.c_str(), &st, 0) != 0) continue;
        uint8_t attr = 0;
        if (S_ISDIR(st.st_mode)) {
            if (!(attribute & 0x10)) continue;
            attr = 0x10;
        } else if (S_ISREG(st.st_mode)) {
            attr = 0x20;
            if (read_only(st)) attr |= 0x01;
        } else {
            continue;
        }
        if (e.host[0] == '.') attr |= 0x02;
        struct tm tm;
        const time_t mtime = st.st_mtime;
        localtime_r(&mtime, &tm);
        const int year = tm.tm_year + 1900 < 1980 ? 0 : std::min(tm.tm_year + 1900 - 1980, 127);
        g_found.push_back(Found{
            e.dos, attr, st.st_size > INT64_C(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(st.st_size),
            uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            uint16_t((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)});
    }
    return deliver_next();
}

DosError find_next() { return deliver_next(); }

DosError delete_file(const char* name) {
    Target t;
    if (DosError e = resolve(name, true, &t)) return e;
    switch (t.kind) {
        case Target::MISSING: return fail(ERROR_FILE_NOT_FOUND);
        case Target::DIRECTORY:
        case Target::AMBIGUOUS: return fail(ERROR_ACCESS_DENIED);
        case Target::ENTRY: break;
    }
    struct stat st;
    if (stat(t.path.c_str(), &st) != 0) return fail_errno(errno, true);
    if (!S_ISREG(st.st_mode) || read_only(st)) return fail(ERROR_ACCESS_DENIED);
    if (unlink(t.path.c_str()) != 0) {
        const int err = errno;
        if (try_critical(err, true, false) != CriticalOutcome::NOT_CRITICAL) return fail(ERROR_FAIL_ON_INT24);
        return fail_errno(err, true);
    }
    forget_directory(t.dir);
    return DOS_OK;
}

}  // namespace dos
