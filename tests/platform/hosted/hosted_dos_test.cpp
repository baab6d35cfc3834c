// The shared layer of the hosted platforms on an in-memory system: writes
// held back only where their room is reserved and the size limit is not
// reached, everything written by the close, reads and lengths that see what
// is held, and the read-ahead through a mapped window of the file.
#include "platform/hosted/hosted_dos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rt/errors.hpp"

namespace dvx {
namespace {

constexpr HostedDos::NativeError no_room = 28;  // what the system calls a full disk

// One file, handle 1, held in memory; every call the layer makes of the
// system is written down.
class MemorySystem final : public HostedDos {
 public:
  std::vector<uint8_t> file;
  bool grants_room = true;
  int64_t size_limit = INT64_MAX;
  int64_t disk_room = INT64_MAX;  // how long the file may grow
  bool maps = false;
  WindowFault fault = WindowFault::none;  // what the mapped window met
  // As a disk that cannot read the bytes from there on: a read gives those
  // before them, then fails.
  int64_t unreadable_from = INT64_MAX;

  std::vector<std::string> calls;
  std::vector<int64_t> write_offsets;

  uint16_t open_file() { return add_file(1, false); }
  // A file opened by name: `native` stands for its system handle, `id` for
  // what tells it apart (0: none, a device).
  DosStatus open_named(NativeHandle native, uint64_t id, bool denies_write, uint16_t& handle) {
    identities[native] = id;
    return add_opened_file(native, false, denies_write, handle);
  }
  std::map<NativeHandle, uint64_t> identities;
  std::map<std::string, uint64_t> named;  // files by name, not opened

  uint16_t device_info(uint16_t) override { return 0; }
  bool break_checking() override { return false; }
  void set_break_checking(bool) override {}
  DosStatus create(const char*, uint16_t&) override { return DosStatus::failure(5); }
  DosStatus open(const char*, Access, uint16_t&) override { return DosStatus::failure(5); }
  void wait_for_key() override {}
  [[noreturn]] void end_process(uint8_t) override { throw 0; }

