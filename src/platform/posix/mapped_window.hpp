// Windows of files mapped for reading, kept safe against a file that is cut
// short while it is mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvx {

// Maps `length` bytes of the open file `fd` from `offset` (a multiple of the
// page size) for reading; nullptr when the system will not. While the window
// is mapped, its pages that the file no longer holds (another program cut it
// short) read as zero bytes: touching them would end the process with
// SIGBUS, so a handler of that signal puts zero pages in their place.
const uint8_t* map_window(int fd, int64_t offset, size_t length);
void unmap_window(const uint8_t* window, size_t length);

}  // namespace dvx
