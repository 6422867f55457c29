// Drive C: over a host directory: DOS names of host entries and the
// resolution of the names programs give.
//
// Drive C:'s root is the host root, or the directory the start-up chose (the
// one holding the file the argument names; see host_arguments.cpp), held as a
// directory descriptor: every host path here is relative to it and reached
// with the *at() calls, so its own depth and length do not matter.
//
// A name handed to a service is taken apart by DOS rules and resolved one
// component at a time against the DOS names that name_directory() gives each
// host directory's entries, so case, 8+3 holding and trailing blanks work as
// on DOS while every host file stays reachable.  Directory listings are read
// once per process and read again where the answer must be current (before a
// create, a delete or a find).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_name_rules.h"
#include "platform/host/host_files.h"

namespace hostplat {

namespace {
std::map<std::string, Directory> g_directories;

int g_root = -1;
bool g_root_chosen = false;

// The one name the start-up resolved, with what it denotes.
bool g_pinned = false;
std::string g_pinned_name;  // the component as the core hands it on
std::string g_pinned_form;  // its DOS form
Target g_pinned_target;

// What the services resolve a name into.  Held here, not in the services'
// frames: a critical error leaves those frames for good (the handler's
// abandon does not return), and nothing there may need destroying.
Target g_target;

// The working directory, read once.
struct Cwd {
    bool known = false;
    bool ok = false;
    std::vector<std::string> parts;
    bool dos_known = false;
    bool dos_ok = false;
    std::string dos;
};
Cwd g_cwd;
}  // namespace

Target& service_target() {
    g_target = Target();
    return g_target;
}

void reset_names() {
    for (auto& d : g_directories)
        if (d.second.fd >= 0) close(d.second.fd);
    g_directories.clear();
    if (g_root >= 0) close(g_root);
    g_root = -1;
    g_root_chosen = false;
    g_pinned = false;
    g_pinned_name.clear();
    g_pinned_form.clear();
    g_pinned_target = Target();
    g_target = Target();
    g_cwd = Cwd();
}

int drive_root() {
    if (g_root < 0) g_root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return g_root;
}

void choose_drive_root(int fd) {
    if (g_root >= 0 && g_root != fd) close(g_root);
    g_root = fd;
    g_root_chosen = true;
    for (auto& d : g_directories)
        if (d.second.fd >= 0) close(d.second.fd);
    g_directories.clear();
}

void pin_name(const std::string& name, const std::string& form, const Target& target) {
    g_pinned = true;
    g_pinned_name = name;
    g_pinned_form = form;
    g_pinned_target = target;
}

std::string host_path(const std::vector<std::string>& parts) {
    if (parts.empty()) return ".";
    std::string p;
    for (const auto& s : parts) p += (p.empty() ? "" : "/") + s;
    return p;
}

std::string child_path(const std::string& dir, const std::string& name) {
    return dir == "." ? name : dir + "/" + name;
}

namespace {

// The kernel's entries of one listing, shared by every listing (none runs
// inside another).
alignas(8) char g_entry_buffer[32768];

// Calls take(name, d_type) for each entry of the directory open as fd ("." and
// ".." left out), reading the kernel's entries in one buffer.  false: the
// listing failed (errno in *err).
template <typename Take>
bool stream_entries(int fd, int* err, Take take) {
    char* const buffer = g_entry_buffer;
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof g_entry_buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (n == 0) return true;
        int64_t next = 0;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            next = e->d_off;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            take(e->d_name, e->d_type);
        }
        // The last entry's d_off is the directory's position after the call.
        // ext4 (and XFS) mark the end with these positions, which no entry can
        // have: no further call is needed to hear that the listing is over.
        if (next == INT64_C(0x7FFFFFFF) || next == INT64_MAX) return true;
    }
}

}  // namespace