 protected:
  NativeError host_read_at(NativeHandle, uint8_t* buffer, size_t count, int64_t offset,
                           size_t& done) override {
    calls.push_back("read");
    int64_t end = std::min<int64_t>(static_cast<int64_t>(file.size()), unreadable_from);
    done = offset >= end ? 0 : std::min(count, static_cast<size_t>(end - offset));
    if (done != 0) std::memcpy(buffer, file.data() + offset, done);
    return offset + static_cast<int64_t>(count) > unreadable_from ? 5 : 0;
  }
  // As a system does it: a write that reaches past the size limit or the
  // room on the disk stores what fits, and one that begins there stores
  // nothing and fails.
  NativeError host_write_at(NativeHandle, const uint8_t* buffer, size_t count, int64_t offset,
                            size_t& done) override {
    calls.push_back("write " + std::to_string(count));
    write_offsets.push_back(offset);
    int64_t end = std::min(size_limit, disk_room);
    done = 0;
    if (offset >= end) return no_room;
    done = std::min<size_t>(count, static_cast<size_t>(end - offset));
    if (file.size() < offset + done) file.resize(offset + done);
    std::memcpy(file.data() + offset, buffer, done);
    return 0;
  }
  NativeError host_set_length(NativeHandle, int64_t length) override {
    calls.push_back("set_length " + std::to_string(length));
    file.resize(static_cast<size_t>(length));
    return 0;
  }
  NativeError host_length(NativeHandle, int64_t& length) override {
    length = static_cast<int64_t>(file.size());
    return 0;
  }
  NativeError host_close(NativeHandle h) override {
    calls.push_back(h == 1 ? "close" : "close " + std::to_string(h));
    return 0;
  }
  bool host_identity_of(const char* name, FileIdentity& id) override {
    auto it = named.find(name);
    if (it == named.end()) return false;
    id.volume = 7;
    id.index = it->second;
    return true;
  }
  bool host_identity(NativeHandle h, FileIdentity& id) override {
    auto it = identities.find(h);
    if (it == identities.end() || it->second == 0) return false;
    id.volume = 7;
    id.index = it->second;
    return true;
  }
  bool host_write_console(const uint8_t*, size_t) override { return true; }
  DosFailure failure_for(NativeError) override { return {5, 5, false, {}}; }
  bool means_disk_full(NativeError e) override { return e == no_room; }
  bool host_reserve(NativeHandle, int64_t offset, int64_t length) override {
    calls.push_back("reserve " + std::to_string(offset) + " " + std::to_string(length));
    return grants_room && offset + length <= disk_room;
  }
  int64_t host_file_size_limit() override { return size_limit; }
  bool host_can_map(NativeHandle) override { return maps; }
  const uint8_t* host_map(NativeHandle, int64_t offset, size_t length) override {
    calls.push_back("map " + std::to_string(offset) + " " + std::to_string(length));
    return file.data() + offset;
  }
  WindowFault host_window_fault(const uint8_t*) override { return fault; }
  void host_unmap(const uint8_t*, size_t) override { calls.push_back("unmap"); }
};

std::vector<uint8_t> block(int k) {
  std::vector<uint8_t> b(512);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(k * 7 + i);
  return b;
}

// Writes blocks 0 .. n - 1; gives what each write said it stored.
std::vector<uint16_t> write_blocks(MemorySystem& dos, uint16_t handle, int n) {
  std::vector<uint16_t> stored;
  for (int k = 0; k < n; ++k) {
    uint16_t done = 0;
    EXPECT_TRUE(dos.write(handle, block(k).data(), 512, done).ok());
    stored.push_back(done);
  }
  return stored;
}

std::vector<uint8_t> blocks(int n) {
  std::vector<uint8_t> all;
  for (int k = 0; k < n; ++k) {
    std::vector<uint8_t> b = block(k);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

size_t count_of(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST(HeldWrites, WithRoomReservedTheBlocksGoOutTogetherByTheClose) {
  MemorySystem dos;
  uint16_t handle = dos.open_file();
  EXPECT_EQ(write_blocks(dos, handle, 100), std::vector<uint16_t>(100, 512));
  EXPECT_EQ(count_of(dos.calls, "write"), 0u) << "held while their room is reserved";
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(dos.file, blocks(100));
  EXPECT_EQ(count_of(dos.calls, "write"), 1u);
  // the room reserved past the end is given back at the close
  EXPECT_EQ(dos.calls.back(), "close");
  EXPECT_EQ(dos.calls[dos.calls.size() - 2], "set_length 51200");
}

TEST(HeldWrites, AFullHoldGoesOutAndTheRestIsHeldAgain) {
  MemorySystem dos;
  uint16_t handle = dos.open_file();
  const int n = 3 * 1024;  // 1.5 MiB: more than one hold and one reservation
  write_blocks(dos, handle, n);
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(dos.file, blocks(n));
  EXPECT_GE(count_of(dos.calls, "write"), 6u);
  EXPECT_LE(count_of(dos.calls, "write"), 8u);
  EXPECT_EQ(count_of(dos.calls, "reserve"), 2u);
}

TEST(HeldWrites, WithoutRoomEveryBlockGoesOutWhenItIsWritten) {
  MemorySystem dos;
  dos.grants_room = false;
  uint16_t handle = dos.open_file();
  for (int k = 0; k < 20; ++k) {
    uint16_t done = 0;
    ASSERT_TRUE(dos.write(handle, block(k).data(), 512, done).ok());
    EXPECT_EQ(count_of(dos.calls, "write"), static_cast<size_t>(k + 1));
  }
  EXPECT_EQ(count_of(dos.calls, "reserve"), 1u) << "a refusal is taken as the answer";
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(dos.file, blocks(20));
}

TEST(HeldWrites, TheBlockThatDoesNotFitFallsShortAtItsOwnWrite) {
  // The disk has room for 10.5 blocks, and a reservation of that much is
  // refused: the eleventh block stores half, the twelfth nothing.
  MemorySystem dos;
  dos.disk_room = 10 * 512 + 256;
  uint16_t handle = dos.open_file();
  std::vector<uint16_t> stored = write_blocks(dos, handle, 12);
  std::vector<uint16_t> expected(10, 512);
  expected.push_back(256);
  expected.push_back(0);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(dos.file.size(), 10u * 512 + 256);
}

TEST(HeldWrites, TheBlockThatReachesTheSizeLimitIsNotHeld) {
  for (int64_t limit : {int64_t{1000}, int64_t{1024}, int64_t{5 * 512 + 1}}) {
    SCOPED_TRACE(limit);
    MemorySystem dos;
    dos.size_limit = limit;
    uint16_t handle = dos.open_file();
    const int fit = static_cast<int>(limit / 512);
    std::vector<uint16_t> stored = write_blocks(dos, handle, fit);
    EXPECT_EQ(stored, std::vector<uint16_t>(static_cast<size_t>(fit), 512));
    EXPECT_EQ(count_of(dos.calls, "write"), 0u) << "blocks below the limit are held";
    uint16_t done = 99;
    ASSERT_TRUE(dos.write(handle, block(fit).data(), 512, done).ok());
    EXPECT_EQ(done, limit % 512) << "the block meets the limit at its own write";
    EXPECT_EQ(dos.file.size(), static_cast<size_t>(limit));
    std::vector<uint8_t> expected = blocks(fit + 1);
    expected.resize(static_cast<size_t>(limit));
    EXPECT_EQ(dos.file, expected) << "what was held went out first, in order";
  }
}

// The size limit lowered under the run (prlimit on the process) after the
// blocks were held: their write-out finds no room. At the close, with no
// write left to store fewer bytes, the close says so (the runtime's 61),
// never success; in a later write, that write stores nothing, as a full
// disk does. What fitted is in the file either way.
TEST(HeldWrites, HeldBytesThatFindNoRoomAtTheirWriteOutAreAFullDisk) {
  {
    MemorySystem dos;
    uint16_t handle = dos.open_file();
    write_blocks(dos, handle, 3);
    ASSERT_EQ(count_of(dos.calls, "write"), 0u);
    dos.size_limit = 1000;
    DosStatus closed = dos.close(handle);
    EXPECT_FALSE(closed.ok()) << "a close that lost bytes is no success";
    EXPECT_EQ(closed.error, dos_error::insufficient_disk_space);
    EXPECT_FALSE(closed.critical);
    EXPECT_EQ(closed.extended, dos_error::insufficient_disk_space);
    std::vector<uint8_t> fitted = blocks(3);
    fitted.resize(1000);
    EXPECT_EQ(dos.file, fitted);
    EXPECT_EQ(dos.calls.back(), "close") << "the handle is closed all the same";
  }
  {
    MemorySystem dos;
    uint16_t handle = dos.open_file();
    const int held = static_cast<int>(256 * 1024 / 512);  // a full hold
    write_blocks(dos, handle, held);
    ASSERT_EQ(count_of(dos.calls, "write"), 0u);
    dos.size_limit = 100 * 512;
    uint16_t done = 99;
    DosStatus s = dos.write(handle, block(held).data(), 512, done);
    EXPECT_TRUE(s.ok()) << "a full disk is a short write, not a failure";
    EXPECT_EQ(done, 0);
    EXPECT_EQ(dos.file, blocks(100));
  }
}

TEST(HeldWrites, LengthReadAndCutSeeWhatIsHeld) {
  MemorySystem dos;
  uint16_t handle = dos.open_file();
  write_blocks(dos, handle, 3);
  int32_t at = 0;
  ASSERT_TRUE(dos.seek(handle, SeekFrom::end, 0, at).ok());
  EXPECT_EQ(at, 3 * 512);
  write_blocks(dos, handle, 1);
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, 600, at).ok());
  uint8_t buffer[10];
  uint16_t done = 0;
  ASSERT_TRUE(dos.read(handle, buffer, 10, done).ok());
  ASSERT_EQ(done, 10);
  EXPECT_EQ(std::memcmp(buffer, block(1).data() + 88, 10), 0);
  write_blocks(dos, handle, 1);  // block 0 again, at 610
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, 100, at).ok());
  ASSERT_TRUE(dos.write(handle, nullptr, 0, done).ok());
  std::vector<uint8_t> expected = blocks(1);
  expected.resize(100);
  EXPECT_EQ(dos.file, expected) << "the cut comes after what was held";
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(dos.file, expected);
}

// ---------------------------------------------------------------------------
// Files opened by name: dvxku.imp that is users.dvx or init.dvx

TEST(OpenedFiles, AFileOpenedBeforeIsRefusedToADenyWriteOpen) {
  MemorySystem dos;
  uint16_t init = 0, users = 0, import = 0;
  ASSERT_TRUE(dos.open_named(11, 100, false, init).ok());  // init.dvx, read and closed
  ASSERT_TRUE(dos.close(init).ok());
  ASSERT_TRUE(dos.open_named(12, 200, false, users).ok());  // users.dvx, still open
  // dvxku.imp through a link to either: refused as held by another program,
  // and its handle closed again, before anything is written
  for (uint64_t same : {uint64_t{100}, uint64_t{200}}) {
    SCOPED_TRACE(same);
    dos.calls.clear();
    DosStatus s = dos.open_named(13, same, true, import);
    EXPECT_EQ(s.error, dos_error::access_denied);
    EXPECT_FALSE(s.critical);
    EXPECT_EQ(s.extended, dos_error::sharing_violation);
    EXPECT_EQ(dos.calls, std::vector<std::string>{"close 13"});
  }
  // a file of its own is taken; so is a device, which any number of names share
  ASSERT_TRUE(dos.open_named(14, 300, true, import).ok());
  ASSERT_TRUE(dos.close(import).ok());
  ASSERT_TRUE(dos.open_named(15, 0, false, init).ok());
  ASSERT_TRUE(dos.open_named(16, 0, true, import).ok());
  // opens that keep no one out are not refused either
  ASSERT_TRUE(dos.open_named(17, 200, false, import).ok());
  // a file kept unwritten, though never opened (init.dvx when the address is
  // given), and one that is not there
  dos.named["INIT.DVX"] = 400;
  dos.keep_unwritten("INIT.DVX");
  dos.keep_unwritten("GONE.DVX");
  DosStatus refused = dos.open_named(18, 400, true, import);
  EXPECT_EQ(refused.error, dos_error::access_denied);
  EXPECT_EQ(refused.extended, dos_error::sharing_violation);
}

// ---------------------------------------------------------------------------
// The read-ahead through mapped windows

// Whether `bytes` lie in the file itself, as a mapped window shows them.
bool in_window(const MemorySystem& dos, const uint8_t* bytes) {
  return bytes >= dos.file.data() && bytes < dos.file.data() + dos.file.size();
}

TEST(MappedReadAhead, RecordsComeFromTheWindowWithoutACopyButTheLastBlock) {
  MemorySystem dos;
  dos.maps = true;
  dos.file = blocks(600);
  dos.file.resize(dos.file.size() - 100);  // 307,100 bytes, the last record only partly there
  const int32_t mapped_end = 307100 - 65536;
  uint16_t handle = dos.open_file();
  FileView view;
  ASSERT_TRUE(dos.fetch(handle, 512 * 3, 512, view).ok());
  EXPECT_EQ(view.bytes, dos.file.data() + 512 * 3) << "where the window holds it";
  EXPECT_EQ(view.length, mapped_end - 512 * 3)
      << "the window ends before the last read-ahead block";
  EXPECT_EQ(count_of(dos.calls, "map 0 " + std::to_string(mapped_end)), 1u);
  dos.unfetch(handle, view);
  // the last block of the file is copied, partial record and all
  ASSERT_TRUE(dos.fetch(handle, 512 * 599, 512, view).ok());
  EXPECT_EQ(view.length, 412);
  EXPECT_FALSE(in_window(dos, view.bytes));
  EXPECT_EQ(std::memcmp(view.bytes, block(599).data(), 412), 0);
  EXPECT_EQ(count_of(dos.calls, "read"), 1u);
  dos.unfetch(handle, view);
  ASSERT_TRUE(dos.fetch(handle, 512 * 600, 512, view).ok());
  EXPECT_EQ(view.bytes, nullptr) << "nothing held past the end";
  EXPECT_EQ(view.length, 0);
  // a file that grew is read to its new end
  dos.file = blocks(1000);
  ASSERT_TRUE(dos.fetch(handle, 512 * 700, 512, view).ok());
  EXPECT_GE(view.length, 512);
  EXPECT_TRUE(in_window(dos, view.bytes));
  EXPECT_EQ(std::memcmp(view.bytes, block(700).data(), 512), 0);
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(count_of(dos.calls, "unmap"), count_of(dos.calls, "map"));
}

// A run through the file, as the runtime makes it: a record within what the
// last view held needs no call. Every window is followed by one more call,
// which is where a fault in it is reported: the file's last block, and the
// last block of the length the run was told (a file that grew is read only
// that far), come by a copy.
TEST(MappedReadAhead, EveryWindowIsFollowedByACall) {
  for (int grown : {0, 3000}) {
    SCOPED_TRACE(grown);
    MemorySystem dos;
    dos.maps = true;
    dos.file = blocks(20000);  // 10 MB: three windows
    uint16_t handle = dos.open_file();
    int32_t length = 0;
    ASSERT_TRUE(dos.seek(handle, SeekFrom::end, 0, length).ok());
    if (grown != 0) dos.file = blocks(20000 + grown);
    FileView view;
    int32_t view_start = 0;
    bool last_call_mapped = true;
    int calls = 0, mapped_calls = 0;
    for (int32_t at = 0; at < length; at += 512) {
      if (at >= view_start && at + 512 <= view_start + view.length) continue;
      if (view.bytes != nullptr) dos.unfetch(handle, view);
      ASSERT_TRUE(dos.fetch(handle, at, 512, view).ok());
      ASSERT_GE(view.length, 512);
      ASSERT_EQ(std::memcmp(view.bytes, block(at / 512).data(), 512), 0);
      view_start = at;
      last_call_mapped = in_window(dos, view.bytes);
      ++calls;
      mapped_calls += last_call_mapped ? 1 : 0;
    }
    EXPECT_GE(mapped_calls, 3);
    EXPECT_FALSE(last_call_mapped) << "the last records came from a window: no call after it";
    EXPECT_LE(calls, mapped_calls + 2);
    ASSERT_TRUE(dos.close(handle).ok());
  }
}

// A window that faulted since the last call: the next call on the file
// reports it, never the zeros read there as records, whether the view was
// given back first (as the runtime does) or not. A cut reads as the end of
// the file from then on (the run's 62 at the record it lacks), even if the
// file is long again by then; a page the disk could not read is the
// device's failure (57).
TEST(MappedReadAhead, AFaultInAWindowIsReportedByTheNextCall) {
  for (WindowFault fault : {WindowFault::cut, WindowFault::read_error}) {
    for (bool given_back : {true, false}) {
      SCOPED_TRACE(static_cast<int>(fault));
      SCOPED_TRACE(given_back);
      MemorySystem dos;
      dos.maps = true;
      dos.file = blocks(1000);
      uint16_t handle = dos.open_file();
      FileView view;
      ASSERT_TRUE(dos.fetch(handle, 0, 512, view).ok());
      ASSERT_TRUE(in_window(dos, view.bytes));
      const int32_t held = view.length;
      dos.fault = fault;
      if (given_back) dos.unfetch(handle, view);
      for (int32_t at : {held, int32_t{512}, int32_t{512 * 999}}) {
        SCOPED_TRACE(at);
        DosStatus s = dos.fetch(handle, at, 512, view);
        if (fault == WindowFault::cut) {
          EXPECT_TRUE(s.ok());
          EXPECT_EQ(view.bytes, nullptr) << "read as the end of the file";
          uint8_t buffer[512];
          uint16_t done = 7;
          EXPECT_TRUE(dos.read_at(handle, at, buffer, 512, done).ok());
          EXPECT_EQ(done, 0) << "read as the end of the file";
        } else {
          EXPECT_TRUE(s.critical);
          EXPECT_EQ(critical_error_number(s.critical_error, DosVersion{5, 0}),
                    error::device_io_error);
          break;  // the run ends there
        }
      }
      EXPECT_EQ(count_of(dos.calls, "unmap"), 1u) << "the faulted window is given up";
      ASSERT_TRUE(dos.close(handle).ok());
    }
  }
}

// A read that the disk fails part way: the bytes before the failure serve
// the records that lie wholly in them; the first record that reaches into
// what cannot be read gets the failure, never a short record (which the run
// would take for a file cut short).
TEST(ReadAhead, AReadThatFailsPartWayServesWhatCameBeforeIt) {
  MemorySystem dos;
  dos.file = blocks(400);
  dos.unreadable_from = 512 * 100 + 200;
  uint16_t handle = dos.open_file();
  FileView view;
  ASSERT_TRUE(dos.fetch(handle, 512 * 80, 512, view).ok());
  EXPECT_EQ(view.length, 512 * 20 + 200) << "what the read gave before the failure";
  dos.unfetch(handle, view);
  ASSERT_TRUE(dos.fetch(handle, 512 * 99, 512, view).ok());
  ASSERT_GE(view.length, 512);
  EXPECT_EQ(std::memcmp(view.bytes, block(99).data(), 512), 0);
  dos.unfetch(handle, view);
  DosStatus s = dos.fetch(handle, 512 * 100, 512, view);
  EXPECT_FALSE(s.ok()) << "the record that reaches into the bad part";
  EXPECT_EQ(view.bytes, nullptr);
  uint8_t buffer[512];
  uint16_t done = 7;
  EXPECT_FALSE(dos.read_at(handle, 512 * 100, buffer, 512, done).ok());
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(dos.close(handle).ok());
}

TEST(MappedReadAhead, AFileThatIsNotMappedIsCopied) {
  MemorySystem dos;
  dos.file = blocks(4);
  uint16_t handle = dos.open_file();
  FileView view;
  ASSERT_TRUE(dos.fetch(handle, 512, 512, view).ok());
  EXPECT_EQ(view.length, 3 * 512);
  EXPECT_EQ(std::memcmp(view.bytes, block(1).data(), 512), 0);
  EXPECT_EQ(count_of(dos.calls, "read"), 1u);
  EXPECT_EQ(count_of(dos.calls, "map"), 0u);
  dos.unfetch(handle, view);
  uint8_t buffer[512];
  uint16_t done = 0;
  ASSERT_TRUE(dos.read_at(handle, 1024, buffer, 512, done).ok());
  EXPECT_EQ(done, 512);
  EXPECT_EQ(std::memcmp(buffer, block(2).data(), 512), 0) << "a copy from the same read-ahead";
  EXPECT_EQ(count_of(dos.calls, "read"), 1u);
  ASSERT_TRUE(dos.close(handle).ok());
}

}  // namespace
}  // namespace dvx
