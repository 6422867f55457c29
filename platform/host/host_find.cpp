// Find first / next and delete on drive C:.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/host_files.h"

namespace hostplat {

namespace {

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

void reset_find() {
    g_transfer = nullptr;
    g_found.clear();
    g_found.shrink_to_fit();
    g_found_next = 0;
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

void set_transfer_address(FindRecord* record) { g_transfer = record; }

// Attribute 0 finds normal and read-only files; 10h adds directories, 02h the
// entries the host hides (names starting with ".").  Devices, pipes and
// sockets are never found.
DosError find_first(const char* pattern, uint16_t attribute) {
    settle_pending_files();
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
        if (e.host[0] == '.' && !(attribute & ATTRIBUTE_HIDDEN)) continue;
        hostdos::Field83 have;
        if (hostdos::parse_component(e.dos, false, &have) != hostdos::ComponentKind::NAME) continue;
        if (!hostdos::dos_match(want, have)) continue;
        struct stat st;
        if (fstatat(dirfd, e.host.c_str(), &st, 0) != 0) continue;
        uint8_t attr = 0;
        if (S_ISDIR(st.st_mode)) {
            if (!(attribute & ATTRIBUTE_DIRECTORY)) continue;
            attr = ATTRIBUTE_DIRECTORY;
        } else if (S_ISREG(st.st_mode)) {
            attr = ATTRIBUTE_ARCHIVE;
            if (read_only(st)) attr |= ATTRIBUTE_READ_ONLY;
        } else {
            continue;
        }
        if (e.host[0] == '.') attr |= ATTRIBUTE_HIDDEN;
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
    Target& t = service_target();
    if (DosError e = resolve(name, true, &t)) return e;
    // The file create-new made under this very name was never on the disk:
    // whatever is there now belongs to someone else.
    if (drop_pending_file(t)) return DOS_OK;
    settle_pending_files();
    if (DosError e = resolve(name, true, &t)) return e;
    if (DosError e = existing_file(t)) return e;
    struct stat st;
    if (fstatat(drive_root(), t.path.c_str(), &st, t.run_file ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return fail_errno(errno, true);
    }
    // The run's file goes only when its name still holds it.
    if (t.run_file && (st.st_dev != run_file().device || st.st_ino != run_file().inode)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!S_ISREG(st.st_mode) || read_only(st)) return fail(ERROR_ACCESS_DENIED);
    if (unlinkat(drive_root(), t.path.c_str(), 0) != 0) {
        const int err = errno;
        if (try_critical(err, true, false) != CriticalOutcome::NOT_CRITICAL) return fail(ERROR_FAIL_ON_INT24);
        return fail_errno(err, true);
    }
    forget_directory(t.dir);
    return DOS_OK;
}

}  // namespace dos
