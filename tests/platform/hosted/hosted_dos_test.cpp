// The shared layer of the hosted platforms on an in-memory system: each
// write made when it is asked for, a full disk that leaves whole blocks,
// files opened before kept from being written, and the read buffer.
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
  int64_t disk_room = INT64_MAX;  // how long the file may grow (or its size limit)
  bool tells_room = false;        // host_room_left says what is left, else 0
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
    int64_t end = disk_room;
    done = 0;
    if (offset >= end) return no_room;
    done = std::min<size_t>(count, static_cast<size_t>(end - offset));
    size_t at = static_cast<size_t>(offset);
    if (file.size() < at + done) file.resize(at + done);
    std::memcpy(file.data() + at, buffer, done);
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
  int64_t host_room_left(NativeHandle, int64_t position) override {
    calls.push_back("room");
    return tells_room ? std::max<int64_t>(disk_room - position, 0) : 0;
  }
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

TEST(Writes, WithoutRoomToldEachBlockGoesOutWhenItIsWritten) {
  MemorySystem dos;
  uint16_t handle = dos.open_file();
  for (int k = 0; k < 20; ++k) {
    uint16_t done = 0;
    ASSERT_TRUE(dos.write(handle, block(k).data(), 512, done).ok());
    EXPECT_EQ(done, 512);
    EXPECT_EQ(count_of(dos.calls, "write"), static_cast<size_t>(k + 1));
  }
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(dos.file, blocks(20));
}

// A full disk or a file-size limit, at a block's border or inside one: the
// block that does not fit stores nothing, and the file keeps exactly the
// whole blocks before it, whatever part of the block the system took.
TEST(Writes, TheBlockThatDoesNotFitLeavesTheWholeBlocksBeforeIt) {
  for (int64_t room : {int64_t{10 * 512}, int64_t{10 * 512 + 256}, int64_t{10 * 512 + 1}}) {
    SCOPED_TRACE(room);
    MemorySystem dos;
    dos.disk_room = room;
    uint16_t handle = dos.open_file();
    std::vector<uint16_t> stored = write_blocks(dos, handle, 12);
    std::vector<uint16_t> expected(10, 512);
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(dos.file, blocks(10));
    ASSERT_TRUE(dos.close(handle).ok());
    EXPECT_EQ(dos.file, blocks(10));
  }
}

TEST(Writes, WithRoomToldTheBlocksGoOutTogether) {
  MemorySystem dos;
  dos.tells_room = true;
  uint16_t handle = dos.open_file();
  const int n = 256 * 1024 / 512 + 3;  // a full buffer and some
  std::vector<uint16_t> stored = write_blocks(dos, handle, n);
  EXPECT_EQ(stored, std::vector<uint16_t>(static_cast<size_t>(n), 512));
  EXPECT_EQ(count_of(dos.calls, "write"), 1u) << "the full buffer";
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_EQ(count_of(dos.calls, "write"), 2u) << "the rest, by the close";
  EXPECT_EQ(dos.file, blocks(n));
}

// Blocks are held only within half the room that is left, so the last ones
// go out one by one and the block that does not fit is met at its own write.
TEST(Writes, WithRoomToldTheBlockThatDoesNotFitIsMetAtItsWrite) {
  for (int64_t room : {int64_t{100 * 512}, int64_t{100 * 512 + 300}}) {
    SCOPED_TRACE(room);
    MemorySystem dos;
    dos.tells_room = true;
    dos.disk_room = room;
    uint16_t handle = dos.open_file();
    std::vector<uint16_t> stored = write_blocks(dos, handle, 102);
    std::vector<uint16_t> expected(100, 512);
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(stored, expected);
    ASSERT_TRUE(dos.close(handle).ok());
    EXPECT_EQ(dos.file, blocks(100));
  }
}

// The room taken under the run after the blocks were held (another program
// filled the disk, a size limit lowered): at the close, which has no bytes
// of its own to store fewer of, the close says the disk had no room (the
// runtime's 61); in a later write, that write stores nothing. The file keeps
// the whole blocks that fitted either way.
TEST(Writes, HeldBlocksThatFindNoRoomAreAFullDisk) {
  {
    MemorySystem dos;
    dos.tells_room = true;
    uint16_t handle = dos.open_file();
    write_blocks(dos, handle, 3);
    ASSERT_EQ(count_of(dos.calls, "write"), 0u);
    dos.disk_room = 1000;
    DosStatus closed = dos.close(handle);
    EXPECT_FALSE(closed.ok()) << "a close that lost bytes is no success";
    EXPECT_EQ(closed.error, dos_error::insufficient_disk_space);
    EXPECT_FALSE(closed.critical);
    EXPECT_EQ(dos.file, blocks(1));
    EXPECT_EQ(dos.calls.back(), "close") << "the handle is closed all the same";
  }
  {
    MemorySystem dos;
    dos.tells_room = true;
    uint16_t handle = dos.open_file();
    const int held = 256 * 1024 / 512;  // a full buffer
    write_blocks(dos, handle, held - 1);
    dos.disk_room = 100 * 512 + 10;
    uint16_t done = 99;
    ASSERT_TRUE(dos.write(handle, block(held - 1).data(), 512, done).ok());
    ASSERT_EQ(done, 512) << "the buffer's last block";
    DosStatus s = dos.write(handle, block(held).data(), 512, done);
    EXPECT_TRUE(s.ok()) << "a full disk is a short write, not a failure";
    EXPECT_EQ(done, 0);
    EXPECT_EQ(dos.file, blocks(100));
  }
}

