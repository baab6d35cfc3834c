#include "mapped_window.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <atomic>

namespace dvx {

namespace {

// The windows mapped now, for the handler: a fixed table, written only
// outside of it and read inside it (but for `fault`, which only it sets),
// which is all a signal handler may rely on.
struct Window {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
  std::atomic<int> fd{-1};
  std::atomic<int64_t> offset{0};  // of the window in the file
  std::atomic<uint8_t> fault{0};   // a WindowFault
};
constexpr int window_slots = 8;  // the tool maps one window per file it reads
Window windows[window_slots];

struct sigaction kept_action;
bool guard_installed = false;
uintptr_t guard_page_size = 0;  // page_size(), taken when the guard is put in, not in it

// A SIGBUS in a window: the page lies past the end the file has now, or the
// disk could not read it, which fstat (safe in a handler) tells apart. Zero
// pages replace the rest of the window, the fault is kept for the next
// call on the file, and the access that faulted is made again on them.
// (mmap is a plain system call on the systems this runs on; it takes no
// lock that the interrupted code could hold.) Any other SIGBUS is no
// business of the tool's: the action that was there before takes it, when
// the faulting instruction runs again.
void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Window& w : windows) {
    uintptr_t start = w.start.load(std::memory_order_relaxed);
    size_t length = w.length.load(std::memory_order_relaxed);
    if (start == 0 || at < start || at - start >= length) continue;
    uintptr_t page = at - at % guard_page_size;
    struct stat st;
    int64_t in_file = w.offset.load(std::memory_order_relaxed) + static_cast<int64_t>(page - start);
    bool cut = ::fstat(w.fd.load(std::memory_order_relaxed), &st) != 0 || st.st_size <= in_file;
    if (w.fault.load(std::memory_order_relaxed) == static_cast<uint8_t>(WindowFault::none)) {
      w.fault.store(static_cast<uint8_t>(cut ? WindowFault::cut : WindowFault::read_error),
                    std::memory_order_relaxed);
    }
    void* zeros = ::mmap(reinterpret_cast<void*>(page), start + length - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) return;
    break;
  }
  if ((kept_action.sa_flags & SA_SIGINFO) != 0 && kept_action.sa_sigaction != nullptr) {
    kept_action.sa_sigaction(signal_number, info, context);
    return;
  }
  ::sigaction(SIGBUS, &kept_action, nullptr);
}

bool install_guard() {
  if (guard_installed) return true;
  guard_page_size = page_size();
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &kept_action) != 0) return false;
  guard_installed = true;
  return true;
}

Window* free_slot() {
  for (Window& w : windows) {
    if (w.start.load(std::memory_order_relaxed) == 0) return &w;
  }
  return nullptr;
}

Window* slot_of(const uint8_t* window) {
  uintptr_t start = reinterpret_cast<uintptr_t>(window);
  for (Window& w : windows) {
    if (start != 0 && w.start.load(std::memory_order_relaxed) == start) return &w;
  }
  return nullptr;
}

#ifdef __linux__
// The file systems of Linux on which a page that cannot be read fails the
// access at once (SIGBUS), and a page past a file's end too: local ones on
// a block device, and those in memory. By their magic numbers (statfs(2)).
constexpr unsigned long mapped_file_systems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0xF2F52010,  // f2fs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0xCA451A4E,  // bcachefs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
};
#endif

}  // namespace

size_t page_size() {
  // sysconf does not fail for it on any system this runs on; should it,
  // 64 KiB is a multiple of every page size met in practice.
  static const size_t size = [] {
    long reported = ::sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<size_t>(reported) : size_t{64 * 1024};
  }();
  return size;
}

bool maps_safely(int fd) {
#ifdef __linux__
  struct stat st;
  struct statfs fs;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatfs(fd, &fs) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  for (unsigned long known : mapped_file_systems) {
    if (type == known) return true;
  }
  return false;
#else
  // Elsewhere there is no telling which file systems report a fault: read.
  (void)fd;
  return false;
#endif
}

const uint8_t* map_window(int fd, int64_t offset, size_t length) {
  Window* slot = free_slot();
  if (slot == nullptr || length == 0 || !install_guard()) return nullptr;
  // No MAP_POPULATE: the kernel retries a page that the disk cannot read
  // for ever while it populates a mapping that way, where a fault on the
  // page gives SIGBUS at once. MADV_POPULATE_READ (Linux 5.14 and later)
  // fills the page tables in one go too, and stops at such a page with an
  // error instead; the access there then faults as it would anyway.
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_READ
  (void)::madvise(p, length, MADV_POPULATE_READ);
#endif
  slot->fd.store(fd, std::memory_order_relaxed);
  slot->offset.store(offset, std::memory_order_relaxed);
  slot->fault.store(static_cast<uint8_t>(WindowFault::none), std::memory_order_relaxed);
  slot->length.store(length, std::memory_order_relaxed);
  slot->start.store(reinterpret_cast<uintptr_t>(p), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return static_cast<const uint8_t*>(p);
}

WindowFault window_fault(const uint8_t* window) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Window* w = slot_of(window);
  if (w == nullptr) return WindowFault::none;
  return static_cast<WindowFault>(w->fault.load(std::memory_order_relaxed));
}

void unmap_window(const uint8_t* window, size_t length) {
  if (Window* w = slot_of(window)) {
    w->start.store(0, std::memory_order_relaxed);
    w->length.store(0, std::memory_order_relaxed);
    w->fd.store(-1, std::memory_order_relaxed);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::munmap(const_cast<uint8_t*>(window), length);
}

}  // namespace dvx
