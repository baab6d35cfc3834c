#include "posix_dos.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t console_capacity = config::console_buffer_bytes;
constexpr size_t read_ahead = config::read_ahead_bytes;
constexpr uint16_t first_handle = 5;  // DOS hands out 0 to 4 to the standard devices

CriticalError disk_failure(uint8_t code) {
  CriticalError e;
  e.code = code;
  e.character_device = false;
  return e;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return s;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return lower(a) == lower(b);
}

bool exists(const std::string& directory, const std::string& name) {
  struct stat st;
  return ::lstat((directory + "/" + name).c_str(), &st) == 0;
}

}  // namespace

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
      return {write_protect, write_protect, true, disk_failure(critical_code::write_protected)};
    case EIO:  // the device failed under the call: a disk failure, "general failure"
      return {general_failure, general_failure, true, disk_failure(critical_code::general_failure)};
    case ENXIO:  // no device behind the name: "unknown unit"
    case ENODEV:
      return {unknown_unit, unknown_unit, true, disk_failure(critical_code::unknown_unit)};
    case ENOMEDIUM:  // a drive without its medium: "drive not ready"
      return {drive_not_ready, drive_not_ready, true, disk_failure(critical_code::not_ready)};
    case EMEDIUMTYPE:  // a medium the system cannot read: "unknown media type"
      return {unknown_media, unknown_media, true, disk_failure(critical_code::unknown_media)};
    case EOVERFLOW:  // a length or position beyond 32 bits: refused, never wrapped
    default:
      return {access_denied, access_denied, false, {}};
  }
}

std::string find_file_name(const std::string& directory, const std::string& name) {
  const std::string lowered = lower(name);
  if (exists(directory, lowered)) return lowered;
  if (exists(directory, name)) return name;
  std::string found;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string candidate = entry->d_name;
      if (same_ignoring_case(candidate, name) && (found.empty() || candidate < found)) {
        found = candidate;
      }
    }
    ::closedir(d);
  }
  return found.empty() ? lowered : found;
}

namespace {

// A standard handle that was closed before the start would be handed out
// again by the first open, and console bytes would land in the user database.
// /dev/null takes its place, so the console is quietly lost instead.
void keep_standard_handles_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int taken = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (taken >= 0 && taken != fd) ::close(taken);
    }
  }
}

}  // namespace

PosixDos::PosixDos(int argc, char** argv, int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd) {
  keep_standard_handles_taken();
  output_is_terminal_ = ::isatty(output_fd) == 1;
  // The raw command tail as DOS would keep it: the words joined by single
  // blanks, ended by a carriage return.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail_ += ' ';
    tail_ += argv[i];
  }
  tail_ += '\r';
  console_.reserve(console_capacity);
  // A reader that went away must not end the run: writes then fail with
  // EPIPE, which the console ignores.
  ::signal(SIGPIPE, SIG_IGN);
}

PosixDos::~PosixDos() {
  flush_console();
}

DosVersion PosixDos::version() {
  return DosVersion{5, 0};
}

uint16_t PosixDos::device_info(uint16_t handle) {
  int fd = handle == 0 ? input_fd_ : handle == 1 ? output_fd_ : -1;
  if (fd < 0 || ::isatty(fd) != 1) return 0;  // a file, as far as DOS would tell
  return device_bits::is_device |
         (handle == 0 ? device_bits::console_input : device_bits::console_output);
}

// Break checking on means Ctrl-C interrupts: SIGINT as it was found. Off
// means SIGINT is ignored until the setting is given back.
bool PosixDos::break_checking() {
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return current.sa_handler != SIG_IGN;
}

void PosixDos::set_break_checking(bool on) {
  if (!on) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old {};
    ::sigaction(SIGINT, &ignore, &old);
    if (!sigint_saved_) {
      kept_sigint_ = old;
      sigint_saved_ = true;
    }
    return;
  }
  // Once Ctrl-C may act again it may end the process at once: what the run
  // wrote to the console must be out by then, not left in the buffer.
  flush_console();
  if (sigint_saved_) {
    ::sigaction(SIGINT, &kept_sigint_, nullptr);
  } else {
    ::signal(SIGINT, SIG_DFL);
  }
}

DosStatus PosixDos::fail(int error_number) {
  DosFailure f = dos_failure_for_errno(error_number);
  extended_ = f.extended;
  if (f.critical) {
    CriticalError e = f.critical_error;
    e.extended = f.extended;
    return DosStatus::critical_failure(e);
  }
  return DosStatus::failure(f.error);
}

uint16_t PosixDos::add_file(int fd) {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = OpenFile{};
      files_[i].fd = fd;
      return static_cast<uint16_t>(first_handle + i);
    }
  }
  files_.push_back(OpenFile{});
  files_.back().fd = fd;
  return static_cast<uint16_t>(first_handle + files_.size() - 1);
}

PosixDos::OpenFile* PosixDos::file_for(uint16_t handle) {
  if (handle < first_handle) return nullptr;
  size_t i = handle - first_handle;
  if (i >= files_.size() || files_[i].fd < 0) return nullptr;
  return &files_[i];
}

