// The system calls of platform/hosted/system.h over Linux: descriptors,
// positional transfers, the standard handles, the lines on descriptors 1 and
// 2, and the handling of termination signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/hosted/handles.h"
#include "platform/hosted/system.h"

// The first byte of the executable as loaded; with PIE it moves from run to
// run.
extern "C" char __executable_start;

namespace sys {

// A close that a signal interrupted has closed the descriptor all the same.
Error close_file(file_t file) { return close(file) == 0 || errno == EINTR ? 0 : errno; }

Error read_at(file_t file, void* buffer, size_t count, int64_t offset, size_t* got) {
    auto* p = static_cast<uint8_t*>(buffer);
    *got = 0;
    while (count > 0) {
        const ssize_t r = pread(file, p, count, offset);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        p += r;
        count -= size_t(r);
        offset += r;
        *got += size_t(r);
    }
    return 0;
}

Error write_at(file_t file, const void* buffer, size_t count, int64_t offset, size_t* done) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    *done = 0;
    while (count > 0) {
        const ssize_t w = pwrite(file, p, count, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return ENOSPC;
        p += w;
        count -= size_t(w);
        offset += w;
        *done += size_t(w);
    }
    return 0;
}

Error length(file_t file, int64_t* size) {
    struct stat st;
    if (fstat(file, &st) != 0) return errno;
    *size = st.st_size;
    return 0;
}

Error set_length(file_t file, int64_t size) { return ftruncate(file, size) == 0 ? 0 : errno; }

Error sync(file_t file) { return fsync(file) == 0 ? 0 : errno; }

// Every close of a descriptor, a duplicate's too, asks the file system to
// settle what was written (NFS writes it to the server then and reports a
// failure), while the file stays open through the other.
Error close_check(file_t file) {
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    return close_file(copy);
}

// A write lease: an open of the file by another program, a truncate(2) and
// an O_TRUNC wait until it is released.  The kernel grants it to the file's
// owner (or with CAP_LEASE) on file systems that have leases (not NFS), and
// only while the file has no open file description for reading or writing
// but the holder's own, which may be open for both (an O_PATH descriptor
// and a duplicate of the holder's do not count; any other open, this
// process's too, does).  Another program's open tells the holder with SIGIO,
// whose default action would end the process: the first lease sets it to be
// ignored.  The lease goes right after the write it covers: released, or
// with the descriptor's close when the caller closes the file at once.
//
// Another program's descriptor of the file refuses the lease, and so does a
// truncate(2) in progress (it holds the file open for writing while it
// cuts): both are usually over in moments, so a refused lease is asked for
// again, for 5 ms at most, before the write-back goes on without one.
bool hold_file(file_t file) {
    static bool quiet = false;
    if (!quiet) {
        quiet = true;
        signal(SIGIO, SIG_IGN);
    }
    for (int attempt = 0;; ++attempt) {
        if (fcntl(file, F_SETLEASE, F_WRLCK) == 0) return true;
        if (errno != EAGAIN || attempt == 20) return false;
        const struct timespec pause = {0, 250000};
        nanosleep(&pause, nullptr);
    }
}

void release_file(file_t file) { (void)fcntl(file, F_SETLEASE, F_UNLCK); }

int64_t first_hole(file_t file, int64_t from) {
    const off_t at = lseek(file, from, SEEK_HOLE);
    return at < 0 ? -1 : int64_t(at);
}

Error set_file_times(file_t file, const FileTimes& times) {
    const struct timespec t[2] = {{time_t(times.access[0]), long(times.access[1])},
                                  {time_t(times.modification[0]), long(times.modification[1])}};
    return futimens(file, t) == 0 ? 0 : errno;
}

Error read(file_t file, void* buffer, size_t count, size_t* got) {
    for (;;) {
        const ssize_t r = ::read(file, buffer, count);
        if (r >= 0) {
            *got = size_t(r);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

Error write(file_t file, const void* buffer, size_t count, size_t* done) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    *done = 0;
    while (*done < count) {
        const ssize_t w = ::write(file, p + *done, count - *done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) break;
        *done += size_t(w);
    }
    return 0;
}

Error seek(file_t file, uint8_t whence, int64_t offset, int64_t* pointer) {
    const int from = whence == dos::SEEK_FROM_START ? SEEK_SET : whence == dos::SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t r = lseek(file, offset, from);
    if (r < 0) return errno;
    *pointer = r;
    return 0;
}

StreamKind standard_stream(int number) {
    StreamKind s;
    struct stat st;
    if (fstat(number, &st) == 0) {
        s.open = true;
        s.regular_file = S_ISREG(st.st_mode);
        s.character_device = S_ISCHR(st.st_mode);
        s.null_device = s.character_device && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
    }
    return s;
}

file_t standard_file(int number) { return number; }

const char* error_text(Error error) { return strerror(error); }

const char LINE_END[] = "\n";
const char MANUAL[] = "man TOOL";
const char HOST_OPTIONS[] = "";
const bool SLASH_OPTIONS = false;

Error write_stream(int stream, const char* data, size_t count) {
    size_t done = 0;
    if (const Error e = write(stream, data, count, &done)) return e;
    return done == count ? 0 : EIO;
}

// ---- Termination signals -----------------------------------------------------------
// A file's changes wait in its block until its close writes them back in
// one pwrite, so a termination signal before that leaves the file as it was
// and may end the process at once.  From the moment a change reaches a file
// while more may follow (the block had to move, the file was cut or
// emptied), or when the final pwrite spans pages and could be cut short,
// termination signals are held; they act once every such file is closed:
// at the end of the process, or before the process waits for input.
//
// The first hold of a process blocks them, and its release unblocks them:
// two system calls, all that a run over one file needs.  A process that
// holds them again (a call over many files holds them for each) holds them
// from then on without a system call: that second hold gives each
// termination signal whose action is the default a handler, which notes a
// signal that comes while held and acts on one that comes otherwise.
// Acting is the default action, put back and raised, so the process ends
// as killed by the signal either way.  A signal the process was started
// with ignored stays ignored, and a blocked one blocked.  A signal that has
// a handler cuts no write short (a pwrite of a regular file is done whole,
// other calls are restarted or repeated), where a fatal one could cut a
// pwrite between two pages.

namespace {

// In the order the kernel delivers them when several are pending.
constexpr int TERMINATION_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

volatile sig_atomic_t g_holding = 0;
// 1 << signal for each that came while held; written by the handler only.
volatile sig_atomic_t g_held = 0;
// 1 << signal for each whose handler is ours.
int g_caught = 0;
int g_holds = 0;
bool g_blocked = false;  // this hold blocks them: the process's first
sigset_t g_previous_mask;

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : TERMINATION_SIGNALS) sigaddset(&set, sig);
    return set;
}

// Its default action, at once (in the handler: as the handler returns,
// the signal being blocked until then).
void act_on(int sig) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(sig, &action, nullptr);
    (void)raise(sig);
}

extern "C" void termination_signal(int sig) {
    if (g_holding) {
        g_held = g_held | (1 << sig);
        return;
    }
    act_on(sig);
}

// A signal that comes while this runs is held: g_holding is set already.
// One whose action was not the default gets that action back, and one of
// those noted meanwhile is never acted on.
void set_handlers() {
    struct sigaction ours = {};
    ours.sa_handler = termination_signal;
    ours.sa_flags = SA_RESTART;
    ours.sa_mask = termination_signals();
    for (const int sig : TERMINATION_SIGNALS) {
        struct sigaction before;
        if (sigaction(sig, &ours, &before) != 0) continue;
        if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_DFL) {
            g_caught |= 1 << sig;
        } else {
            (void)sigaction(sig, &before, nullptr);
        }
    }
}

}  // namespace

