#include "mapped_window.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace dvx {

namespace {

// The windows mapped now, for the handler: a fixed table, written only
// outside of it and read inside it, which is all a signal handler may rely on.
struct Window {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
};
constexpr int window_slots = 8;  // the tool maps one window per file it reads
Window windows[window_slots];

struct sigaction kept_action;
bool guard_installed = false;
uintptr_t page_size = 4096;  // taken at the start of the guard, not in the handler

// A SIGBUS in a window: the page lies past the end the file has now. Zero
// pages replace the rest of the window, and the access that faulted is made
// again on them. (mmap is a plain system call on the systems this runs on;
// it takes no lock that the interrupted code could hold.) Any other SIGBUS
// is no business of the tool's: the action that was there before takes it,
// when the faulting instruction runs again.
void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Window& w : windows) {
    uintptr_t start = w.start.load(std::memory_order_relaxed);
    size_t length = w.length.load(std::memory_order_relaxed);
    if (start == 0 || at < start || at - start >= length) continue;
    uintptr_t page = at - at % page_size;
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
  long size = ::sysconf(_SC_PAGESIZE);
  if (size > 0) page_size = static_cast<uintptr_t>(size);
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

}  // namespace

const uint8_t* map_window(int fd, int64_t offset, size_t length) {
  Window* slot = free_slot();
  if (slot == nullptr || length == 0 || !install_guard()) return nullptr;
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // the page tables in one go, not a fault per page
#endif
  void* p = ::mmap(nullptr, length, PROT_READ, flags, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return nullptr;
  slot->length.store(length, std::memory_order_relaxed);
  slot->start.store(reinterpret_cast<uintptr_t>(p), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return static_cast<const uint8_t*>(p);
}

void unmap_window(const uint8_t* window, size_t length) {
  uintptr_t start = reinterpret_cast<uintptr_t>(window);
  for (Window& w : windows) {
    if (w.start.load(std::memory_order_relaxed) != start) continue;
    w.start.store(0, std::memory_order_relaxed);
    w.length.store(0, std::memory_order_relaxed);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::munmap(const_cast<uint8_t*>(window), length);
}

}  // namespace dvx
