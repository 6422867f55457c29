// Drive C: over a host directory: the resolution of the DOS names programs
// give, over directory descriptors.
//
// Drive C:'s root is the host root, or the directory the start-up chose (the
// one holding the file the argument names; see host_arguments.cpp), held as a
// directory descriptor.  A name is taken apart by DOS rules and resolved one
// component at a time: each directory on the way is opened from the one
// before it (O_PATH) and its entries are read once, streaming, against the
// DOS names that name_directory() gives them, so case, 8+3 holding and
// trailing blanks work as on DOS while every host file stays reachable.
// Nothing of a listing is kept: every resolution reads what is there now.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/host_files.h"
#include "runtime/dos_name_rules.h"

namespace hostplat {

int drive_root() {
    if (!g_files.root) {
        const char* path = g_files.root_path.empty() ? "/" : g_files.root_path.c_str();
        g_files.root.reset(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return g_files.root.get();
}

void choose_drive_root(Fd fd) {
    g_files.root = static_cast<Fd&&>(fd);
    g_files.root_chosen = true;
}

void choose_drive_root(std::string path) {
    g_files.root.reset();
    g_files.root_path = path.empty() ? std::string(".") : static_cast<std::string&&>(path);
    g_files.root_chosen = true;
}

int Target::at() const { return dir ? dir.get() : drive_root(); }

namespace {

// The kernel's entries of one listing, shared by every listing (none runs
// inside another).
alignas(8) char g_entry_buffer[32768];

}  // namespace

bool stream_entries(int fd, int* err, void (*take)(void*, const char*, uint8_t), void* context) {
    for (;;) {
        const ssize_t n = getdents64(fd, g_entry_buffer, sizeof g_entry_buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(g_entry_buffer + at);
            at += e->d_reclen;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            take(context, e->d_name, e->d_type);
        }
    }
}

bool is_directory(int dirfd, const std::string& host, uint8_t type) {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st;
    return fstatat(dirfd, host.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string extension_of(const std::string& dos_name) {
    const size_t dot = dos_name.find('.');
    return dot == std::string::npos ? std::string() : dos_name.substr(dot + 1);
}

}  // namespace

Denotes look_up(int dirfd, const std::string& dos_name, std::string* host, uint8_t* type, int* err) {
    Fd fd(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        *err = errno;
        return Denotes::UNREADABLE;
    }
    std::string form;
    if (dos_name.find('~') == std::string::npos) {
        // Every alias holds a "~": a name without one can only be a form,
        // and it names its entry when exactly one entry has it.  Nothing is
        // kept but the count of its claims and the last claimant.
        // A form begins with its name's first character, upper-cased: most
        // entries are passed over on that one.
        size_t claims = 0;
        const char first = dos_name[0];
        const bool listed = for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
            if (dosname::upper(name[0]) != first) return;
            if (hostdos::host_form(name, &form) && form == dos_name) {
                ++claims;
                *host = name;
                *type = t;
            }
        });
        if (!listed) return Denotes::UNREADABLE;
        return claims == 0 ? Denotes::NOTHING : claims == 1 ? Denotes::ENTRY : Denotes::AMBIGUOUS;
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
    bool listed = for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
        const bool has_form = hostdos::host_form(name, &form);
        if (in_family(name)) {
            kept.emplace_back(name, t);
            if (has_form && !alias_like(form)) family_forms.push_back(form);
        } else if (has_form && alias_like(form)) {
            kept.emplace_back(name, t);
        }
    });
    if (listed && !family_forms.empty()) {
        std::sort(family_forms.begin(), family_forms.end());
        listed = lseek(fd.get(), 0, SEEK_SET) == 0 && for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
            if (in_family(name) || !hostdos::host_form(name, &form) || alias_like(form)) return;
            if (std::binary_search(family_forms.begin(), family_forms.end(), form)) kept.emplace_back(name, t);
        });
        if (!listed && *err == 0) *err = errno;
    }
    if (!listed) return Denotes::UNREADABLE;
    const hostdos::DirectoryNames d = hostdos::name_directory(std::move(kept));
    if (std::binary_search(d.ambiguous.begin(), d.ambiguous.end(), dos_name)) return Denotes::AMBIGUOUS;
    for (const auto& e : d.entries) {
        if (e.dos == dos_name) {
            *host = e.host;
            *type = e.type;
            return Denotes::ENTRY;
        }
    }
    return Denotes::NOTHING;
}

