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
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host_files.h"
#include "platform/hosted/arena.h"
#include "platform/hosted/sort.h"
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

// The path is the directory part of one the kernel opened a file by, so it
// fits a path's buffer.
void choose_drive_root(std::string_view path) {
    g_files.root.reset();
    (void)g_files.root_path.assign(path.empty() ? std::string_view(".") : path);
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

bool is_directory(int dirfd, const char* host, uint8_t type) {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st;
    return fstatat(dirfd, host, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// ---- Listings kept in the arena -----------------------------------------------------

void KeptEntries::add(const char* host, uint8_t type) {
    if (full_) return;
    const size_t length = strlen(host);
    auto* r = static_cast<Record*>(hosted::arena_allocate(offsetof(Record, host) + length + 1, alignof(Record)));
    if (r == nullptr) {
        full_ = true;
        return;
    }
    r->next = nullptr;
    r->type = type;
    memcpy(r->host, host, length + 1);
    *tail_ = r;
    tail_ = &r->next;
    ++count_;
}

bool KeptEntries::name_all(NamedListing* out, int* err) {
    hostdos::NamedEntry* entries = full_ ? nullptr : hosted::arena_array<hostdos::NamedEntry>(count_);
    uint32_t* scratch = entries == nullptr ? nullptr : hosted::arena_array<uint32_t>(hostdos::naming_scratch(count_));
    if (scratch == nullptr) {
        *err = ENOMEM;
        return false;
    }
    size_t i = 0;
    for (const Record* r = first_; r != nullptr; r = r->next, ++i) {
        entries[i].host = r->host;
        entries[i].type = r->type;
    }
    hostdos::name_directory(entries, count_, scratch);
    out->entries = entries;
    out->count = count_;
    return true;
}

namespace {

// An entry whose name is longer than a Linux name (a file system that
// allows one): the host cannot name it, and says so as the kernel does.
Denotes too_long(int* err) {
    *err = ENAMETOOLONG;
    return Denotes::UNREADABLE;
}

std::string_view extension_of(std::string_view dos_name) {
    const size_t dot = dos_name.find('.');
    return dot == std::string_view::npos ? std::string_view()
                                         : std::string_view(dos_name.data() + dot + 1, dos_name.size() - dot - 1);
}

}  // namespace

Denotes look_up(int dirfd, std::string_view dos_name, HostName* host, uint8_t* type, int* err) {
    Fd fd(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        *err = errno;
        return Denotes::UNREADABLE;
    }
    DosName form;
    if (dos_name.find('~') == std::string_view::npos) {
        // Every alias holds a "~": a name without one can only be a form,
        // and it names its entry when exactly one entry has it.  Nothing is
        // kept but the count of its claims and the last claimant.
        // A form begins with its name's first character, upper-cased: most
        // entries are passed over on that one.
        size_t claims = 0;
        bool fits = true;
        const char first = dos_name[0];
        const bool listed = for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
            if (dosname::upper(name[0]) != first) return;
            if (hostdos::host_form(name, &form) && form == dos_name) {
                ++claims;
                fits = host->assign(name, strlen(name));
                *type = t;
            }
        });
        if (!listed) return Denotes::UNREADABLE;
        if (claims == 1 && !fits) return too_long(err);
        return claims == 0 ? Denotes::NOTHING : claims == 1 ? Denotes::ENTRY : Denotes::AMBIGUOUS;
    }
    // An alias: aliases are numbered over the sorted listing, so the entries
    // that can bear this one are named as name_directory() names them.  Only
    // the entries whose aliases can meet it matter: those whose alias stem
    // has its extension and its first letter (aliases of other stems differ
    // from it in one of them, below a million of one stem), the entries
    // whose forms such an alias could equal (a "~" and that extension), and
    // every entry sharing a form with one of the first (a shared form gets
    // aliases).  A second reading finds the last.  What is kept goes into
    // the arena, and out of it again with the answer.
    const hosted::ArenaMark mark = hosted::arena_mark();
    const std::string_view want_ext = extension_of(dos_name);
    const char lead = dos_name[0] == '~' ? 0 : dos_name[0];
    auto in_family = [&](const char* name) {
        const hostdos::AliasStem stem = hostdos::alias_stem(name);
        return stem.ext == want_ext && (stem.prefix.empty() ? lead == 0 : lead != 0 && stem.prefix[0] == lead);
    };
    auto alias_like = [&](const DosName& f) {
        return f.view().find('~') != std::string_view::npos && extension_of(f) == want_ext;
    };
    KeptEntries kept;
    size_t family_forms = 0;
    bool listed = for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
        const bool has_form = hostdos::host_form(name, &form);
        if (in_family(name)) {
            kept.add(name, t);
            if (has_form && !alias_like(form)) ++family_forms;
        } else if (has_form && alias_like(form)) {
            kept.add(name, t);
        }
    });
    if (listed && family_forms > 0) {
        // The family's own forms, sorted, for the second reading.
        DosName* forms = kept.full() ? nullptr : hosted::arena_array<DosName>(family_forms);
        if (forms == nullptr) {
            hosted::arena_release(mark);
            *err = ENOMEM;
            return Denotes::UNREADABLE;
        }
        size_t n = 0;
        kept.each([&](const char* name) {
            if (n < family_forms && in_family(name) && hostdos::host_form(name, &form) && !alias_like(form))
                forms[n++] = form;
        });
        hosted::sort(forms, n);
        listed = lseek(fd.get(), 0, SEEK_SET) == 0 && for_each_entry(fd.get(), err, [&](const char* name, uint8_t t) {
            if (in_family(name) || !hostdos::host_form(name, &form) || alias_like(form)) return;
            const size_t at = hosted::lower_bound(forms, n, form, [](const DosName& a, const DosName& b) { return a < b; });
            if (at < n && forms[at] == form) kept.add(name, t);
        });
        if (!listed && *err == 0) *err = errno;
    }
    NamedListing d;
    if (!listed || !kept.name_all(&d, err)) {
        hosted::arena_release(mark);
        return Denotes::UNREADABLE;
    }
    Denotes answer = Denotes::NOTHING;
    if (hostdos::is_ambiguous(d.entries, d.count, dos_name)) {
        answer = Denotes::AMBIGUOUS;
    } else {
        for (size_t i = 0; i < d.count; ++i) {
            if (d.entries[i].dos == dos_name) {
                *type = d.entries[i].type;
                answer = host->assign(d.entries[i].host, strlen(d.entries[i].host)) ? Denotes::ENTRY : too_long(err);
                break;
            }
        }
    }
    hosted::arena_release(mark);
    return answer;
}

