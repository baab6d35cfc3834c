// The held writes of one open file: blocks written one after another are
// held back and go out together, in fewer and larger system calls. Only
// bytes whose room on the disk is reserved are held, so that their write
// cannot fall short when it is finally made; a write whose failure could
// be seen at its own moment goes out at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_files.hpp"

namespace dvx {

class HeldWrites {
 public:
  using NativeHandle = HostFiles::NativeHandle;

  bool empty() const { return bytes_.empty(); }
  // Whether a write of `count` bytes at `position` may be held back:
  // it continues what is held, its room is reserved (taken now where it
  // can be), and it does not reach past the file's size limit.
  bool may_hold(HostFiles& host, NativeHandle h, int64_t position, uint16_t count);
  // Whether `count` more bytes would make the held bytes more than one
  // write takes: what is held goes out first.
  bool full_for(uint16_t count) const;
  void hold(int64_t position, const uint8_t* bytes, uint16_t count);
  // Writes out what is held. Should that fail all the same, the failure
  // is the present call's and the bytes are dropped.
  DosStatus write_out(HostFiles& host, NativeHandle h);
  // A failure of write_out that a write call reports as a full disk, by
  // storing nothing.
  static bool found_no_room(const DosStatus& s);
  // The file was cut at `length`: the room reserved beyond it is gone.
  void cut_at(int64_t length);
  // Gives back room reserved past what was written (at the close).
  void release_reserve(HostFiles& host, NativeHandle h);

 private:
  std::vector<uint8_t> bytes_;  // the bytes from start_ on
  int64_t start_ = 0;
  int64_t reserved_from_ = 0;  // the room reserved: [reserved_from_, reserved_end_)
  int64_t reserved_end_ = 0;
  bool reserved_any_ = false;  // room past the end may be left over at the close
  bool reserve_refused_ = false;
};

}  // namespace dvx
