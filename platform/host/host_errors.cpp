// The host's failures in DOS terms: the one errno translation, the extended
// error, and the way hardware-level failures reach the critical-error handler.
#include <errno.h>

#include "platform/core_entry.h"
#include "platform/host/host_files.h"

namespace hostplat {

using namespace dos;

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

namespace {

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

}  // namespace

DosError fail(DosError code) {
    g_files.extended_error = code;
    return code;
}
DosError fail(DosError code, uint16_t extended) {
    g_files.extended_error = extended;
    return code;
}

CriticalOutcome try_critical(int err, bool write, bool opening) {
    uint8_t code = 0;
    if (!critical_code_of(err, write, opening, &code)) return CriticalOutcome::NOT_CRITICAL;
    set_extended_error(dos_error_of(err, write, false));
    return critical_error(code, write) ? CriticalOutcome::IGNORED : CriticalOutcome::NOT_OURS;
}

DosError fail_errno(int err, bool write, bool directory_missing) {
    return fail(dos_error_of(err, write, directory_missing));
}

void set_extended_error(uint16_t code) { g_files.extended_error = code; }



}  // namespace hostplat

namespace dos {

uint16_t get_extended_error() { return hostplat::g_files.extended_error; }

}  // namespace dos
