// The argument a Linux user typed becomes the DOS command tail.
//
// The argument is resolved once, here, before the tool runs:
//   1. As a Linux path (relative to the working directory or absolute, any
//      length and any bytes): an existing entry of that exact name is the
//      file.  This costs no directory read.
//   2. Otherwise as a DOS spelling, as the core will hand it on (blanks in
//      front dropped), by the services' rules ("\" or "/", doubled ones as
//      one, "C:", ".", "..", case folding, 8+3 forms, ~N aliases), reading
//      each directory it passes through once.  A last component the file
//      layer refuses but DOS takes (a base of nine or more characters
//      before a dot, which DOS cuts) is looked up as DOS cuts it.
// The entry found is opened as the run's file, once (a link is followed
// here, once), and every service that names it reaches that descriptor
// only: nothing opens it again, by its name or through /proc.  The directory
// holding it becomes drive C:'s root and current directory (a directory the
// argument names as a Linux path is opened only when a service needs it),
// and the tail names the entry by one
// component: the argument itself when it is a DOS name of that form with
// nothing before it but "." components, else its 8+3 form, else its stem
// with "~0" (PREFIX~0.EXT, which no alias has).  That spelling is bound to
// the entry, so the tool reaches exactly it however other entries look to
// DOS.  A missing name that is one DOS name in an existing directory is
// bound as missing there: the probe's create-new answers from this one
// reading (and still meets a write-protected disk, say).  Any other name
// that reaches nothing, one the host cannot resolve (no search permission,
// too long, a loop of links) and one that DOS rules find claimed twice are
// bound too, with the answers that make the run end as it should: without
// making a file for a missing name (create-new: file or path not found),
// and with a report for the others.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/host/host_files.h"
#include "runtime/dos_name_rules.h"

