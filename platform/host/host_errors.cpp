// The Linux host's failures in DOS terms: the one errno translation, and
// which failures are hardware-level, the critical errors (the hosted
// library delivers them: platform/hosted/errors.cpp).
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
//   EROFS                                  19 write-protected   (critical)
//   ENOMEDIUM, ENXIO                       21 drive not ready   (critical; ENXIO
//                                                                on an open only)
//   ENODEV                                 21 drive not ready
//   EIO                                    29 write / 30 read fault (critical)
//   anything else                          31 general failure
// A lock held by another program (host_open.cpp) is access denied with
// extended error 32, sharing violation: DOS's answer in compatibility mode.
// Every failure keeps its errno as its reason (platform/hosted/errors.h).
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

DosError fail_errno(int err, bool write, bool directory_missing) {
    return hosted::fail_for(err, dos_error_of(err, write, directory_missing));
}

}  // namespace hostplat

namespace sys {

DosFailure dos_failure_of(Error error, bool write) {
    const dos::DosError code = hostplat::dos_error_of(error, write, false);
    return DosFailure{code, code};
}

// Which host failures are hardware-level, and the critical-error code DOS would
// give them:
//   EROFS                       0   write-protected disk
//   ENOMEDIUM, ENXIO on open    2   drive not ready (no medium, no device)
//   EIO                         0Ah write fault / 0Bh read fault
// Every one is a disk error (AH bit 7 clear).  ENODEV, which an open of a
// device node with no driver behind it gives, is no failure of a disk.
bool critical_code_of(Error error, bool write, bool opening, uint8_t* code) {
    switch (error) {
        case EROFS: *code = dos::CRITICAL_WRITE_PROTECTED; return true;
        case ENOMEDIUM: *code = dos::CRITICAL_NOT_READY; return true;
        case ENXIO: if (!opening) return false; *code = dos::CRITICAL_NOT_READY; return true;
        case EIO: *code = write ? dos::CRITICAL_WRITE_FAULT : dos::CRITICAL_READ_FAULT; return true;
        default: return false;
    }
}

}  // namespace sys
