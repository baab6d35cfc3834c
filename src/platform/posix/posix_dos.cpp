#include "posix_dos.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../hosted/code_page.hpp"
#include "../hosted/lower_case.hpp"
#include "dvxku_config.hpp"
#include "key_prompt.hpp"

namespace dvx {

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

PosixDos::PosixDos(int argc, char** argv, int input_fd, int output_fd, int error_fd)
    : input_fd_(input_fd), output_fd_(output_fd), error_fd_(error_fd) {
  keep_standard_handles_taken();
  set_standard_handles(output_fd, error_fd);
  set_output_is_terminal(::isatty(output_fd) == 1);
  struct stat output {};
  if (::fstat(output_fd, &output) == 0 && S_ISREG(output.st_mode)) {
    set_console_buffer_bytes(config::console_file_buffer_bytes);
  }
  // A terminal shows the characters of its locale: there the console's
  // code page 437 goes out as the same characters in UTF-8, or in plain
  // ASCII where the locale is another, so that no byte of a mailbox file
  // steers the terminal. A file or a pipe gets the bytes as they are.
  utf8_locale_ = locale_is_utf8(::getenv("LC_ALL"), ::getenv("LC_CTYPE"), ::getenv("LANG"));
  utf8_console_ = utf8_locale_ && ::isatty(output_fd) == 1;
  ascii_console_ = !utf8_locale_ && ::isatty(output_fd) == 1;
  // The raw command tail as DOS would keep it: the words joined by single
  // blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  set_command_tail(tail);
  // A reader that went away must not end the run: writes then fail with
  // EPIPE, which the console ignores.
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) must read as the full disk it stands for,
  // error 61 with the blocks that fitted kept, not end the process with
  // SIGXFSZ halfway through a block: the write then fails with EFBIG.
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixDos::~PosixDos() {
  flush_console();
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

DosFailure PosixDos::failure_for(NativeError error) {
  return dos_failure_for_errno(static_cast<int>(error));
}

bool PosixDos::means_disk_full(NativeError error) {
  int e = static_cast<int>(error);
  return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

namespace {

// A refusal of this layer's own, in DOS terms: a name that is no file DOS
// could open (a directory, a FIFO, a socket) is refused as DOS refuses a
// directory. (A file that another run holds for writing is held_elsewhere.)
constexpr DosFailure not_a_file{dos_error::access_denied, dos_error::access_denied, false, {}};

// What DOS opens as a file: a regular file, or a character device such as
// /dev/null, as DOS opens NUL. A FIFO would hold the run until some other
// process came to its other end, and neither it nor a socket nor a
// directory holds bytes that stay where a record number finds them.
bool opens_as_a_file(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

// A device has no length, and some give bytes without end (/dev/zero): a
// run reads no more than this of it, as of a file that long. Far more than
// any mailbox's init.dvx, and more than the longest line it may hold, so
// that a device without line ends still meets the line's bound first.
constexpr int64_t device_read_bound = 1 << 20;

// Opening never waits: a FIFO opened without O_NONBLOCK blocks until a
// writer (or reader) comes, a lease until its holder lets go.
int open_without_waiting(const std::string& path, int flags, mode_t mode = 0) {
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
}

// A FIFO without a reader and a socket answer open() with ENXIO, which
// otherwise means a device without its driver.
bool names_a_fifo_or_socket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// A symbolic link whose target does not exist.
bool names_a_dangling_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 &&
         errno == ENOENT;
}

// Where a dangling link leads in the end, its chain of links followed: the
// missing file's directory and name. False for a chain that does not end.
bool dangling_link_target(const std::string& path, std::string& directory, std::string& name) {
  std::string at = path;
  for (int links = 0; links < 40; ++links) {
    char target[4096];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) {
      const size_t slash = at.rfind('/');
      directory = slash == std::string::npos ? "." : at.substr(0, slash + 1);
      name = slash == std::string::npos ? at : at.substr(slash + 1);
      return true;
    }
    target[n] = 0;
    const size_t slash = at.rfind('/');
    at = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                        : at.substr(0, slash + 1) + target;
  }
  return false;
}

bool same_directory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

DosStatus PosixDos::refused_open(const std::string& path, int error_number) {
  if (error_number == ENXIO && names_a_fifo_or_socket(path)) return fail(not_a_file);
  return fail(static_cast<NativeError>(error_number));
}

// Takes an open descriptor into the handle table once it is fit to be a DOS
// file; otherwise closes it and gives the refusal. `lock` is the flock
// operation that keeps other runs out, 0 for none; it is taken on regular
// files only, so that two runs writing to /dev/null do not exclude each
// other. `made`: a file the create made, which is no file opened before.
DosStatus PosixDos::take_file(int fd, int lock, bool write_protected, bool made, uint16_t& handle) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(static_cast<NativeError>(e));
  }
  if (!opens_as_a_file(st)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? failure_for(EISDIR) : not_a_file);
  }
  // Without waiting: a run that finds the file held is refused at once. A
  // file system that keeps no locks at all (EINVAL, ENOLCK, EOPNOTSUPP)
  // lets the run go on unguarded rather than not at all.
  if (lock != 0 && S_ISREG(st.st_mode) && ::flock(fd, lock | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    ::close(fd);
    return fail(held_elsewhere);
  }
  // From here on a device is read and written as it would be without the
  // flag: waiting for its bytes is its nature.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A file is read to the length it has now, so that one whose end keeps
  // moving (a FUSE stream, a file appended to without pause) has an end
  // all the same; a device to its bound.
  set_read_end(fd, S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : device_read_bound);
  if (made) {
    handle = add_file(fd, write_protected);
    return DosStatus::success();
  }
  return add_opened_file(fd, write_protected, lock == LOCK_EX, handle);
}

DosStatus PosixDos::create(const char* name, uint16_t& handle) {
  // A new file only, as DOS's function 5Bh makes one: a file that exists
  // in any spelling, or appeared since the open looked (the mailbox writing
  // users.dvx, a second run making dvxku.imp), is left as it is and refused
  // as "file exists", never cut. So the create takes no lock: nothing it
  // does can harm a file another run holds. A new file gets the lower-case
  // name.
  note_name(name);
  std::string path = find_file_name(".", name);
  int fd = open_without_waiting(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST && names_a_dangling_link(path)) {
    // A symbolic link to a file not there yet: the file is made where the
    // link points. Without O_EXCL, which refuses every link; without
    // O_TRUNC, so that a file appearing there meanwhile is opened uncut.
    // Never one that names another of the mailbox's files here, in any
    // case (init.dvx gone, USERS.DVX beside users.dvx): that is refused as
    // a link to a mailbox file is.
    std::string directory, target;
    if (dangling_link_target(path, directory, target) && lower_case(target) != lower_case(name) &&
        names_a_known_file(lower_case(target)) && same_directory(directory, ".")) {
      return fail(held_elsewhere);
    }
    fd = open_without_waiting(path, O_WRONLY | O_CREAT, 0666);
  }
  if (fd < 0) return refused_open(path, errno);
  return take_file(fd, 0, false, true, handle);
}

DosStatus PosixDos::open(const char* name, Access access, uint16_t& handle) {
  return open_with_sharing(name, access, Sharing::compatibility, handle);
}

// Deny-write is an exclusive flock on the file, held until its handle is
// closed: what one run holds, the next one cannot open with deny-write, nor
// create. Compatibility mode takes no lock, as the tool's readers need none.
DosStatus PosixDos::open_with_sharing(const char* name, Access access, Sharing sharing,
                                      uint16_t& handle) {
  note_name(name);
  std::string path = find_file_name(".", name);
  int flags = access == Access::read_only    ? O_RDONLY
              : access == Access::write_only ? O_WRONLY
                                             : O_RDWR;
  int fd = open_without_waiting(path, flags);
  bool write_protected = false;
  if (fd < 0 && errno == EROFS) {
    // DOS opens a file on a write-protected disk for writing and fails at
    // the first write; so does this layer, with the same critical error.
    fd = open_without_waiting(path, O_RDONLY);
    write_protected = fd >= 0;
  }
  if (fd < 0) return refused_open(path, errno);
  int lock = sharing == Sharing::deny_write ? LOCK_EX : 0;
  return take_file(fd, lock, write_protected, false, handle);
}

int64_t PosixDos::read_end(int fd) const {
  for (const ReadEnd& r : read_ends_) {
    if (r.fd == fd) return r.end;
  }
  return -1;
}

void PosixDos::set_read_end(int fd, int64_t end) {
  for (ReadEnd& r : read_ends_) {
    if (r.fd == fd) {
      if (end < 0) {
        r = read_ends_.back();
        read_ends_.pop_back();
      } else {
        r.end = end;
      }
      return;
    }
  }
  if (end >= 0) read_ends_.push_back({fd, end});
}

// Reads on until `count` bytes, the end of the file or a failure: a read
// that stops short of a part of the file the disk cannot read gives the
// bytes before it and then the failure. Nothing past the file's end for
// the run (take_file) is read.
PosixDos::NativeError PosixDos::host_read_at(NativeHandle h, uint8_t* buffer, size_t count,
                                             int64_t offset, size_t& done) {
  done = 0;
  const int64_t end = read_end(static_cast<int>(h));
  if (end >= 0) {
    if (offset >= end) return 0;
    if (static_cast<int64_t>(count) > end - offset) count = static_cast<size_t>(end - offset);
  }
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(h), buffer + done, count - done,
                        offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return static_cast<NativeError>(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return 0;
}

PosixDos::NativeError PosixDos::host_write_at(NativeHandle h, const uint8_t* buffer, size_t count,
                                              int64_t offset, size_t& done) {
  done = 0;
  // What the run writes is its own: the file then ends where the writes do.
  set_read_end(static_cast<int>(h), -1);
  ssize_t n;
  do {
    n = ::pwrite(static_cast<int>(h), buffer, count, offset);
    // A device that has no positions (a terminal) takes the bytes in order.
    if (n < 0 && errno == ESPIPE) n = ::write(static_cast<int>(h), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return static_cast<NativeError>(errno);
  done = static_cast<size_t>(n);
  return 0;
}

// The blocks the file system gives an unprivileged writer, and the
// process's file-size limit (ulimit -f); a quota it cannot see. A device
// (/dev/full) tells nothing: its writes go out as they are made.
int64_t PosixDos::host_room_left(NativeHandle h, int64_t position) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  struct statvfs volume {};
  if (::fstatvfs(static_cast<int>(h), &volume) != 0) return 0;
  const uint64_t free_bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  int64_t room =
      free_bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free_bytes);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= static_cast<rlim_t>(INT64_MAX)) {
    const int64_t left = static_cast<int64_t>(limit.rlim_cur) - position;
    room = std::min(room, left < 0 ? 0 : left);
  }
  return room;
}

// A regular file is told by its device and inode, whatever name led to it.
bool PosixDos::host_identity(NativeHandle h, FileIdentity& id) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

// A rewrite in place or by a new file shows in the device and inode, the
// length, or the change and modification times, which the kernel keeps to
// the nanosecond.
bool PosixDos::host_state(NativeHandle h, FileState& state) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t values[] = {
      static_cast<uint64_t>(st.st_dev),
      static_cast<uint64_t>(st.st_ino),
      static_cast<uint64_t>(st.st_size),
      static_cast<uint64_t>(st.st_mtim.tv_sec),
      static_cast<uint64_t>(st.st_ctim.tv_sec),
      static_cast<uint64_t>(st.st_mtim.tv_nsec) << 32 | static_cast<uint64_t>(st.st_ctim.tv_nsec)};
  for (int i = 0; i < 6; ++i) {
    state.words[2 * i] = static_cast<uint32_t>(values[i]);
    state.words[2 * i + 1] = static_cast<uint32_t>(values[i] >> 32);
  }
  return true;
}

