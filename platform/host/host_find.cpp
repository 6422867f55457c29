// Find first / next and delete on drive C:.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host_files.h"
#include "platform/hosted/arena.h"
#include "platform/hosted/find_record.h"

namespace hostplat {

namespace {

DosError deliver_next() {
    HostFiles& g = g_files;
    if (g.found_next >= g.found_count || !hosted::put_found(g.found[g.found_next++])) {
        return fail(dos::ERROR_NO_MORE_FILES);
    }
    return dos::DOS_OK;
}

}  // namespace

}  // namespace hostplat

namespace dos {

using namespace hostplat;

// Attribute 0 finds normal and read-only files; 10h adds directories, 02h the
// entries the host hides (names starting with ".").  Devices, pipes and
// sockets are never found.
DosError find_first(const char* pattern, uint16_t attribute) {
    hosted::begin_service();
    sys::settle_pending_files();
    // The pattern's directory, as a name of it ("." in it) resolves.
    hosted::HostPath dir_name;
    if (!dir_name.assign(std::string_view(pattern))) return fail(ERROR_PATH_NOT_FOUND);
    size_t cut = dir_name.size();
    while (cut > 0 && !dosname::is_separator(dir_name[cut - 1]) && !(cut == 2 && dir_name[1] == ':')) --cut;
    // The last component: a piece of what fits.
    hosted::HostPath last;
    (void)last.assign(pattern + cut, dir_name.size() - cut);
    (void)dir_name.assign(pattern, cut);
    if (!dir_name.append('.')) return fail(ERROR_PATH_NOT_FOUND);
    const Target* t = nullptr;
    if (DosError e = resolve(dir_name.c_str(), &t)) return e;
    hostdos::Field83 want;
    const hostdos::ComponentKind kind = hostdos::parse_component(last, true, &want);
    if (last.empty() || kind == hostdos::ComponentKind::INVALID) return fail(ERROR_PATH_NOT_FOUND);
    // The matches of the last find go now: nothing else is kept.
    if (g_files.finding) hosted::arena_release(g_files.found_mark);
    g_files.finding = true;
    g_files.found_mark = hosted::arena_mark();
    g_files.found = nullptr;
    g_files.found_count = 0;
    g_files.found_next = 0;
    if (kind != hostdos::ComponentKind::NAME) return fail(ERROR_NO_MORE_FILES);
    const int dirfd = t->at();
    Fd listing(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    KeptEntries kept;
    NamedListing d;
    int err = 0;
    if (!listing || !for_each_entry(listing.get(), &err, [&](const char* name, uint8_t type) { kept.add(name, type); }))
        return fail(ERROR_PATH_NOT_FOUND);
    hosted::FoundEntry* found = nullptr;
    if (!kept.name_all(&d, &err) || (found = hosted::arena_array<hosted::FoundEntry>(d.count)) == nullptr)
        return hosted::fail_for(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
    size_t count = 0;
    for (size_t i = 0; i < d.count; ++i) {
        const hostdos::NamedEntry& e = d.entries[i];
        if (e.host[0] == '.' && !(attribute & ATTRIBUTE_HIDDEN)) continue;
        hostdos::Field83 have;
        if (hostdos::parse_component(e.dos, false, &have) != hostdos::ComponentKind::NAME) continue;
        if (!hostdos::dos_match(want, have)) continue;
        struct stat st;
        if (fstatat(dirfd, e.host, &st, 0) != 0) continue;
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
        const int since_1980 = tm.tm_year + 1900 - 1980;
        const int year = since_1980 < 0 ? 0 : since_1980 > 127 ? 127 : since_1980;
        found[count++] = hosted::FoundEntry{
            e.dos, attr, st.st_size > INT64_C(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(st.st_size),
            uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            uint16_t((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
    }
    g_files.found = found;
    g_files.found_count = count;
    return deliver_next();
}

DosError find_next() {
    hosted::begin_service();
    return deliver_next();
}

DosError delete_file(const char* name) {
    hosted::begin_service();
    const Target* tp = nullptr;
    if (DosError e = resolve(name, &tp)) return e;
    // The file create-new made under this very name was never on the disk:
    // whatever is there now belongs to someone else.
    if (drop_pending_file(*tp)) return DOS_OK;
    sys::settle_pending_files();
    if (DosError e = resolve(name, &tp)) return e;
    const Target& t = *tp;
    if (DosError e = existing_file(t)) return e;
    struct stat st;
    if (fstatat(t.at(), t.host.c_str(), &st, t.run_file ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return fail_errno(errno, true);
    }
    // The run's file goes only when its name still holds it.
    if (t.run_file && !is_run_entry(st)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!S_ISREG(st.st_mode) || read_only(st)) return fail(ERROR_ACCESS_DENIED);
    if (unlinkat(t.at(), t.host.c_str(), 0) != 0) {
        const int err = errno;
        if (try_critical(err, true, false) != CriticalOutcome::NOT_CRITICAL) return fail(ERROR_FAIL_ON_INT24);
        return fail_errno(err, true);
    }
    return DOS_OK;
}

}  // namespace dos