namespace hostplat {

namespace {

using sys::Tail;

// The command tail holds 127 bytes before its carriage return.
constexpr size_t TAIL_ROOM = Tail::CAPACITY;

// What a start-up resolution found.
struct Resolved {
    enum Kind { ENTRY, AMBIGUOUS, MISSING, REFUSED } kind = MISSING;
    Fd dir;                     // the directory holding it (ENTRY, AMBIGUOUS; MISSING when known)
    // ENTRY, named as a Linux path: its directory's path (a piece of the
    // argument, which the kernel took whole), not opened.
    std::string_view dir_path;
    HostName host;              // ENTRY: its host name there
    DosError open_error = 0;    // REFUSED: the answer to an open
    int why = 0;                // REFUSED: the errno behind it
    bool bad_name = false;      // REFUSED: no name the tail can hold
    bool directory_missing = false;  // MISSING: a directory on the way is missing
    // ENTRY, MISSING: the last component is no name to the file layer but
    // one to DOS, which cuts a base of more than eight characters: the tail
    // is that component as typed, and the file layer refuses it.
    bool dos_only = false;
    DosName form;  // ENTRY, AMBIGUOUS, MISSING: the DOS form of the last component
};

Resolved refused(int err) {
    Resolved r;
    r.kind = Resolved::REFUSED;
    r.why = err;
    r.open_error = dos_error_of(err, false, false);
    if (r.open_error == dos::ERROR_FILE_NOT_FOUND) r.open_error = dos::ERROR_PATH_NOT_FOUND;
    return r;
}

int open_directory_at(int at, const char* name) { return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// A directory named by a Linux path of any length (a piece of the
// argument): whole when the kernel takes it, else one component at a time.
// A path longer than the kernel takes whole is opened in pieces without a
// try; a component longer than a Linux name is ENAMETOOLONG, as the kernel
// answers for one.
int open_host_directory(std::string_view path, int* err) {
    int fd = -1;
    if (path.size() < hosted::HOST_PATH_MAX) {
        char whole[hosted::HOST_PATH_MAX];
        whole[0] = '.';
        whole[1] = 0;
        if (!path.empty()) {
            memcpy(whole, path.data(), path.size());
            whole[path.size()] = 0;
        }
        fd = open_directory_at(AT_FDCWD, whole);
        if (fd >= 0 || errno != ENAMETOOLONG) {
            *err = errno;
            return fd;
        }
    }
    fd = open_directory_at(AT_FDCWD, !path.empty() && path[0] == '/' ? "/" : ".");
    *err = errno;
    for (size_t i = 0; fd >= 0 && i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) {
            HostName component;
            const int next = component.assign(path.data() + i, end - i) ? open_directory_at(fd, component.c_str())
                                                                         : (errno = ENAMETOOLONG, -1);
            *err = errno;
            close(fd);
            fd = next;
        }
        i = end + 1;
    }
    return fd;
}

bool refuses_writing(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

// Opens the entry name of the directory dirfd (AT_FDCWD: the working
// directory) as the run's file, once: a link is followed now, and from here
// on the run reaches the inode this open reached, through its descriptor
// alone.  A regular file or a character device is opened for reading and
// writing where the system allows it, else (and for a dry run) for reading;
// without waiting (O_NONBLOCK: a lease another program holds refuses the
// open instead of making it wait), and a regular file is locked (lock_file;
// a dry run takes no lock).  A directory, a FIFO, a socket or a block
// device is looked at and never opened: a FIFO's open could wake a program
// waiting at its other end.  A name given another file between the look and
// the open reaches none (the handles' opens are refused).  false: errno says
// why the name reaches nothing.
bool open_run_file(int dirfd, const char* name) {
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        take_run_file(Fd(), st, 0);
        return true;
    }
    const dev_t looked_device = st.st_dev;
    const ino_t looked_inode = st.st_ino;
    constexpr int FLAGS = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    hosted::RunFile& run = hosted::run_file();
    Fd fd;
    if (!run.dry_run) {
        fd.reset(openat(dirfd, name, O_RDWR | FLAGS));
        if (!fd && refuses_writing(errno)) run.write_refusal = errno;
    }
    if (!fd && (run.dry_run || run.write_refusal != 0)) fd.reset(openat(dirfd, name, O_RDONLY | FLAGS));
    if (!fd) {
        // Gone since the look: the name reaches nothing.  Any other refusal
        // is the open's answer.
        if (errno == ENOENT) return false;
        take_run_file(Fd(), st, errno);
        return true;
    }
    if (fstat(fd.get(), &st) != 0) {
        take_run_file(Fd(), st, errno);
        return true;
    }
    int open_errno = 0;
    if (st.st_dev != looked_device || st.st_ino != looked_inode) {
        // The name was given another file between the look and the open:
        // the run's file is the one the name held first, which the run can
        // no longer reach.
        fd.reset();
    } else if (S_ISCHR(st.st_mode)) {
        // Transfers wait as they always did (a terminal's read waits for a
        // key).  Of the flags F_SETFL can change (O_APPEND, O_ASYNC,
        // O_DIRECT, O_NOATIME, O_NONBLOCK) the open set only O_NONBLOCK:
        // setting none of them clears it without asking for the flags first.
        (void)fcntl(fd.get(), F_SETFL, 0);
    } else if (!S_ISREG(st.st_mode)) {
        fd.reset();
    } else if (!run.dry_run && !lock_file(fd.get(), run.write_refusal == 0)) {
        open_errno = EWOULDBLOCK;
        fd.reset();
    }
    take_run_file(static_cast<Fd&&>(fd), st, open_errno);
    return true;
}

// Does the directory part of an argument the kernel took whole (so it
// fits a path) name a directory?  Apart, so that the path's buffer takes
// stack only when an argument names nothing.
[[gnu::noinline]] bool is_directory_path(std::string_view dir) {
    char path[hosted::HOST_PATH_MAX];
    if (dir.empty()) dir = ".";
    if (dir.size() >= sizeof path) return false;
    memcpy(path, dir.data(), dir.size());
    path[dir.size()] = 0;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Step 1: the argument as a Linux path, opened as it stands.  *err: why it
// names nothing; *directory_found: whether the directory it lies in exists.
// A last component longer than a Linux name is one no Linux file system
// holds: ENAMETOOLONG, as the kernel answers for it, without an open.
Resolved as_host_path(const char* arg, int* err, bool* directory_found) {
    const char* const slash = strrchr(arg, '/');
    std::string_view dir;
    const char* last = arg;
    if (slash != nullptr) {
        dir = slash == arg ? std::string_view("/") : std::string_view(arg, size_t(slash - arg));
        last = slash + 1;
    }
    if (*last == 0) last = ".";  // "dir/": the directory itself
    Resolved r;
    const bool named = r.host.assign(last, strlen(last));
    // Opened at once, without a look at the directory first: what the name
    // holds at this moment is the run's file.
    if (named && open_run_file(AT_FDCWD, arg)) {
        r.kind = Resolved::ENTRY;
        r.dir_path = dir;
        *directory_found = true;
        return r;
    }
    *err = named ? errno : ENAMETOOLONG;
    if (*err == ENAMETOOLONG) {
        // Too long for the kernel in one piece: its directory one component
        // at a time, then the entry there.
        const int fd = open_host_directory(dir, err);
        *directory_found = fd >= 0;
        if (fd < 0) return r;
        if (!named || !open_run_file(fd, last)) {
            *err = named ? errno : ENAMETOOLONG;
            close(fd);
            return r;
        }
        r.kind = Resolved::ENTRY;
        r.dir.reset(fd);
        return r;
    }
    *directory_found = is_directory_path(dir);
    return r;
}

using dosname::is_separator;

bool is_host_root(int fd) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Step 2: the argument as a DOS spelling, by DOS's reading of a path: an
// empty component (a doubled separator) names nothing and is passed over.
Resolved as_dos_name(std::string_view s) {
    Resolved missing;
    missing.directory_missing = true;
    if (s.size() >= 2 && s[1] == ':') {
        if (s[0] != 'C' && s[0] != 'c') return missing;  // drive C: is the only drive
        s.remove_prefix(2);
    }
    Fd fd(open_directory_at(AT_FDCWD, !s.empty() && is_separator(s[0]) ? "/" : "."));
    if (!fd) return refused(errno);
    if (!s.empty() && is_separator(s[0])) s.remove_prefix(1);
    for (;;) {
        size_t end = 0;
        while (end < s.size() && !is_separator(s[end])) ++end;
        const bool last = end == s.size();
        const std::string_view component(s.data(), end);
        if (component.empty() && !last) {
            s.remove_prefix(1);
            continue;
        }
        hostdos::Field83 f;
        hostdos::ComponentKind kind =
            component.empty() ? hostdos::ComponentKind::INVALID : hostdos::parse_component(component, false, &f);
        bool dos_only = false;
        if (kind == hostdos::ComponentKind::INVALID && last && !component.empty() &&
            hostdos::parse_component(component, false, &f, dosname::NinthCharacter::CUT_OFF) ==
                hostdos::ComponentKind::NAME) {
            kind = hostdos::ComponentKind::NAME;
            dos_only = true;
        }
        if (last && (component.empty() || kind == hostdos::ComponentKind::DOT ||
                     kind == hostdos::ComponentKind::DOTDOT)) {
            // "SUB\", "SUB\." and the like name the directory itself, which
            // DOS refuses to make or open as a file.
            return refused(EISDIR);
        }
        if (kind != hostdos::ComponentKind::NAME && (last || kind == hostdos::ComponentKind::INVALID)) {
            // No DOS name: nothing to convert.
            missing.directory_missing = !last;
            return missing;
        }
        if (kind == hostdos::ComponentKind::DOTDOT) {
            if (is_host_root(fd.get())) return missing;
            const int parent = open_directory_at(fd.get(), "..");
            if (parent < 0) return refused(errno);
            fd.reset(parent);
        } else if (kind == hostdos::ComponentKind::NAME) {
            HostName host;
            uint8_t type = 0;
            int err = 0;
            const Denotes found = look_up(fd.get(), f.text(), &host, &type, &err);
            if (found == Denotes::UNREADABLE) return refused(err);
            if (last) {
                Resolved r;
                r.dir = static_cast<Fd&&>(fd);
                r.dos_only = dos_only;
                r.form = f.text();
                if (found == Denotes::NOTHING) return r;
                r.kind = found == Denotes::ENTRY ? Resolved::ENTRY : Resolved::AMBIGUOUS;
                r.host = host;
                return r;
            }
            if (found != Denotes::ENTRY) return missing;
            const int next = open_directory_at(fd.get(), host.c_str());
            if (next < 0) {
                if (errno == ENOENT || errno == ENOTDIR) return missing;
                return refused(errno);
            }
            fd.reset(next);
        }
        if (last) return missing;
        s.remove_prefix(end + 1);
    }
}

// A piece of the tail, blanks around it dropped, upper-cased.
Tail upper_trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    char out[TAIL_ROOM];
    const size_t n = s.size() < TAIL_ROOM ? s.size() : TAIL_ROOM;
    for (size_t i = 0; i < n; ++i) out[i] = dosname::upper(s[i]);
    Tail t;
    (void)t.assign(out, n);
    return t;
}

// The argument itself can be the tail when the core reads it as this one
// component of the current directory: nothing before it but "." components
// (and "C:"), no blank in front (which the core would drop), room in the tail.
bool usable_as_tail(std::string_view arg, DosName* form) {
    if (arg.empty() || arg.size() > TAIL_ROOM || arg[0] == ' ') return false;
    if (arg.size() >= 2 && arg[1] == ':' && (arg[0] == 'C' || arg[0] == 'c')) arg.remove_prefix(2);
    for (;;) {
        size_t end = 0;
        while (end < arg.size() && !is_separator(arg[end])) ++end;
        if (end == arg.size()) break;
        if (std::string_view(arg.data(), end) != ".") return false;
        arg.remove_prefix(end + 1);
    }
    hostdos::Field83 f;
    if (hostdos::parse_component(arg, false, &f) != hostdos::ComponentKind::NAME) return false;
    *form = f.text();
    return true;
}

// One component that names the entry: its 8+3 form, else PREFIX~0.EXT.
DosName spelling_of(std::string_view name) {
    hostdos::Field83 f;
    if (!name.empty() && name[0] != ' ' && hostdos::parse_component(name, false, &f) == hostdos::ComponentKind::NAME)
        return f.text();
    return hostdos::alias_text(hostdos::alias_stem(name), 0);
}

std::string_view last_component(std::string_view arg) {
    size_t i = arg.size();
    while (i > 0 && !is_separator(arg[i - 1])) --i;
    return std::string_view(arg.data() + i, arg.size() - i);
}

}  // namespace

}  // namespace hostplat

