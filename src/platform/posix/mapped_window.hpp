// Windows of files mapped for reading, kept sound when the file fails under
// them: a file cut short, or a disk that cannot read a page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../hosted/hosted_dos.hpp"

namespace dvx {

// Whether the open file `fd` may be mapped: a regular file on a local file
// system of Linux whose faults are reported (a page that cannot be read
// ends the access with SIGBUS at once). Files on FUSE, network and overlay
// file systems, on any other system and on any file system not known to do
// so are read instead: a mapped page there may keep the process waiting in
// the kernel for ever instead.
bool maps_safely(int fd);

// The page size of the running system (sysconf), which a window's offset
// must be a multiple of: the same program meets 4, 16 and 64 KiB pages on
// ARM kernels.
size_t page_size();

// Maps `length` bytes of the open file `fd` from `offset` (a multiple of
// page_size()) for reading; nullptr when the system will not. While the window
// is mapped, a page that faults (SIGBUS: the file no longer holds it, or the
// disk cannot read it) and every page after it in the window read as zero
// bytes, so that the access goes on instead of ending the process, and the
// fault is kept for window_fault: the caller must ask before it trusts
// what it read there.
const uint8_t* map_window(int fd, int64_t offset, size_t length);
WindowFault window_fault(const uint8_t* window);
void unmap_window(const uint8_t* window, size_t length);

}  // namespace dvx