// Blocks put together in the room the layer lends are held where they lie
// (the next room starts right after them) and go out as written blocks do:
// all together with room to spare, and near a full disk one by one, the
// block that does not fit storing nothing.
TEST(Writes, BlocksPutInTheLentRoomGoOutAsWrittenOnes) {
  for (int64_t room : {int64_t{INT64_MAX}, int64_t{600 * 512 + 300}}) {
    SCOPED_TRACE(room);
    MemorySystem dos;
    dos.tells_room = true;
    dos.disk_room = room;
    uint16_t handle = dos.open_file();
    const int n = 602;  // more than a buffer holds
    std::vector<uint16_t> stored;
    int held_in_place = 0;
    uint8_t* expected_room = nullptr;
    for (int k = 0; k < n; ++k) {
      // None where the buffer has no 1024 bytes left: the block is written
      // from the writer's own bytes then.
      std::vector<uint8_t> own = block(k);
      uint8_t* lent = dos.write_room(handle, 1024);
      held_in_place += lent != nullptr && lent == expected_room ? 1 : 0;
      if (lent != nullptr) std::memcpy(lent, own.data(), 512);
      uint16_t done = 0;
      ASSERT_TRUE(dos.write(handle, lent != nullptr ? lent : own.data(), 512, done).ok());
      stored.push_back(done);
      expected_room = lent != nullptr ? lent + 512 : nullptr;
    }
    ASSERT_TRUE(dos.close(handle).ok());
    const int fit = room == INT64_MAX ? n : 600;
    std::vector<uint16_t> expected(static_cast<size_t>(fit), 512);
    expected.resize(static_cast<size_t>(n), 0);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(dos.file, blocks(fit));
    EXPECT_GT(held_in_place, n / 2) << "most blocks are held where they were put";
  }
}

TEST(Writes, ReadsAndLengthsSeeWhatWasWritten) {
  MemorySystem dos;
  uint16_t handle = dos.open_file();
  write_blocks(dos, handle, 3);
  int32_t at = 0;
  ASSERT_TRUE(dos.seek(handle, SeekFrom::end, 0, at).ok());
  EXPECT_EQ(at, 3 * 512);
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, 600, at).ok());
  uint8_t buffer[10];
  uint16_t done = 0;
  ASSERT_TRUE(dos.read(handle, buffer, 10, done).ok());
  ASSERT_EQ(done, 10);
  EXPECT_EQ(std::memcmp(buffer, block(1).data() + 88, 10), 0);
  write_blocks(dos, handle, 1);  // block 0 again, at 610
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, 610, at).ok());
  ASSERT_TRUE(dos.read(handle, buffer, 10, done).ok());
  EXPECT_EQ(std::memcmp(buffer, block(0).data(), 10), 0) << "the read buffer is read anew";
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, 100, at).ok());
  ASSERT_TRUE(dos.write(handle, nullptr, 0, done).ok());
  std::vector<uint8_t> expected = blocks(1);
  expected.resize(100);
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
// The read buffer

TEST(ReadBuffer, RecordsComeFromOneReadWithoutACopy) {
  MemorySystem dos;
  dos.file = blocks(4);
  uint16_t handle = dos.open_file();
  FileView view;
  ASSERT_TRUE(dos.fetch(handle, 512, 512, view).ok());
  EXPECT_EQ(view.length, 3 * 512);
  EXPECT_EQ(std::memcmp(view.bytes, block(1).data(), 512), 0);
  EXPECT_EQ(count_of(dos.calls, "read"), 1u);
  uint8_t buffer[512];
  uint16_t done = 0;
  ASSERT_TRUE(dos.read_at(handle, 1024, buffer, 512, done).ok());
  EXPECT_EQ(done, 512);
  EXPECT_EQ(std::memcmp(buffer, block(2).data(), 512), 0) << "a copy from the same buffer";
  EXPECT_EQ(count_of(dos.calls, "read"), 1u);
  ASSERT_TRUE(dos.close(handle).ok());
}

// A read that the disk fails part way: the bytes before the failure serve
// the records that lie wholly in them; the first record that reaches into
// what cannot be read gets the failure, never a short record (which the run
// would take for a file cut short).
TEST(ReadBuffer, AReadThatFailsPartWayServesWhatCameBeforeIt) {
  MemorySystem dos;
  dos.file = blocks(400);
  dos.unreadable_from = 512 * 100 + 200;
  uint16_t handle = dos.open_file();
  FileView view;
  ASSERT_TRUE(dos.fetch(handle, 512 * 80, 512, view).ok());
  EXPECT_EQ(view.length, 512 * 20 + 200) << "what the read gave before the failure";
  ASSERT_TRUE(dos.fetch(handle, 512 * 99, 512, view).ok());
  ASSERT_GE(view.length, 512);
  EXPECT_EQ(std::memcmp(view.bytes, block(99).data(), 512), 0);
  DosStatus s = dos.fetch(handle, 512 * 100, 512, view);
  EXPECT_FALSE(s.ok()) << "the record that reaches into the bad part";
  EXPECT_EQ(view.bytes, nullptr);
  uint8_t buffer[512];
  uint16_t done = 7;
  EXPECT_FALSE(dos.read_at(handle, 512 * 100, buffer, 512, done).ok());
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(dos.close(handle).ok());
}

}  // namespace
}  // namespace dvx