namespace sys {

using namespace hostplat;

// The argument is a NUL-ended string of any length, held by the caller; the
// pieces taken of it are views into it.  What the tail holds fits it: a
// spelling the tail cannot hold is never the tail.
void open_argument(const Argument& argument, Tail* out) {
    const char* const arg = argument.c_str();
    const std::string_view whole(arg);
    const size_t first = whole.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        // No name at all: the system finds nothing by it.
        hosted::run_file().absent_reason = ENOENT;
        if (!out->assign(whole)) out->clear();
        return;
    }
    int host_err = 0;
    bool host_directory = false;
    Resolved r = as_host_path(arg, &host_err, &host_directory);
    const bool exact = r.kind == Resolved::ENTRY;
    // As a DOS spelling the argument is what the core makes of it: blanks
    // in front dropped.
    const std::string_view spelled(arg + first, whole.size() - first);
    if (!exact) {
        const bool absent = host_err == ENOENT || host_err == ENOTDIR || host_err == 0;
        if (spelled.size() <= TAIL_ROOM) {
            r = as_dos_name(spelled);
        } else {
            // Too long for the tail: a DOS spelling of an existing entry
            // (or one with "\") is a name DOS cannot be given; anything else
            // is a Linux path that names nothing.
            r = as_dos_name(spelled);
            const bool reaches = r.kind == Resolved::ENTRY || r.kind == Resolved::AMBIGUOUS;
            if (reaches || !absent || whole.find('\\') != std::string_view::npos) {
                r = refused(ENAMETOOLONG);
                r.bad_name = true;
            } else {
                r = Resolved();
            }
        }
        // A name the host could not follow as a Linux path, for want of
        // permission or for its length, is not known to be missing.
        if (r.kind == Resolved::MISSING && !absent) r = refused(host_err);
        // A directory the Linux path reaches is there, whatever DOS makes of
        // it; but a spelling with a drive or a "\\" is read as DOS reads it,
        // and its directory is the one DOS would look in.
        const bool dos_path =
            spelled.find('\\') != std::string_view::npos || (spelled.size() >= 2 && spelled[1] == ':');
        if (r.kind == Resolved::MISSING && host_directory && !dos_path) r.directory_missing = false;
    }

