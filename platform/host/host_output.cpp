// -o on Linux: FILE opened for reading, the working file and OUT put in
// place (platform/hosted/output.h).
//
// The working file is an O_TMPFILE of OUT's directory: a file no directory
// lists, which the kernel frees however the process ends, so nothing the
// run does, fails at or is killed during leaves a name behind.  When the
// image is complete it is linked in as OUT (linkat), which is atomic and
// names nothing else when OUT is new.  An existing OUT cannot be replaced
// by a link (linkat never replaces), so the file is linked under a hidden
// name and renamed over OUT: the one moment a second name exists is
// between those two calls, with termination signals held; only a SIGKILL
// or a crash just then could leave it.  A hidden name renamed over OUT at
// the end, with the image written under that name, would instead leave a
// stray file wherever the run was stopped by what no handler sees.
//
// Where the file system makes no O_TMPFILE (or the file cannot be linked:
// no /proc and no CAP_DAC_READ_SEARCH), the working file is a memfd and its
// bytes are copied under a hidden name at the end, then renamed over OUT,
// with termination signals held; the name is removed on every failure.
// Standard output's working file is a memfd too.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host_files.h"
#include "platform/hosted/arena.h"

namespace hostplat {

namespace {

// Where the working file goes: OUT's directory and last component; beside:
// it is an O_TMPFILE there, to be linked in.
struct OutputPlace {
    Fd dir;
    HostName last;
    bool beside = false;
};
OutputPlace g_place;

int split_output(std::string_view out, Fd* dir, HostName* last) {
    const size_t slash = out.rfind('/');
    HostPath where;
    if (slash == std::string_view::npos) {
        (void)where.assign(std::string_view("."));
    } else if (!where.assign(out.data(), slash == 0 ? 1 : slash)) {
        return ENAMETOOLONG;
    }
    const std::string_view name =
        slash == std::string_view::npos ? out : std::string_view(out.data() + slash + 1, out.size() - slash - 1);
    if (!last->assign(name)) return ENAMETOOLONG;
    if (last->empty() || *last == "." || *last == "..") return EISDIR;
    dir->reset(open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return *dir ? 0 : errno;
}

// The file open as fd linked into the directory as name.
int link_in(int fd, int dirfd, const char* name) {
    if (linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    // Without CAP_DAC_READ_SEARCH: through /proc, where there is one.
    char path[32] = "/proc/self/fd/";
    path[14 + hosted::decimal(uint64_t(fd), path + 14)] = 0;
    return linkat(AT_FDCWD, path, dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A name of OUT's directory, hidden, that no entry has: ".OUT.PID.N".
using HiddenName = hosted::Name<hosted::HOST_COMPONENT_MAX + 48>;
HiddenName hidden_name(int attempt) {
    char number[20];
    HiddenName hidden;
    (void)(hidden.append('.') && hidden.append(g_place.last) && hidden.append('.') &&
           hidden.append(number, hosted::decimal(uint64_t(getpid()), number)) && hidden.append('.') &&
           hidden.append(number, hosted::decimal(uint64_t(attempt), number)));
    return hidden;
}

// The working file's bytes under a hidden name, renamed over OUT.
int copy_in(int fd, mode_t mode) {
    const int dirfd = g_place.dir.get();
    HiddenName hidden;
    Fd copy;
    for (int attempt = 0; !copy; ++attempt) {
        hidden = hidden_name(attempt);
        copy.reset(openat(dirfd, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (!copy && (errno != EEXIST || attempt == 100)) return errno;
    }
    constexpr size_t TRANSFER = 65536;
    char* const buffer = static_cast<char*>(hosted::arena_allocate(TRANSFER, 16));
    if (buffer == nullptr) {
        (void)unlinkat(dirfd, hidden.c_str(), 0);
        return ENOMEM;
    }
    int err = 0;
    for (int64_t at = 0; err == 0;) {
        size_t got = 0, done = 0;
        err = sys::read_at(fd, buffer, TRANSFER, at, &got);
        if (err != 0 || got == 0) break;
        err = sys::write(copy.get(), buffer, got, &done);
        if (err == 0 && done < got) err = ENOSPC;
        at += int64_t(got);
    }
    if (err == 0 && fchmod(copy.get(), mode) != 0) err = errno;
    if (err == 0 && fsync(copy.get()) != 0) err = errno;
    if (err == 0) err = sys::close_file(copy.release());
    if (err == 0 && renameat(dirfd, hidden.c_str(), dirfd, g_place.last.c_str()) != 0) err = errno;
    if (err != 0) (void)unlinkat(dirfd, hidden.c_str(), 0);
    return err;
}

}  // namespace

}  // namespace hostplat

namespace sys {

using namespace hostplat;

Argument output_argument(const char* name) { return name; }

Error open_input(const Argument& name, File* file, FileIdentity* identity, uint32_t* permissions) {
    file->reset(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!*file) return errno;
    struct stat st;
    if (fstat(file->get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    *permissions = st.st_mode & 0777;
    return 0;
}

Error identify(const Argument& name, bool* exists, FileIdentity* identity) {
    struct stat st;
    *exists = false;
    if (stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    *exists = true;
    *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return 0;
}

Error make_working_file(const Argument* out, File* file) {
    g_place = OutputPlace();
    if (out != nullptr) {
        if (const int err = split_output(out->c_str(), &g_place.dir, &g_place.last)) return err;
        file->reset(openat(g_place.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        g_place.beside = bool(*file);
        if (g_place.beside) return 0;
        // A file system that makes no such file says so in one of these.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    file->reset(memfd_create("pcx-output", MFD_CLOEXEC));
    return *file ? 0 : errno;
}

Error place_working_file(file_t file, const Argument&, bool from_input, uint32_t input_permissions) {
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (from_input) mode &= mode_t(input_permissions);
    const int dirfd = g_place.dir.get();
    if (!g_place.beside) return copy_in(file, mode);
    if (fchmod(file, mode) != 0 || fsync(file) != 0) return errno;
    int err = link_in(file, dirfd, g_place.last.c_str());
    if (err != EEXIST) return err == ENOENT || err == EPERM ? copy_in(file, mode) : err;
    // OUT is there: linked under a hidden name, then renamed over it.
    HiddenName hidden;
    for (int attempt = 0; err == EEXIST && attempt <= 100; ++attempt) {
        hidden = hidden_name(attempt);
        err = link_in(file, dirfd, hidden.c_str());
    }
    if (err != 0) return err;
    if (renameat(dirfd, hidden.c_str(), dirfd, g_place.last.c_str()) != 0) {
        err = errno;
        (void)unlinkat(dirfd, hidden.c_str(), 0);
    }
    return err;
}

void bind_run_file(File file, Tail* tail) {
    struct stat st;
    RunEntry& run = g_files.run;
    // No name reaches it: every open of the run's file goes through its
    // descriptor.
    run.target.what = Denotes::ENTRY;
    run.target.run_file = true;
    choose_drive_root(std::string_view("."));
    if (fstat(file.get(), &st) == 0) {
        take_run_file(static_cast<Fd&&>(file), st, 0);
    } else {
        take_run_file(Fd(), st, errno);
    }
    const Tail unnamed("~0");
    hosted::bind_run_name(unnamed, unnamed);
    *tail = unnamed;
}

}  // namespace sys