DosStatus PosixDos::create(const char* name, uint16_t& handle) {
  // A new file takes the lower-case name; one that exists in another
  // spelling is the file DOS would find, and is cut as DOS cuts it.
  std::string path = find_file_name(".", name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  handle = add_file(fd);
  return DosStatus::success();
}

DosStatus PosixDos::open(const char* name, Access access, uint16_t& handle) {
  std::string path = find_file_name(".", name);
  int flags = access == Access::read_only    ? O_RDONLY
              : access == Access::write_only ? O_WRONLY
                                             : O_RDWR;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  bool write_protected = false;
  if (fd < 0 && errno == EROFS) {
    // DOS opens a file on a write-protected disk for writing and fails at
    // the first write; so does this layer, with the same critical error.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    write_protected = fd >= 0;
  }
  if (fd < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(EISDIR);  // DOS does not open a directory as a file
  }
  handle = add_file(fd);
  file_for(handle)->write_protected = write_protected;
  return DosStatus::success();
}

DosStatus PosixDos::close(uint16_t handle) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return fail(EBADF);
  int fd = f->fd;
  *f = OpenFile{};
  // The descriptor is gone whatever close says; report what went wrong.
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);
  return DosStatus::success();
}

DosStatus PosixDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return fail(EBADF);
  int64_t from = f->position;
  bool cached = from >= f->cache_start &&
                from + count <= f->cache_start + static_cast<int64_t>(f->cache_length);
  if (!cached) {
    // Read ahead, so that a run through the file costs one call per block of
    // many records rather than one per record.
    f->cache.resize(std::max(read_ahead, static_cast<size_t>(count)));
    ssize_t n;
    do {
      n = ::pread(f->fd, f->cache.data(), f->cache.size(), from);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      f->cache_length = 0;
      return fail(errno);
    }
    f->cache_start = from;
    f->cache_length = static_cast<size_t>(n);
  }
  int64_t available = f->cache_start + static_cast<int64_t>(f->cache_length) - from;
  uint16_t n = static_cast<uint16_t>(std::min<int64_t>(count, std::max<int64_t>(available, 0)));
  std::memcpy(buffer, f->cache.data() + (from - f->cache_start), n);
  f->position += n;
  done = n;
  return DosStatus::success();
}

DosStatus PosixDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return fail(EBADF);
  f->cache_length = 0;
  if (f->write_protected) return fail(EROFS);
  if (count == 0) {
    if (::ftruncate(f->fd, f->position) != 0) return fail(errno);
    return DosStatus::success();
  }
  size_t written = 0;
  while (written < count) {
    ssize_t n = ::pwrite(f->fd, buffer + written, count - written,
                         f->position + static_cast<int64_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk or a file at its size limit stores fewer bytes than asked,
      // which is how DOS tells a full disk.
      if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
      if (written > 0) break;
      return fail(errno);
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  f->position += static_cast<int64_t>(written);
  done = static_cast<uint16_t>(written);
  return DosStatus::success();
}

DosStatus PosixDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return fail(EBADF);
  int64_t base = 0;
  if (from == SeekFrom::current) base = f->position;
  if (from == SeekFrom::end) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return fail(errno);
    base = st.st_size;
  }
  int64_t target = base + offset;
  if (target < 0) return fail(EINVAL);
  // DOS positions are 32 bits: a file longer than that is refused, never
  // reported as a wrapped length.
  if (target > INT32_MAX) return fail(EOVERFLOW);
  f->position = target;
  position = static_cast<int32_t>(target);
  return DosStatus::success();
}

void PosixDos::console_byte(uint8_t byte) {
  console_.push_back(byte);
  if (console_.size() >= console_capacity || (output_is_terminal_ && byte == '\n')) {
    flush_console();
  }
}

void PosixDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  if (output_is_terminal_) {
    // A terminal sees each line as soon as it ends.
    for (uint16_t i = 0; i < count; ++i) console_byte(bytes[i]);
    return;
  }
  console_.insert(console_.end(), bytes, bytes + count);
  if (console_.size() >= console_capacity) flush_console();
}

void PosixDos::flush_console() {
  size_t sent = 0;
  while (!output_broken_ && sent < console_.size()) {
    ssize_t n = ::write(output_fd_, console_.data() + sent, console_.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A closed or broken standard output costs the console, never the run.
      output_broken_ = true;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  console_.clear();
}

void PosixDos::wait_for_key() {
  flush_console();
  struct termios kept {};
  if (::tcgetattr(input_fd_, &kept) != 0) return;
  struct termios raw = kept;
  // Any key counts, Ctrl-C included, as it does for DOS.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Keys typed before the prompt are not the answer.
  ::tcsetattr(input_fd_, TCSAFLUSH, &raw);
  uint8_t key;
  ssize_t n;
  do {
    n = ::read(input_fd_, &key, 1);
  } while (n < 0 && errno == EINTR);
  ::tcsetattr(input_fd_, TCSAFLUSH, &kept);
}

uint16_t PosixDos::command_tail(uint8_t* out, uint16_t capacity) {
  size_t n = std::min<size_t>(tail_.size(), capacity);
  std::memcpy(out, tail_.data(), n);
  return static_cast<uint16_t>(n);
}

void PosixDos::end_process(uint8_t status) {
  flush_console();
  ::_exit(status);
}

}  // namespace dvx
