// What every implementation of the Dos seam must do, written once and run
// against each of them: the in-memory DOS of the core's tests, the hosted
// layer on an in-memory system, the POSIX layer and the Win32 layer (under
// Wine) on a real directory. A new platform's work is to pass it. Each
// scenario gives the problems it found, none when the platform keeps the
// contract; like run_checks.hpp it needs no test framework, so that a
// platform's own test program (GoogleTest or not) runs the same scenarios.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rt/dos.hpp"

namespace dvx::test {

// Where a scenario runs: a platform's Dos, fresh for the scenario, and a
// directory it opens files in, empty at the start.
class ContractPlace {
 public:
  virtual ~ContractPlace() = default;
  virtual Dos& dos() = 0;
  // Puts a file there by the platform's own means, as another program
  // would; `name` as the tool hands it to DOS (USERS.DVX).
  virtual void put_file(const char* name, const std::string& bytes) = 0;
  // The file's bytes as they are there now, or "(missing)".
  virtual std::string file_bytes(const char* name) = 0;
};

using Problems = std::vector<std::string>;

struct ContractScenario {
  const char* name;
  void (*run)(ContractPlace& place, Problems& problems);
};

namespace contract {

inline void expect(bool ok, const std::string& what, Problems& problems) {
  if (!ok) problems.push_back(what);
}

inline std::string status_text(const DosStatus& s) {
  if (s.ok()) return "success";
  if (s.critical) return "critical error " + std::to_string(s.critical_error.code);
  return "DOS error " + std::to_string(s.error) + ", extended " + std::to_string(s.extended);
}

// 200,000 bytes that differ from their neighbours at every distance a read
// could slip by: more than any read-ahead or window holds in one piece.
inline std::string long_pattern() {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Where reads begin: records in order, then reads that begin inside one
// piece of what was read ahead and end beyond it, then out of order and
// past the end.
inline std::vector<int32_t> read_starts(int32_t length) {
  std::vector<int32_t> starts;
  for (int32_t p = 0; p < length + 704; p += 512) starts.push_back(p);
  for (int32_t p = 0; p < length + 704; p += 500) starts.push_back(p);
  for (int32_t p : {65536 - 100, 131072 - 1, 512, length - 100, 0, 65536, length + 50000, 1000}) {
    starts.push_back(p);
  }
  return starts;
}

// What a read of 512 bytes at `start` must give of `bytes`.
inline std::string expected_at(const std::string& bytes, int32_t start) {
  const size_t from = static_cast<size_t>(start);
  return from >= bytes.size() ? std::string() : bytes.substr(from, 512);
}

inline std::string text_of(const uint8_t* bytes, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

// Keeps the report short where a platform goes wrong at every read.
inline void expect_read(bool ok, const char* how, int32_t start, int& wrong, Problems& problems) {
  if (ok || wrong++ >= 5) return;
  problems.push_back(std::string(how) + " of 512 at " + std::to_string(start) +
                     " did not give the file's bytes");
}

// Seek and read, read_at, and fetch (where the platform gives a view) all
// give the bytes of the file at every position, and nothing past its end;
// a write through the same handle is seen by the next read.
inline void reads_at_offsets_and_past_the_end(ContractPlace& place, Problems& problems) {
  const std::string bytes = long_pattern();
  const int32_t length = static_cast<int32_t>(bytes.size());
  place.put_file("USERS.DVX", bytes);
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus opened = dos.open("USERS.DVX", Access::read_write, handle);
  expect(opened.ok(), "open of USERS.DVX: " + status_text(opened), problems);
  if (!opened.ok()) return;
  int wrong = 0;
  for (int32_t start : read_starts(length)) {
    const std::string expected = expected_at(bytes, start);
    uint8_t buffer[512];
    int32_t at = -1;
    uint16_t done = 0;
    bool ok = dos.seek(handle, SeekFrom::start, start, at).ok() && at == start &&
              dos.read(handle, buffer, 512, done).ok() && text_of(buffer, done) == expected;
    int32_t here = -1;
    ok = ok && dos.seek(handle, SeekFrom::current, 0, here).ok() && here == start + done;
    expect_read(ok, "seek and read", start, wrong, problems);
  }
  for (int32_t start : read_starts(length)) {
    const std::string expected = expected_at(bytes, start);
    uint8_t buffer[512];
    uint16_t done = 0;
    bool ok =
        dos.read_at(handle, start, buffer, 512, done).ok() && text_of(buffer, done) == expected;
    expect_read(ok, "read_at", start, wrong, problems);
  }
  // A view holds the bytes asked for, or those up to the end, and may hold
  // more, which are the file's too; a platform that holds none gives none,
  // and its reads go by read_at, held to the file above.
  for (int32_t start : read_starts(length)) {
    const std::string expected = expected_at(bytes, start);
    FileView view;
    bool ok = dos.fetch(handle, start, 512, view).ok();
    if (ok && view.bytes != nullptr) {
      const size_t held = static_cast<size_t>(view.length);
      ok = held >= expected.size() && static_cast<int64_t>(start) + view.length <= length &&
           text_of(view.bytes, held) == bytes.substr(static_cast<size_t>(start), held);
      dos.unfetch(handle, view);
    } else {
      ok = ok && view.length == 0;
    }
    expect_read(ok, "fetch", start, wrong, problems);
  }
  int32_t at = 0;
  uint16_t done = 0;
  bool ok = dos.seek(handle, SeekFrom::start, 1024, at).ok() &&
            dos.write(handle, reinterpret_cast<const uint8_t*>("NEW"), 3, done).ok() && done == 3;
  uint8_t buffer[3] = {};
  ok = ok && dos.read_at(handle, 1024, buffer, 3, done).ok() && text_of(buffer, done) == "NEW";
  expect(ok, "a write at 1024 was not seen by the next read there", problems);
  DosStatus closed = dos.close(handle);
  expect(closed.ok(), "close: " + status_text(closed), problems);
}

// Reads one after another go on where the last one ended, with fewer
// bytes at the end of the file and none after it.
inline void reads_in_order_to_the_end(ContractPlace& place, Problems& problems) {
  const std::string bytes = long_pattern().substr(0, 1300);
  place.put_file("INIT.DVX", bytes);
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus opened = dos.open("INIT.DVX", Access::read_only, handle);
  expect(opened.ok(), "open of INIT.DVX: " + status_text(opened), problems);
  if (!opened.ok()) return;
  std::string read;
  std::vector<uint16_t> counts;
  for (int i = 0; i < 4; ++i) {
    uint8_t buffer[512];
    uint16_t done = 0;
    DosStatus s = dos.read(handle, buffer, 512, done);
    expect(s.ok(), "read " + std::to_string(i + 1) + ": " + status_text(s), problems);
    counts.push_back(done);
    read += text_of(buffer, done);
  }
  expect(counts == std::vector<uint16_t>{512, 512, 276, 0},
         "reads of 512 did not give 512, 512, 276 and 0 bytes", problems);
  expect(read == bytes, "reads in order did not give the file's bytes", problems);
  int32_t end = -1;
  expect(dos.seek(handle, SeekFrom::end, 0, end).ok() && end == 1300,
         "a seek to the end did not give the length, 1300", problems);
  expect(dos.close(handle).ok(), "close failed", problems);
}

// A write of no bytes cuts the file at the position (function 40h).
inline void a_write_of_nothing_cuts_the_file(ContractPlace& place, Problems& problems) {
  place.put_file("DVXKU.IMP", "0123456789");
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus opened = dos.open("DVXKU.IMP", Access::write_only, handle);
  expect(opened.ok(), "open of DVXKU.IMP: " + status_text(opened), problems);
  if (!opened.ok()) return;
  int32_t at = 0;
  uint16_t done = 0;
  expect(dos.seek(handle, SeekFrom::start, 4, at).ok() && at == 4, "seek to 4", problems);
  DosStatus cut = dos.write(handle, nullptr, 0, done);
  expect(cut.ok() && done == 0, "write of nothing: " + status_text(cut), problems);
  expect(dos.seek(handle, SeekFrom::end, 0, at).ok() && at == 4,
         "the end after the cut is not 4: " + std::to_string(at), problems);
  expect(dos.close(handle).ok(), "close failed", problems);
  expect(place.file_bytes("DVXKU.IMP") == "0123",
         "the file after the cut: " + place.file_bytes("DVXKU.IMP"), problems);
}

// Blocks put together in the room a platform lends for a file's next bytes
// are written as blocks from anywhere are, and what was put past a block
// is still there when the next room starts right after it. A platform that
// lends none has the writer's own bytes written.
inline void blocks_put_in_the_lent_room_are_written(ContractPlace& place, Problems& problems) {
  place.put_file("DVXKU.IMP", "");
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus opened = dos.open("DVXKU.IMP", Access::write_only, handle);
  expect(opened.ok(), "open of DVXKU.IMP: " + status_text(opened), problems);
  if (!opened.ok()) return;
  const std::string bytes = long_pattern() + long_pattern();  // more than any platform holds
  const size_t blocks = bytes.size() / 512;
  std::string own;
  uint8_t* room = dos.write_room(handle, 1024);
  int lost_past = 0;
  for (size_t k = 0; k < blocks; ++k) {
    const std::string block = bytes.substr(k * 512, 512);
    const std::string past = k + 1 < blocks ? bytes.substr(k * 512 + 512, 100) : std::string();
    own = block;
    uint8_t* const from = room != nullptr ? room : reinterpret_cast<uint8_t*>(own.data());
    if (room != nullptr) {
      std::copy(block.begin(), block.end(), room);
      std::copy(past.begin(), past.end(), room + 512);
    }
    uint16_t done = 0;
    DosStatus s = dos.write(handle, from, 512, done);
    if (!s.ok() || done != 512) {
      problems.push_back("write of block " + std::to_string(k) + ": " + status_text(s));
      break;
    }
    uint8_t* const next = dos.write_room(handle, 1024);
    if (room != nullptr && next == room + 512 && text_of(next, past.size()) != past) ++lost_past;
    room = next;
  }
  expect(lost_past == 0, std::to_string(lost_past) + " rooms lost what was put past a block",
         problems);
  expect(dos.close(handle).ok(), "close failed", problems);
  expect(place.file_bytes("DVXKU.IMP") == bytes.substr(0, blocks * 512),
         "the file does not hold the blocks written", problems);
}

// A create makes a new, empty file open for reading and writing, and
// nothing else: a file that is there is refused as "file exists", its
// status saying so as its extended error too, and left byte for byte.
inline void create_makes_only_a_new_file(ContractPlace& place, Problems& problems) {
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus made = dos.create("USERS.DVX", handle);
  expect(made.ok(), "create of a new file: " + status_text(made), problems);
  if (made.ok()) {
    uint16_t done = 0;
    int32_t end = -1;
    expect(dos.write(handle, reinterpret_cast<const uint8_t*>("abc"), 3, done).ok() && done == 3,
           "a write to the new file", problems);
    expect(dos.seek(handle, SeekFrom::end, 0, end).ok() && end == 3,
           "the new file's length after 3 bytes", problems);
    expect(dos.close(handle).ok(), "close of the new file", problems);
    expect(place.file_bytes("USERS.DVX") == "abc", "the new file holds what was written", problems);
  }
  place.put_file("INIT.DVX", "BOXADDRESS Q1BOX\r\n");
  DosStatus again = dos.create("INIT.DVX", handle);
  expect(again.error == dos_error::file_exists && !again.critical &&
             again.extended == dos_error::file_exists,
         "create of a file that is there: " + status_text(again), problems);
  expect(place.file_bytes("INIT.DVX") == "BOXADDRESS Q1BOX\r\n",
         "a create cut a file that was there", problems);
}

// A failing call says why in its status: the error and the extended error
// with it, whatever was asked before.
inline void a_failure_carries_its_extended_error(ContractPlace& place, Problems& problems) {
  Dos& dos = place.dos();
  uint16_t handle = 0;
  DosStatus missing = dos.open("INIT.DVX", Access::read_only, handle);
  expect(missing.error == dos_error::file_not_found && !missing.critical &&
             missing.extended == dos_error::file_not_found,
         "open of a missing file: " + status_text(missing), problems);
  uint16_t done = 0;
  uint8_t buffer[8];
  DosStatus bad = dos.read(200, buffer, sizeof buffer, done);
  expect(bad.error == dos_error::invalid_handle && bad.extended == dos_error::invalid_handle &&
             done == 0,
         "read of a handle never opened: " + status_text(bad), problems);
  DosStatus closed = dos.close(200);
  expect(closed.error == dos_error::invalid_handle,
         "close of a handle never opened: " + status_text(closed), problems);
}

}  // namespace contract

inline const std::vector<ContractScenario>& dos_contract() {
  static const std::vector<ContractScenario> scenarios = {
      {"ReadsAtOffsetsAndPastTheEnd", contract::reads_at_offsets_and_past_the_end},
      {"ReadsInOrderToTheEnd", contract::reads_in_order_to_the_end},
      {"AWriteOfNothingCutsTheFile", contract::a_write_of_nothing_cuts_the_file},
      {"BlocksPutInTheLentRoomAreWritten", contract::blocks_put_in_the_lent_room_are_written},
      {"CreateMakesOnlyANewFile", contract::create_makes_only_a_new_file},
      {"AFailureCarriesItsExtendedError", contract::a_failure_carries_its_extended_error},
  };
  return scenarios;
}

}  // namespace dvx::test