Directory* list_directory(const std::string& path, bool fresh) {
    Directory& d = g_directories[path];
    if (d.listed && !fresh) return &d;
    if (d.fd < 0) {
        d.fd = openat(drive_root(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d.fd < 0) return nullptr;
    } else if (lseek(d.fd, 0, SEEK_SET) != 0) {
        return nullptr;
    }
    std::vector<std::pair<std::string, uint8_t>> names;
    int err = 0;
    if (!stream_entries(d.fd, &err, [&](const char* name, uint8_t type) { names.emplace_back(name, type); })) {
        d.listed = false;
        return nullptr;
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

namespace {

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

}  // namespace

void forget_directory(const std::string& path) {
    auto it = g_directories.find(path);
    if (it != g_directories.end()) it->second.listed = false;
}

namespace {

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
    return fstatat(drive_root(), path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The current directory as components from the drive's root: the root
// itself when the start-up chose it, else the host working directory, read
// once (the process never changes it).
bool host_cwd(std::vector<std::string>* parts) {
    if (g_root_chosen) {
        parts->clear();
        return true;
    }
    if (!g_cwd.known) {
        g_cwd.known = true;
        char buf[4096];
        if (getcwd(buf, sizeof buf) != nullptr && buf[0] == '/') {
            g_cwd.ok = true;
            std::string_view s(buf + 1);
            while (!s.empty()) {
                const size_t slash = s.find('/');
                g_cwd.parts.emplace_back(s.substr(0, slash));
                if (slash == std::string_view::npos) break;
                s.remove_prefix(slash + 1);
            }
        }
    }
    if (g_cwd.ok) *parts = g_cwd.parts;
    return g_cwd.ok;
}

using dosname::is_separator;

}  // namespace

DosError split_name(const char* name, Split* out) {
    std::string_view s(name);
    if (s.size() >= 2 && s[1] == ':') {
        // Drive C: is the only drive; DOS answers an unknown drive in a path
        // with path not found.
        if (s[0] != 'C' && s[0] != 'c') return fail(dos::ERROR_PATH_NOT_FOUND);
        s.remove_prefix(2);
    }
    std::vector<std::string> dir;
    if (!s.empty() && is_separator(s[0])) {
        s.remove_prefix(1);
    } else if (!host_cwd(&dir)) {
        return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    for (;;) {
        size_t end = 0;
        while (end < s.size() && !is_separator(s[end])) ++end;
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

DosError resolve(const char* name, bool fresh, Target* t) {
    *t = Target();
    Split split;
    if (DosError e = split_name(name, &split)) return e;
    hostdos::Field83 f;
    const hostdos::ComponentKind kind = hostdos::parse_component(split.last, false, &f);
    if (g_pinned && split.dir.empty() &&
        (split.last == g_pinned_name || (kind == hostdos::ComponentKind::NAME && f.text() == g_pinned_form))) {
        *t = g_pinned_target;
        return dos::DOS_OK;
    }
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

DosError existing_file(const Target& t) {
    switch (t.kind) {
        case Target::MISSING: return fail(dos::ERROR_FILE_NOT_FOUND);
        case Target::DIRECTORY:
        case Target::AMBIGUOUS: return fail(dos::ERROR_ACCESS_DENIED);
        case Target::REFUSED: return fail(t.open_error);
        case Target::ENTRY: break;
    }
    return dos::DOS_OK;
}

namespace {

std::string extension_of(const std::string& dos_name) {
    const size_t dot = dos_name.find('.');
    return dot == std::string::npos ? std::string() : dos_name.substr(dot + 1);
}

}  // namespace

LookupOnce look_up_once(int dirfd, const std::string& dos_name, std::string* host, int* err) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return LookupOnce::UNREADABLE;
    }
    std::string form;
    if (dos_name.find('~') == std::string::npos) {
        // A name without "~" can only be a form: nothing is kept but the
        // count of its claims and the last claimant (forms are short enough
        // for std::string to hold them without the heap).
        size_t claims = 0;
        const bool listed = stream_entries(fd, err, [&](const char* name, uint8_t) {
            if (hostdos::host_form(name, &form) && form == dos_name) {
                ++claims;
                *host = name;
            }
        });
        close(fd);
        if (!listed) return LookupOnce::UNREADABLE;
        return claims == 0 ? LookupOnce::NONE : claims == 1 ? LookupOnce::ENTRY : LookupOnce::AMBIGUOUS;
    }
    // An alias: aliases are numbered over the sorted listing, so the entries
    // that can bear this one are named as name_directory() names them.  Only
    // the entries whose aliases can meet it matter: those whose alias stem
    // has its extension and its first letter (aliases of other stems differ
    // from it in one of them, below a million of one stem), the entries
    // whose forms such an alias could equal (a "~" and that extension), and
    // every entry sharing a form with one of the first (a shared form gets
    // aliases).  A second reading finds the last.
    const std::string want_ext = extension_of(dos_name);
    const char lead = dos_name[0] == '~' ? 0 : dos_name[0];
    auto in_family = [&](const char* name) {
        const hostdos::AliasStem stem = hostdos::alias_stem(name);
        return stem.ext == want_ext && (stem.prefix.empty() ? lead == 0 : lead != 0 && stem.prefix[0] == lead);
    };
    auto alias_like = [&](const std::string& f) {
        return f.find('~') != std::string::npos && extension_of(f) == want_ext;
    };
    std::vector<std::pair<std::string, uint8_t>> kept;
    std::vector<std::string> family_forms;
    bool listed = stream_entries(fd, err, [&](const char* name, uint8_t type) {
        const bool has_form = hostdos::host_form(name, &form);
        if (in_family(name)) {
            kept.emplace_back(name, type);
            if (has_form && !alias_like(form)) family_forms.push_back(form);
        } else if (has_form && alias_like(form)) {
            kept.emplace_back(name, type);
        }
    });
    if (listed && !family_forms.empty()) {
        std::sort(family_forms.begin(), family_forms.end());
        listed = lseek(fd, 0, SEEK_SET) == 0 && stream_entries(fd, err, [&](const char* name, uint8_t type) {
            if (in_family(name) || !hostdos::host_form(name, &form) || alias_like(form)) return;
            if (std::binary_search(family_forms.begin(), family_forms.end(), form)) kept.emplace_back(name, type);
        });
        if (!listed && *err == 0) *err = errno;
    }
    close(fd);
    if (!listed) return LookupOnce::UNREADABLE;
    const hostdos::DirectoryNames d = hostdos::name_directory(std::move(kept));
    if (std::binary_search(d.ambiguous.begin(), d.ambiguous.end(), dos_name)) return LookupOnce::AMBIGUOUS;
    for (const auto& e : d.entries) {
        if (e.dos == dos_name) {
            *host = e.host;
            return LookupOnce::ENTRY;
        }
    }
    return LookupOnce::NONE;
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

uint8_t get_current_drive() { return DRIVE_C; }

// The working directory in DOS form: each component's DOS name.  A working
// directory whose DOS form does not fit DOS's 64 bytes (or whose parents
// cannot be listed) is refused as an invalid drive; names with a drive and a
// leading "\" still work there.
DosError get_current_directory(uint8_t drive, char directory[64]) {
    if (drive != 0 && drive != DRIVE_C + 1) return fail(ERROR_INVALID_DRIVE);
    if (g_root_chosen) {
        directory[0] = '\0';
        return DOS_OK;
    }
    bool& ok = g_cwd.dos_ok;
    std::string& answer = g_cwd.dos;
    if (!g_cwd.dos_known) {
        g_cwd.dos_known = true;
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

}  // namespace dos