namespace {

// The host working directory, read once (the process never changes it).
bool host_cwd(const std::string** path) {
    if (!g_files.cwd_known) {
        g_files.cwd_known = true;
        char buf[4096];
        g_files.cwd_ok = getcwd(buf, sizeof buf) != nullptr && buf[0] == '/';
        if (g_files.cwd_ok) g_files.cwd = buf;
    }
    *path = &g_files.cwd;
    return g_files.cwd_ok;
}

size_t components_of(const std::string& path) {
    size_t n = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++n;
    return n;
}

using dosname::is_separator;

// The directory a name lies in, and its last component as typed.  *dir
// stays empty for the root itself; *depth counts the components below the
// root, for "..".
DosError walk(std::string_view s, Fd* dir, size_t* depth, std::string_view* last) {
    if (s.size() >= 2 && s[1] == ':') {
        // Drive C: is the only drive; DOS answers an unknown drive in a path
        // with path not found.
        if (s[0] != 'C' && s[0] != 'c') return fail(dos::ERROR_PATH_NOT_FOUND);
        s.remove_prefix(2);
    }
    *depth = 0;
    if (!s.empty() && is_separator(s[0])) {
        s.remove_prefix(1);
    } else if (!g_files.root_chosen) {
        const std::string* cwd = nullptr;
        if (!host_cwd(&cwd)) return fail(dos::ERROR_PATH_NOT_FOUND);
        *depth = components_of(*cwd);
        if (*depth > 0) dir->reset(openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (*depth > 0 && !*dir) return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    std::string host;
    for (;;) {
        size_t end = 0;
        while (end < s.size() && !is_separator(s[end])) ++end;
        if (end == s.size()) {
            *last = s;
            return dos::DOS_OK;
        }
        const std::string_view component = s.substr(0, end);
        s.remove_prefix(end + 1);
        // A doubled separator: DOS reads it as one.
        if (component.empty()) continue;
        hostdos::Field83 f;
        const int here = dir->get() >= 0 ? dir->get() : drive_root();
        switch (hostdos::parse_component(component, false, &f)) {
            case hostdos::ComponentKind::DOT:
                continue;
            case hostdos::ComponentKind::DOTDOT: {
                if (*depth == 0) return fail(dos::ERROR_PATH_NOT_FOUND);
                --*depth;
                if (*depth == 0) {
                    dir->reset();
                } else {
                    dir->reset(openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (!*dir) return fail(dos::ERROR_PATH_NOT_FOUND);
                }
                continue;
            }
            case hostdos::ComponentKind::INVALID:
                return fail(dos::ERROR_PATH_NOT_FOUND);
            case hostdos::ComponentKind::NAME:
                break;
        }
        uint8_t type = 0;
        int err = 0;
        if (look_up(here, f.text(), &host, &type, &err) != Denotes::ENTRY || !is_directory(here, host, type)) {
            return fail(dos::ERROR_PATH_NOT_FOUND);
        }
        Fd next(openat(here, host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return fail(dos::ERROR_PATH_NOT_FOUND);
        *dir = static_cast<Fd&&>(next);
        ++*depth;
    }
}

// The run's spelling in the root as the file layer hands it on ("C:\" and
// the spelling, which is its canonical form): nothing to take apart.
bool is_run_spelling(const char* name) {
    const hosted::RunFile& run = hosted::run_file();
    return run.bound && (name[0] == 'C' || name[0] == 'c') && name[1] == ':' && is_separator(name[2]) &&
           run.name == name + 3;
}

}  // namespace

DosError resolve(const char* name, const Target** target) {
    Target& t = g_files.target;
    t = Target();
    if (is_run_spelling(name)) {
        *target = &g_files.run.target;
        return dos::DOS_OK;
    }
    size_t depth = 0;
    std::string_view last;
    if (DosError e = walk(name, &t.dir, &depth, &last)) return e;
    hostdos::Field83 f;
    const hostdos::ComponentKind kind = hostdos::parse_component(last, false, &f);
    if (depth == 0 &&
        hosted::run_file().named_by(last, kind == hostdos::ComponentKind::NAME ? f.text() : std::string())) {
        *target = &g_files.run.target;
        return dos::DOS_OK;
    }
    *target = &t;
    if (last.empty() || kind == hostdos::ComponentKind::INVALID) {
        // No DOS name: an empty last component, wildcards, characters DOS
        // refuses, two extensions.
        return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    if (kind == hostdos::ComponentKind::DOT || kind == hostdos::ComponentKind::DOTDOT) {
        if (kind == hostdos::ComponentKind::DOTDOT && depth == 0) return fail(dos::ERROR_PATH_NOT_FOUND);
        t.what = Denotes::DIRECTORY;
        return dos::DOS_OK;
    }
    t.dos_name = f.text();
    uint8_t type = 0;
    int err = 0;
    t.what = look_up(t.at(), t.dos_name, &t.host, &type, &err);
    t.why = err;
    if (t.what == Denotes::UNREADABLE) return hosted::fail_for(err, dos::ERROR_PATH_NOT_FOUND);
    if (t.what == Denotes::ENTRY && is_directory(t.at(), t.host, type)) t.what = Denotes::DIRECTORY;
    return dos::DOS_OK;
}

// Each answer with the reason the system would give, or the tools' own.
DosError existing_file(const Target& t) {
    switch (t.what) {
        case Denotes::NOTHING: return hosted::fail_for(ENOENT, dos::ERROR_FILE_NOT_FOUND);
        case Denotes::DIRECTORY: return hosted::fail_for(EISDIR, dos::ERROR_ACCESS_DENIED);
        case Denotes::AMBIGUOUS: return hosted::fail_for(hosted::AMBIGUOUS_NAME, dos::ERROR_ACCESS_DENIED);
        case Denotes::REFUSED: return hosted::fail_for(t.why, t.open_error);
        case Denotes::UNREADABLE: return hosted::fail_for(t.why, dos::ERROR_PATH_NOT_FOUND);
        case Denotes::ENTRY: break;
    }
    return dos::DOS_OK;
}

namespace {

// The DOS name of the host entry host of the directory dirfd ("" when it is
// not listed).
std::string dos_name_of(int dirfd, const std::string& host) {
    Fd fd(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::pair<std::string, uint8_t>> entries;
    int err = 0;
    if (!fd || !for_each_entry(fd.get(), &err, [&](const char* name, uint8_t t) { entries.emplace_back(name, t); }))
        return std::string();
    for (const auto& e : hostdos::name_directory(std::move(entries)).entries)
        if (e.host == host) return e.dos;
    return std::string();
}

}  // namespace

}  // namespace hostplat

namespace dos {

using namespace hostplat;

uint8_t get_current_drive() { return DRIVE_C; }

// The working directory in DOS form: each component's DOS name.  A working
// directory whose DOS form does not fit DOS's 64 bytes (or whose parents
// cannot be listed) is refused as an invalid drive; names with a drive and a
// leading "\" still work there.
DosError get_current_directory(uint8_t drive, char directory[64]) {
    hosted::begin_service();
    if (drive != 0 && drive != DRIVE_C + 1) return fail(ERROR_INVALID_DRIVE);
    if (g_files.root_chosen) {
        directory[0] = '\0';
        return DOS_OK;
    }
    std::string& answer = g_files.cwd_dos;
    if (!g_files.cwd_dos_known) {
        g_files.cwd_dos_known = true;
        const std::string* cwd = nullptr;
        bool ok = host_cwd(&cwd);
        Fd here;
        for (size_t i = 0; ok && i < cwd->size();) {
            const size_t end = std::min(cwd->find('/', i), cwd->size());
            if (end > i) {
                const std::string part = cwd->substr(i, end - i);
                const int at = here ? here.get() : drive_root();
                const std::string dos_name = dos_name_of(at, part);
                Fd next(openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                ok = !dos_name.empty() && next;
                if (!answer.empty()) answer += '\\';
                answer += dos_name;
                here = static_cast<Fd&&>(next);
            }
            i = end + 1;
        }
        g_files.cwd_dos_ok = ok && answer.size() <= 63;
    }
    if (!g_files.cwd_dos_ok) return fail(ERROR_INVALID_DRIVE);
    memcpy(directory, answer.c_str(), answer.size() + 1);
    return DOS_OK;
}

}  // namespace dos