    Target& t = g_files.run.target;
    Tail tail, form;
    DosName form83;
    if (r.kind == Resolved::ENTRY && !exact) {
        if (!open_run_file(r.dir.get(), r.host.c_str())) {
            // A link that leads nowhere, or round in a loop.
            const int err = errno;
            if (err == ENOENT) {
                r = Resolved();
            } else {
                r = refused(err);
            }
        }
    }
    if (r.kind == Resolved::ENTRY || r.kind == Resolved::AMBIGUOUS ||
        (r.kind == Resolved::MISSING && r.dir && (r.dos_only || usable_as_tail(spelled, &form83)))) {
        if (r.dir) {
            choose_drive_root(static_cast<Fd&&>(r.dir));
        } else {
            choose_drive_root(r.dir_path);
        }
        // Each spelling taken here fits the tail: the spelling usable as
        // the tail, a piece of one of at most TAIL_ROOM bytes, or 8.3.
        if (r.dos_only) {
            // DOS's services take this component, the file layer refuses it.
            (void)tail.assign(last_component(spelled));
            form = upper_trimmed(tail);
        } else if (usable_as_tail(exact ? whole : spelled, &form83)) {
            (void)tail.assign(exact ? whole : spelled);
            (void)form.assign(form83);
        } else {
            (void)tail.assign(spelling_of(exact ? std::string_view(r.host) : last_component(spelled)));
            form = tail;
        }
        if (r.kind == Resolved::AMBIGUOUS) {
            t.what = Denotes::AMBIGUOUS;
        } else if (r.kind == Resolved::MISSING) {
            // Missing from the directory the start-up read: the probe's
            // create-new answers from that reading, with no second one.
            t.what = Denotes::NOTHING;
            t.dos_name = r.form;
            hosted::run_file().absent_reason = ENOENT;
        } else {
            t.what = S_ISDIR(g_files.run.mode) ? Denotes::DIRECTORY : Denotes::ENTRY;
            t.run_file = t.what == Denotes::ENTRY;
            t.host = r.host;
        }
    } else {
        // The tail only has to reach the bound answers: the run prints it
        // only after a conversion.  A wildcard makes the file layer refuse
        // the name as "Bad file name".
        int err = 0;
        Fd here(open_host_directory(std::string_view(), &err));
        if (!here) here.reset(open_directory_at(AT_FDCWD, "/"));
        choose_drive_root(static_cast<Fd&&>(here));
        (void)tail.assign(r.bad_name ? "?" : "~0");
        (void)form.assign("~0");
        t.what = Denotes::REFUSED;
        if (r.kind == Resolved::MISSING) {
            // Nothing is made for a missing name: create-new fails as DOS's
            // does for a name it cannot make there.
            const DosError e = r.directory_missing ? dos::ERROR_PATH_NOT_FOUND : dos::ERROR_FILE_NOT_FOUND;
            t.create_error = e;
            t.open_error = e;
            t.why = host_err == ENOTDIR ? ENOTDIR : ENOENT;
        } else {
            t.why = r.why;
            t.create_error = dos::ERROR_FILE_EXISTS;  // the name may exist: the open reports
            t.open_error = r.open_error;
        }
    }
    hosted::bind_run_name(upper_trimmed(last_component(tail)), form);
    *out = tail;
}

}  // namespace sys

namespace hostplat {

void take_run_file(Fd fd, const struct stat& st, int open_errno) {
    RunEntry& run = g_files.run;
    run.device = st.st_dev;
    run.inode = st.st_ino;
    run.mode = st.st_mode & S_IFMT;
    run.looked = st;
    run.terminal = fd && S_ISCHR(st.st_mode) && isatty(fd.get());
    run.open_errno = open_errno;
    sys::FileTimes times;
    times.access[0] = st.st_atim.tv_sec;
    times.access[1] = st.st_atim.tv_nsec;
    times.modification[0] = st.st_mtim.tv_sec;
    times.modification[1] = st.st_mtim.tv_nsec;
    hosted::take_run_file(static_cast<Fd&&>(fd), S_ISREG(st.st_mode) ? st.st_size : 0, &times);
}

bool is_run_entry(const struct stat& st) { return st.st_dev == g_files.run.device && st.st_ino == g_files.run.inode; }

}  // namespace hostplat
