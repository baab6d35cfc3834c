#include "posix_dos.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "mapped_window.hpp"

namespace dvx {

namespace {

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
    case EOVERFLOW:  // a length or position beyond 32 bits: refused, never wrapped
      return refused_position;
    default:  // anything else: refused, the nearest DOS answer to "it did not work"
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
  set_output_is_terminal(::isatty(output_fd) == 1);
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

// Two refusals of this layer's own, in DOS terms. A file that another run
// holds for writing is a sharing violation, which the access rule turns
// into "access denied" (70). A name that is no file DOS could open (a
// directory, a FIFO, a socket) is refused as DOS refuses a directory.
constexpr DosFailure held_by_another_program{
    dos_error::access_denied, dos_error::sharing_violation, false, {}};
constexpr DosFailure not_a_file{dos_error::access_denied, dos_error::access_denied, false, {}};

// What DOS opens as a file: a regular file, or a character device such as
// /dev/null, as DOS opens NUL. A FIFO would hold the run until some other
// process came to its other end, and neither it nor a socket nor a
// directory holds bytes that stay where a record number finds them.
bool opens_as_a_file(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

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

}  // namespace

DosStatus PosixDos::refused_open(const std::string& path, int error_number) {
  if (error_number == ENXIO && names_a_fifo_or_socket(path)) return fail(not_a_file);
  return fail(static_cast<NativeError>(error_number));
}

// Takes an open descriptor into the handle table once it is fit to be a DOS
// file; otherwise closes it and gives the refusal. `lock` is the flock
// operation that keeps other runs out, 0 for none; it is taken on regular
// files only, so that two runs writing to /dev/null do not exclude each
// other.
DosStatus PosixDos::take_file(int fd, int lock, bool write_protected, uint16_t& handle) {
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
    return fail(held_by_another_program);
  }
  // From here on a device is read and written as it would be without the
  // flag: waiting for its bytes is its nature.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle = add_file(fd, write_protected);
  return DosStatus::success();
}

DosStatus PosixDos::create(const char* name, uint16_t& handle) {
  // A new file takes the lower-case name; one that exists in another
  // spelling is the file DOS would find, and is cut as DOS cuts it, but
  // not while another run holds it for writing: the lock comes before the
  // cut, so O_TRUNC cannot be used. A shared lock is enough to find out,
  // and two runs creating a missing users.dvx at once do not refuse each
  // other. It goes with this handle, which the channel closes at once.
  std::string path = find_file_name(".", name);
  int fd = open_without_waiting(path, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return refused_open(path, errno);
  DosStatus s = take_file(fd, LOCK_SH, false, handle);
  if (!s.ok()) return s;
  NativeError e = host_set_length(fd, 0);
  if (e != 0) {
    (void)close(handle);
    return fail(e);
  }
  return s;
}

DosStatus PosixDos::open(const char* name, Access access, uint16_t& handle) {
  return open_with_sharing(name, access, Sharing::compatibility, handle);
}

// Deny-write is an exclusive flock on the file, held until its handle is
// closed: what one run holds, the next one cannot open with deny-write, nor
// create. Compatibility mode takes no lock, as the tool's readers need none.
DosStatus PosixDos::open_with_sharing(const char* name, Access access, Sharing sharing,
                                      uint16_t& handle) {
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
  return take_file(fd, lock, write_protected, handle);
}

PosixDos::NativeError PosixDos::host_read_at(NativeHandle h, uint8_t* buffer, size_t count,
                                             int64_t offset, size_t& done) {
  done = 0;
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(h), buffer, count, offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return static_cast<NativeError>(errno);
  done = static_cast<size_t>(n);
  return 0;
}

PosixDos::NativeError PosixDos::host_write_at(NativeHandle h, const uint8_t* buffer, size_t count,
                                              int64_t offset, size_t& done) {
  done = 0;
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

bool PosixDos::host_reserve(NativeHandle h, int64_t offset, int64_t length) {
#ifdef __linux__
  // Blocks taken for the file, its length left as it is; a file system that
  // cannot (or a pipe, a device) refuses, and the writes go out one by one.
  int r;
  do {
    r = ::fallocate(static_cast<int>(h), FALLOC_FL_KEEP_SIZE, offset, length);
  } while (r != 0 && errno == EINTR);
  return r == 0;
#else
  // posix_fallocate would change the length, or write zeros where the file
  // system has no reservation of its own.
  (void)h;
  (void)offset;
  (void)length;
  return false;
#endif
}

bool PosixDos::host_can_map(NativeHandle h) {
  struct stat st;
  return ::fstat(static_cast<int>(h), &st) == 0 && S_ISREG(st.st_mode);
}

const uint8_t* PosixDos::host_map(NativeHandle h, int64_t offset, size_t length) {
  return map_window(static_cast<int>(h), offset, length);
}

void PosixDos::host_unmap(const uint8_t* window, size_t length) {
  unmap_window(window, length);
}

int64_t PosixDos::host_file_size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;  // unknown: hold nothing back
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  return static_cast<int64_t>(limit.rlim_cur);
}

PosixDos::NativeError PosixDos::host_set_length(NativeHandle h, int64_t length) {
  // A device has no length to cut: DOS's write of 0 bytes to NUL does
  // nothing, and so does this one to /dev/null.
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  if (::ftruncate(static_cast<int>(h), length) != 0) return static_cast<NativeError>(errno);
  return 0;
}

PosixDos::NativeError PosixDos::host_length(NativeHandle h, int64_t& length) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return static_cast<NativeError>(errno);
  length = st.st_size;
  return 0;
}

PosixDos::NativeError PosixDos::host_close(NativeHandle h) {
  // The descriptor is gone whatever close says, EINTR included.
  if (::close(static_cast<int>(h)) != 0 && errno != EINTR) return static_cast<NativeError>(errno);
  return 0;
}

bool PosixDos::host_write_console(const uint8_t* bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    ssize_t n = ::write(output_fd_, bytes + sent, count - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The key prompt puts the terminal into raw mode. A signal that ends the
// process meanwhile (a kill from outside, a hangup; the keyboard sends none
// while ISIG is off) must leave the terminal as it was found, or the shell
// is left without echo and line editing. The handler gives the modes back,
// then lets the signal end the process as it would have, so that the exit
// status still tells which one it was. Signals that are ignored stay
// ignored: SIGINT is while break checking is off, as it is at the prompt,
// and so is a SIGHUP under nohup.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
constexpr size_t ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

// What the handler needs; set before it is installed, read only by it.
int raw_terminal = -1;
struct termios terminal_modes {};

void give_back_terminal_and_end(int signal_number) {
  ::tcsetattr(raw_terminal, TCSANOW, &terminal_modes);
  ::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

}  // namespace

void PosixDos::wait_for_key() {
  flush_console();
  struct termios kept {};
  if (::tcgetattr(input_fd_, &kept) != 0) return;
  raw_terminal = input_fd_;
  terminal_modes = kept;
  struct sigaction guard {};
  guard.sa_handler = give_back_terminal_and_end;
  sigemptyset(&guard.sa_mask);
  for (int signal_number : ending_signals) sigaddset(&guard.sa_mask, signal_number);
  struct sigaction previous[ending_signal_count] = {};
  bool guarded[ending_signal_count] = {};
  for (size_t i = 0; i < ending_signal_count; ++i) {
    ::sigaction(ending_signals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) continue;
    guarded[i] = ::sigaction(ending_signals[i], &guard, nullptr) == 0;
  }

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

  for (size_t i = 0; i < ending_signal_count; ++i) {
    if (guarded[i]) ::sigaction(ending_signals[i], &previous[i], nullptr);
  }
}

void PosixDos::end_process(uint8_t status) {
  flush_console();
  ::_exit(status);
}

}  // namespace dvx