bool PosixDos::host_identity_of(const char* name, FileIdentity& id) {
  struct stat st;
  if (::stat(find_file_name(".", name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

PosixDos::NativeError PosixDos::host_set_length(NativeHandle h, int64_t length) {
  // A device has no length to cut: DOS's write of 0 bytes to NUL does
  // nothing, and so does this one to /dev/null.
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  set_read_end(static_cast<int>(h), -1);
  if (::ftruncate(static_cast<int>(h), length) != 0) return static_cast<NativeError>(errno);
  return 0;
}

// A file read to the length it had at its open is no longer for the run,
// whatever it grows to meanwhile; a file cut shorter is as long as it is.
PosixDos::NativeError PosixDos::host_length(NativeHandle h, int64_t& length) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return static_cast<NativeError>(errno);
  length = st.st_size;
  const int64_t end = read_end(static_cast<int>(h));
  if (S_ISREG(st.st_mode) && end >= 0 && end < length) length = end;
  return 0;
}

PosixDos::NativeError PosixDos::host_close(NativeHandle h) {
  set_read_end(static_cast<int>(h), -1);
  // The descriptor is gone whatever close says, EINTR included.
  if (::close(static_cast<int>(h)) != 0 && errno != EINTR) return static_cast<NativeError>(errno);
  return 0;
}

bool PosixDos::host_write_console(const uint8_t* bytes, size_t count) {
  if (utf8_console_ || ascii_console_) {
    const std::string shown =
        utf8_console_ ? screen_utf8(bytes, count) : screen_ascii(bytes, count);
    return write_all(output_fd_, shown.data(), shown.size());
  }
  return write_all(output_fd_, reinterpret_cast<const char*>(bytes), count);
}

bool PosixDos::write_all(int fd, const char* bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    ssize_t n = ::write(fd, bytes + sent, count - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// In the locale's characters: UTF-8, else plain ASCII, never code page 437,
// which a mail, a journal or a terminal would show as wrong letters. A
// standard error that is closed or broken costs the line, never the run.
void PosixDos::host_write_failure(const std::string& line) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.data());
  std::string out =
      utf8_locale_ ? screen_utf8(bytes, line.size()) : plain_ascii(bytes, line.size());
  out.push_back('\n');
  (void)write_all(error_fd_, out.data(), out.size());
}

void PosixDos::wait_for_key() {
  flush_console();
  wait_for_key_on_terminal(input_fd_);
}

void PosixDos::end_process(uint8_t status) {
  flush_console();
  ::_exit(status);
}

}  // namespace dvx
