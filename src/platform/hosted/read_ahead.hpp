// The read-ahead of one open file: a run through the file costs one system
// call per block of many records rather than one per record. The bytes are
// a window of the file mapped where the platform maps files, else a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_files.hpp"

namespace dvx {

class ReadAhead {
 public:
  using NativeHandle = HostFiles::NativeHandle;

  // The `count` bytes at `from`: `view` shows where they lie and how many
  // the read-ahead holds from there (0 at the end of the file), reading
  // ahead first where they are not held. A fault of a window since the
  // last call is this call's, as the same read would have met it.
  DosStatus take(HostFiles& host, NativeHandle h, int64_t from, uint16_t count, FileView& view);
  // The caller is done with what take showed: a window that faulted
  // meanwhile goes, and the next take tells of the fault.
  void give_back(HostFiles& host);
  // Forgets what is held, and any fault not told (before a write, at the
  // close).
  void drop(HostFiles& host);
  // The length the last seek to the end gave: a run reads no further, and
  // no window reaches into the last read-ahead block before it.
  void told_length(int64_t length) { told_length_ = length; }

 private:
  void unmap(HostFiles& host);
  DosStatus read_from(HostFiles& host, NativeHandle h, int64_t from, uint16_t count);
  // Looks at the mapped window: a fault found is kept for the next take.
  void look_at_window(HostFiles& host);

  const uint8_t* ahead_ = nullptr;  // the bytes of the file from start_ on
  int64_t start_ = 0;
  size_t length_ = 0;
  bool mapped_ = false;  // `ahead_` is a window mapped by host_map
  bool maps_ = true;     // until the platform declines to map this file
  bool map_checked_ = false;
  int64_t told_length_ = -1;
  // A fault a window showed, not yet told.
  WindowFault fault_ = WindowFault::none;
  // A window showed the file cut under the run: every read from then on
  // finds the end, as a read of what the file no longer holds would.
  bool cut_under_run_ = false;
  std::vector<uint8_t> cache_;
};

}  // namespace dvx