namespace {

// The host working directory, read once (the process never changes it).
bool host_cwd(const HostPath** path) {
    if (!g_files.cwd_known) {
        g_files.cwd_known = true;
        char buf[hosted::HOST_PATH_MAX];
        g_files.cwd_ok = getcwd(buf, sizeof buf) != nullptr && buf[0] == '/' && g_files.cwd.assign(buf, strlen(buf));
    }
    *path = &g_files.cwd;
    return g_files.cwd_ok;
}

size_t components_of(std::string_view path) {
    size_t n = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++n;
    return n;
}

using dosname::is_separator;

// A directory that could not be looked into: path not found, or the arena
// full.
DosError unreadable(int err) {
    return hosted::fail_for(err, err == ENOMEM ? dos::ERROR_NOT_ENOUGH_MEMORY : dos::ERROR_PATH_NOT_FOUND);
}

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
        const HostPath* cwd = nullptr;
        if (!host_cwd(&cwd)) return fail(dos::ERROR_PATH_NOT_FOUND);
        *depth = components_of(*cwd);
        if (*depth > 0) dir->reset(openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (*depth > 0 && !*dir) return fail(dos::ERROR_PATH_NOT_FOUND);
    }
    HostName host;
    for (;;) {
        size_t end = 0;
        while (end < s.size() && !is_separator(s[end])) ++end;
        if (end == s.size()) {
            *last = s;
            return dos::DOS_OK;
        }
        const std::string_view component(s.data(), end);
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
        const Denotes found = look_up(here, f.text(), &host, &type, &err);
        if (found == Denotes::UNREADABLE) return unreadable(err);
        if (found != Denotes::ENTRY || !is_directory(here, host.c_str(), type)) {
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
        hosted::run_file().named_by(last, kind == hostdos::ComponentKind::NAME ? f.text() : DosName())) {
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
    if (t.what == Denotes::UNREADABLE) return unreadable(err);
    if (t.what == Denotes::ENTRY && is_directory(t.at(), t.host.c_str(), type)) t.what = Denotes::DIRECTORY;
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

// The DOS name of the host entry host of the directory dirfd, into *dos
// (false when it is not listed, or the arena is full).
bool dos_name_of(int dirfd, std::string_view host, DosName* dos) {
    Fd fd(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    const hosted::ArenaMark mark = hosted::arena_mark();
    KeptEntries kept;
    NamedListing d;
    int err = 0;
    bool found = false;
    if (for_each_entry(fd.get(), &err, [&](const char* name, uint8_t t) { kept.add(name, t); }) &&
        kept.name_all(&d, &err)) {
        for (size_t i = 0; i < d.count && !found; ++i) {
            if (d.entries[i].host == host) {
                *dos = d.entries[i].dos;
                found = !dos->empty();
            }
        }
    }
    hosted::arena_release(mark);
    return found;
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
    auto& answer = g_files.cwd_dos;
    if (!g_files.cwd_dos_known) {
        g_files.cwd_dos_known = true;
        const HostPath* cwd = nullptr;
        bool ok = host_cwd(&cwd);
        const std::string_view path = ok ? cwd->view() : std::string_view();
        Fd here;
        for (size_t i = 0; ok && i < path.size();) {
            size_t end = path.find('/', i);
            if (end == std::string_view::npos) end = path.size();
            if (end > i) {
                HostName part;
                const int at = here ? here.get() : drive_root();
                DosName dos_name;
                ok = part.assign(path.data() + i, end - i) && dos_name_of(at, part, &dos_name);
                Fd next(ok ? openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
                ok = ok && next && (answer.empty() || answer.append('\\')) && answer.append(dos_name);
                here = static_cast<Fd&&>(next);
            }
            i = end + 1;
        }
        g_files.cwd_dos_ok = ok;
    }
    if (!g_files.cwd_dos_ok) return fail(ERROR_INVALID_DRIVE);
    memcpy(directory, answer.c_str(), answer.size() + 1);
    return DOS_OK;
}

}  // namespace dos
