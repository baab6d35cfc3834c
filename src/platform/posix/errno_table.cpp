#include "errno_table.hpp"

#include <errno.h>

namespace dvx {

// Every POSIX failure the tool can meet, in DOS terms. A row per errno; what
// is not listed is refused access, the nearest DOS answer to "it did not work".
DosFailure dos_failure_for_errno(int error_number) {
  using namespace dos_error;
  switch (error_number) {
    case ENOENT:  // no such file: "file not found"
      return {file_not_found, file_not_found, false, {}};
    case ENOTDIR:       // a part of the path is not a directory: "path not found"
    case ENAMETOOLONG:  // a name DOS could not hold either
    case ELOOP:         // symbolic links that lead nowhere
      return {path_not_found, path_not_found, false, {}};
    case EMFILE:  // the process has no handle left: "too many open files"
    case ENFILE:  // nor has the system
      return {too_many_open_files, too_many_open_files, false, {}};
    case EACCES:  // permissions: "access denied"
    case EPERM:   // an immutable or append-only file
    case EISDIR:  // a directory where a file is expected
      return {access_denied, access_denied, false, {}};
    case ETXTBSY:  // the file is in use in a way that excludes ours: a sharing violation
    case EBUSY:
      return {access_denied, sharing_violation, false, {}};
    case EAGAIN:  // a mandatory lock held by another process: a lock violation
      return {access_denied, lock_violation, false, {}};
    case ENOSPC:  // no room for a new file (a write that meets a full disk stores
    case EDQUOT:  // fewer bytes instead): "cannot make directory entry"
      return {access_denied, cannot_make_directory_entry, false, {}};
    case EROFS:  // a read-only file system: the write-protected disk of DOS
      return write_protected_medium;
    case EIO:  // the device failed under the call: a disk failure, "general failure"
      return {general_failure, general_failure, true, disk_failure(critical_code::general_failure)};
    case ENXIO:  // no device behind the name: "unknown unit"
    case ENODEV:
      return {unknown_unit, unknown_unit, true, disk_failure(critical_code::unknown_unit)};
#ifdef ENOMEDIUM     // Linux alone has this one and the next
    case ENOMEDIUM:  // a drive without its medium: "drive not ready"
      return {drive_not_ready, drive_not_ready, true, disk_failure(critical_code::not_ready)};
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:  // a medium the system cannot read: "unknown media type"
      return {unknown_media, unknown_media, true, disk_failure(critical_code::unknown_media)};
#endif
    case EEXIST:  // a new file's name is taken: "file exists", as function 5Bh says it
      return {file_exists, file_exists, false, {}};
    case EOVERFLOW:  // a length or position beyond 32 bits: refused, never wrapped
      return refused_position;
    default:  // anything else: refused, the nearest DOS answer to "it did not work"
      return {access_denied, access_denied, false, {}};
  }
}

}  // namespace dvx