void hold_interruption() {
    if (g_holding) return;
    if (g_holds++ == 0) {
        const sigset_t set = termination_signals();
        sigprocmask(SIG_BLOCK, &set, &g_previous_mask);
        g_blocked = true;
        g_holding = 1;
        return;
    }
    g_holding = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (g_holds == 2) set_handlers();
}

// A signal that came while held acts here, with its usual effect: the
// process ends as killed by it.  Everything written is on the files by then
// and what the program printed has been shown.  Once there are handlers,
// one that comes from here on acts in the handler.
void release_interruption() {
    if (!g_holding) return;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    g_holding = 0;
    if (g_blocked) {
        g_blocked = false;
        sigprocmask(SIG_SETMASK, &g_previous_mask, nullptr);
        return;
    }
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const int held = g_held & g_caught;
    if (held == 0) return;
    for (const int sig : TERMINATION_SIGNALS)
        if ((held & (1 << sig)) != 0) act_on(sig);
}

// A single pwrite within one page cannot be cut short by a signal: the
// kernel copies a page at a time and checks for a fatal signal only between
// pages.
int64_t whole_write_size() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? page : 4096;
}

uintptr_t image_start() { return reinterpret_cast<uintptr_t>(&__executable_start); }

// A termination signal keeps its usual effect: it ends the run going on
// (which holds signals only while its file could be cut) and with it the
// process, so no later argument is started.
void end_if_interrupted() {}

}  // namespace sys

// ---- Memory ---------------------------------------------------------------------------
// The arena's region: PROT_NONE address space costs no memory and counts
// against no commit limit; mprotect makes a part usable, and fails with
// ENOMEM where the system keeps strict account of what it has promised.

namespace sys {

void* reserve_memory(size_t* size) {
    for (size_t want = sizeof(void*) >= 8 ? size_t(1) << 30 : size_t(64) << 20; want >= (size_t(1) << 20);
         want /= 2) {
        void* p = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            *size = want;
            return p;
        }
    }
    return nullptr;
}

bool commit_memory(void* start, size_t count) { return mprotect(start, count, PROT_READ | PROT_WRITE) == 0; }

}  // namespace sys
