#include "read_ahead.hpp"

#include <algorithm>
#include <climits>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t read_ahead = config::read_ahead_bytes;
constexpr int64_t map_window = config::map_window_bytes;

}  // namespace

void ReadAhead::look_at_window(HostFiles& host) {
  if (!mapped_) return;
  WindowFault fault = host.host_window_fault(ahead_);
  if (fault == WindowFault::none) return;
  unmap(host);
  maps_ = false;
  fault_ = fault;
}

void ReadAhead::give_back(HostFiles& host) {
  look_at_window(host);
}

DosStatus ReadAhead::take(HostFiles& host, NativeHandle h, int64_t from, uint16_t count,
                          FileView& view) {
  view = FileView{};
  // What was read from a window that faulted since the last call is not
  // what the file holds: the fault is this call's, as the same read would
  // have met it. A cut reads as the end of the file, which the run reports
  // (62) at the record it lacks; a page the disk could not read is the
  // device's failure (57).
  look_at_window(host);
  const WindowFault fault = fault_;
  fault_ = WindowFault::none;
  if (fault == WindowFault::read_error) return HostFiles::fail(device_read_failure);
  if (fault == WindowFault::cut) cut_under_run_ = true;
  if (cut_under_run_) return DosStatus::success();
  bool held = from >= start_ && from + count <= start_ + static_cast<int64_t>(length_);
  if (!held) {
    DosStatus s = read_from(host, h, from, count);
    if (!s.ok()) return s;
  }
  int64_t available = start_ + static_cast<int64_t>(length_) - from;
  if (available <= 0) return DosStatus::success();
  view.bytes = ahead_ + (from - start_);
  view.length = static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
  return DosStatus::success();
}

DosStatus ReadAhead::read_from(HostFiles& host, NativeHandle h, int64_t from, uint16_t count) {
  unmap(host);
  if (maps_ && !map_checked_) {
    maps_ = host.host_can_map(h);
    map_checked_ = true;
  }
  if (maps_) {
    // A window reaches no further than the file did when it was mapped; a
    // read past that looks at the length again, so a growing file is read
    // to its new end. Nor does it reach into the last read-ahead block of
    // the file, or of what the run was told the file holds: those are
    // copied, so that a run through the file always makes one more call
    // after its last window, which reports what faulted there.
    int64_t length = 0;
    if (host.host_length(h, length) == 0) {
      int64_t end = told_length_ >= 0 ? std::min(length, told_length_) : length;
      int64_t mapped_end = end - static_cast<int64_t>(read_ahead);
      int64_t start = from - from % static_cast<int64_t>(HostFiles::map_alignment);
      int64_t span = std::min<int64_t>(map_window, mapped_end - start);
      if (from + count <= start + span) {
        if (const uint8_t* window = host.host_map(h, start, static_cast<size_t>(span))) {
          ahead_ = window;
          start_ = start;
          length_ = static_cast<size_t>(span);
          mapped_ = true;
          return DosStatus::success();
        }
        maps_ = false;  // copies from here on
      }
    } else {
      maps_ = false;
    }
  }
  cache_.resize(std::max(read_ahead, static_cast<size_t>(count)));
  size_t n = 0;
  HostFiles::NativeError e = host.host_read_at(h, cache_.data(), cache_.size(), from, n);
  // A failure past the bytes asked for is the failure of a later read,
  // which meets it again; one within them is this read's.
  if (e != 0 && n < count) return host.fail(e);
  ahead_ = cache_.data();
  start_ = from;
  length_ = n;
  return DosStatus::success();
}

void ReadAhead::drop(HostFiles& host) {
  unmap(host);
  fault_ = WindowFault::none;
}

void ReadAhead::unmap(HostFiles& host) {
  if (mapped_) host.host_unmap(ahead_, length_);
  mapped_ = false;
  ahead_ = nullptr;
  length_ = 0;
}

}  // namespace dvx
