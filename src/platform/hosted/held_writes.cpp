#include "held_writes.hpp"

#include <algorithm>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t write_hold = config::write_hold_bytes;
constexpr int64_t reserve_ahead = config::reserve_ahead_bytes;

}  // namespace

// A write is held back only where nothing can be seen of its failure at its
// own moment: it continues what is held, and its room on the disk is
// reserved, so it cannot fall short; nor does it reach past the size limit,
// which a write meets at once.
bool HeldWrites::may_hold(HostFiles& host, NativeHandle h, int64_t position, uint16_t count) {
  if (!bytes_.empty() && position != start_ + static_cast<int64_t>(bytes_.size())) {
    return false;
  }
  int64_t end = position + count;
  if (position >= reserved_from_ && end <= reserved_end_) return true;
  if (reserve_refused_) return false;
  int64_t limit = host.host_file_size_limit();
  if (end > limit) return false;
  int64_t room_end = std::min<int64_t>(position + reserve_ahead, limit);
  if (!host.host_reserve(h, position, room_end - position)) {
    // Too little room left, or a file that takes no reservation: from here
    // on every block goes out by itself.
    reserve_refused_ = true;
    return false;
  }
  reserved_any_ = true;
  reserved_from_ = position;
  reserved_end_ = room_end;
  return true;
}

bool HeldWrites::full_for(uint16_t count) const {
  return bytes_.size() + count > write_hold;
}

void HeldWrites::hold(int64_t position, const uint8_t* bytes, uint16_t count) {
  if (bytes_.empty()) start_ = position;
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

// Held bytes have reserved room, so their write does not fall short; should
// it fail all the same, the failure is the present call's and the bytes are
// dropped: a device that fails, or a disk that is full after all (the
// file's size limit lowered under the run), which a write call reports by
// storing nothing and any other call as no room on the disk.
DosStatus HeldWrites::write_out(HostFiles& host, NativeHandle h) {
  if (bytes_.empty()) return DosStatus::success();
  std::vector<uint8_t> held;
  held.swap(bytes_);
  size_t written = 0;
  while (written < held.size()) {
    size_t n = 0;
    HostFiles::NativeError e = host.host_write_at(h, held.data() + written, held.size() - written,
                                                  start_ + static_cast<int64_t>(written), n);
    written += n;
    if (e != 0) {
      return HostFiles::fail(host.means_disk_full(e) ? no_room_for_held_bytes
                                                     : host.failure_for(e));
    }
    if (n == 0) return HostFiles::fail(refused_position);
  }
  held.clear();
  held.swap(bytes_);  // keeps the buffer for the next bytes
  return DosStatus::success();
}

bool HeldWrites::found_no_room(const DosStatus& s) {
  return !s.critical && s.error == no_room_for_held_bytes.error;
}

void HeldWrites::cut_at(int64_t length) {
  reserved_end_ = std::min(reserved_end_, length);
  reserved_from_ = std::min(reserved_from_, reserved_end_);
}

void HeldWrites::release_reserve(HostFiles& host, NativeHandle h) {
  if (!reserved_any_) return;
  // Cutting a file at its own length frees the room reserved past its end.
  int64_t length = 0;
  if (host.host_length(h, length) == 0) (void)host.host_set_length(h, length);
}

}  // namespace dvx
