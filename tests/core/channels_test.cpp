// Channels: opening by the open table, the console device, buffered output
// with its truncation, file length, bound fields and record reads, DOS calls
// refused on an open channel, and what a failing write or close leaves
// behind.
#include "rt/channels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/runtime.hpp"
#include "rt/services.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

// ---------------------------------------------------------------------------
// Opening a disk file

struct Fault {
  Call kind;
  // Counted from 1 among the calls of that kind, so {Call::open, 2, 2, 0} lets the first open
  // through and answers the second, the one after a create, with error 2.
  int nth;
  uint8_t error;
  // Matters beside error 5 on DOS 3 and later: the tables below expect 70 for 0x20 (sharing) and
  // 0x21 (lock), 67 for 0x52 at a create, and 75 for 0x05. Under dos2 an open refused with 0x20
  // gives 75, since the code is not asked for.
  uint8_t extended;
};

// One row of the open table: the state of the disk, the calls made to fail, and what must come of
// opening F.DVX in that mode. The last member has a default, so that rows written without it
// describe a platform that first tries random files for both reading and writing.
struct OpenCase {
  const char* what;
  ChannelMode mode;
  DosVersion version;
  bool exists;
  bool read_only;
  std::vector<Fault> faults;
  int status;
  // The file services. A good run ends with the channel's close; a failed
  // open has nothing to close at the end, its number stayed free.
  Calls calls;
  // A platform that opens random files for reading alone (the hosted ones).
  bool random_read_only = false;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the bytes of the struct instead of the case's words.
std::ostream& operator<<(std::ostream& os, const OpenCase& c) {
  return os << c.what;
}

class OpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, GivesTheErrorOrTheChannel) {
  const OpenCase& c = GetParam();
  FakeDos dos;
  dos.reported_version = c.version;
  if (c.exists) dos.add_file("F.DVX", "data", c.read_only);
  dos.random_read_only = c.random_read_only;
  for (const Fault& f : c.faults) dos.fail_call(f.kind, f.nth, f.error, f.extended);
  // Only the random mode gets a record length. The body does nothing after the open: a channel
  // that opened is closed by the end of the run, which is where the last close 5 of the good cases
  // comes from, and for output the write 5 0 that cuts the file.
  RunResult r = run_services(
      dos, [&] { open("f.dvx", 1, c.mode, c.mode == random ? 512 : no_record_length); });
  EXPECT_EQ(r.status, c.status);
  // The whole list is compared, so an open tried once too often, or a handle left without its
  // close, fails the case even when the status is right.
  EXPECT_EQ(file_calls(dos), c.calls);
}

// A missing file, judged by mode.
INSTANTIATE_TEST_SUITE_P(
    Missing, OpenTable,
    ::testing::Values(OpenCase{"input", input, dos3, false, false, {}, 53, {"open F.DVX 0"}},
                      // held elsewhere: the access rule's 70, as at an open
                      OpenCase{"output, the create refused by a sharing violation",
                               output,
                               dos3,
                               false,
                               false,
                               {{Call::create, 1, 5, 0x20}},
                               70,
                               {"open F.DVX 1", "create F.DVX"}},
                      OpenCase{"output is created",
                               output,
                               dos3,
                               false,
                               false,
                               {},
                               0,
                               {"open F.DVX 1", "create F.DVX", "close 5", "open F.DVX 1",
                                "write 5 0", "close 5"}},
                      OpenCase{
                          "random is created",
                          random,
                          dos3,
                          false,
                          false,
                          {},
                          0,
                          {"open F.DVX 2", "create F.DVX", "close 5", "open F.DVX 2", "close 5"}}));

// The digit after the name is the access asked for: 0 reading, 1 writing, 2 both. DOS answers 3
// for a missing path, 4 for too many open files and 5 for a refusal. The same 4 becomes 53, 67 or
// 75 by mode, while 3 is 76 in all three.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenTable,
    ::testing::Values(
        OpenCase{
            "path input", input, dos3, true, false, {{Call::open, 1, 3, 0}}, 76, {"open F.DVX 0"}},
        OpenCase{"path output",
                 output,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 3, 0}},
                 76,
                 {"open F.DVX 1"}},
        OpenCase{"path random",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 3, 0}},
                 76,
                 {"open F.DVX 2"}},
        OpenCase{"too many input",
                 input,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 4, 0}},
                 53,
                 {"open F.DVX 0"}},
        OpenCase{"too many output",
                 output,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 4, 0}},
                 67,
                 {"open F.DVX 1"}},
        OpenCase{"too many random",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 4, 0}},
                 75,
                 {"open F.DVX 2"}},
        OpenCase{"denied input, sharing",
                 input,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x20}},
                 70,
                 {"open F.DVX 0"}},
        OpenCase{"denied output, lock",
                 output,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x21}},
                 70,
                 {"open F.DVX 1"}},
        OpenCase{"denied output, other",
                 output,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x05}},
                 75,
                 {"open F.DVX 1"}},
        OpenCase{"denied before DOS 3 never asks",
                 input,
                 dos2,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x20}},
                 75,
                 {"open F.DVX 0"}},
        OpenCase{"read-only output", output, dos3, true, true, {}, 75, {"open F.DVX 1"}}));

// Where the platform opens random files for reading alone: one open, never
// one for writing, and a missing file still created empty first.
INSTANTIATE_TEST_SUITE_P(RandomReadOnly, OpenTable,
                         ::testing::Values(OpenCase{"opens for reading alone",
                                                    random,
                                                    dos3,
                                                    true,
                                                    false,
                                                    {},
                                                    0,
                                                    {"open F.DVX 0", "close 5"},
                                                    true},
                                           OpenCase{
                                               "a missing file is created, then opened for reading",
                                               random,
                                               dos3,
                                               false,
                                               false,
                                               {},
                                               0,
                                               {"open F.DVX 0", "create F.DVX", "close 5",
                                                "open F.DVX 0", "close 5"},
                                               true},
                                           OpenCase{"denied, sharing",
                                                    random,
                                                    dos3,
                                                    true,
                                                    false,
                                                    {{Call::open, 1, 5, 0x20}},
                                                    70,
                                                    {"open F.DVX 0"},
                                                    true}));

// A random file refused with error 5 is tried again with less access: both, then writing, then
// reading. The first open that works ends the search, as for the read-only file, which gets
// through at the third. An answer other than 5 stops the retries at once, so a missing path at the
// second open leaves no third in the list.
INSTANTIATE_TEST_SUITE_P(
    RandomRetries, OpenTable,
    ::testing::Values(
        OpenCase{"read-only file opens read-only",
                 random,
                 dos3,
                 true,
                 true,
                 {},
                 0,
                 {"open F.DVX 2", "open F.DVX 1", "open F.DVX 0", "close 5"}},
        OpenCase{"write-only is enough",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0}},
                 0,
                 {"open F.DVX 2", "open F.DVX 1", "close 5"}},
        OpenCase{"all three denied, sharing",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x20}, {Call::open, 2, 5, 0x20}, {Call::open, 3, 5, 0x20}},
                 70,
                 {"open F.DVX 2", "open F.DVX 1", "open F.DVX 0"}},
        OpenCase{"all three denied before DOS 3",
                 random,
                 dos2,
                 true,
                 false,
                 {{Call::open, 1, 5, 0x20}, {Call::open, 2, 5, 0x20}, {Call::open, 3, 5, 0x20}},
                 75,
                 {"open F.DVX 2", "open F.DVX 1", "open F.DVX 0"}},
        // each retry is judged by the table afresh
        OpenCase{"retry meets a missing path",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0}, {Call::open, 2, 3, 0}},
                 76,
                 {"open F.DVX 2", "open F.DVX 1"}},
        OpenCase{"retry meets too many files",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 5, 0}, {Call::open, 2, 4, 0}},
                 75,
                 {"open F.DVX 2", "open F.DVX 1"}}));

// A file that is missing for output or random takes three steps: create it, close that handle,
// open it again with the mode's own access. The cases break the create and the reopen in turn. A
// code can mean something else here than at the first open: error 3 is 76 there, but 67 for output
// at the create or the reopen. A refused reopen of a random file still goes through the retries,
// so a 5 at the second open is followed by one for writing alone.
INSTANTIATE_TEST_SUITE_P(
    Create, OpenTable,
    ::testing::Values(
        OpenCase{"create denied, directory full",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 5, 0x52}},
                 67,
                 {"open F.DVX 1", "create F.DVX"}},
        OpenCase{"create denied random, directory full",
                 random,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 5, 0x52}},
                 67,
                 {"open F.DVX 2", "create F.DVX"}},
        OpenCase{"create denied, other",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 5, 0x05}},
                 75,
                 {"open F.DVX 1", "create F.DVX"}},
        OpenCase{"create denied before DOS 3",
                 random,
                 dos2,
                 false,
                 false,
                 {{Call::create, 1, 5, 0x05}},
                 67,
                 {"open F.DVX 2", "create F.DVX"}},
        OpenCase{"create not found",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 2, 0}},
                 53,
                 {"open F.DVX 1", "create F.DVX"}},
        OpenCase{"create other, output",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 3, 0}},
                 67,
                 {"open F.DVX 1", "create F.DVX"}},
        OpenCase{"create other, random",
                 random,
                 dos3,
                 false,
                 false,
                 {{Call::create, 1, 4, 0}},
                 75,
                 {"open F.DVX 2", "create F.DVX"}},
        OpenCase{"reopen not found",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::open, 2, 2, 0}},
                 53,
                 {"open F.DVX 1", "create F.DVX", "close 5", "open F.DVX 1"}},
        // after a create even a missing path is "any other"
        OpenCase{"reopen other, output",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::open, 2, 3, 0}},
                 67,
                 {"open F.DVX 1", "create F.DVX", "close 5", "open F.DVX 1"}},
        OpenCase{"reopen other, random",
                 random,
                 dos3,
                 false,
                 false,
                 {{Call::open, 2, 4, 0}},
                 75,
                 {"open F.DVX 2", "create F.DVX", "close 5", "open F.DVX 2"}},
        OpenCase{"reopen denied, output",
                 output,
                 dos3,
                 false,
                 false,
                 {{Call::open, 2, 5, 0x20}},
                 70,
                 {"open F.DVX 1", "create F.DVX", "close 5", "open F.DVX 1"}},
        // the file appears between the open and the create (another
        // program makes it): the create leaves it as it is, and what is
        // there is opened as after a create
        OpenCase{"create finds the file, output",
                 output,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 2, 0}},
                 0,
                 {"open F.DVX 1", "create F.DVX", "open F.DVX 1", "write 5 0", "close 5"}},
        OpenCase{"create finds the file, random",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 2, 0}},
                 0,
                 {"open F.DVX 2", "create F.DVX", "open F.DVX 2", "close 5"}},
        OpenCase{"create finds the file, and it is gone again",
                 random,
                 dos3,
                 true,
                 false,
                 {{Call::open, 1, 2, 0}, {Call::open, 2, 2, 0}},
                 53,
                 {"open F.DVX 2", "create F.DVX", "open F.DVX 2"}},
        // DOS 2 has only 3Ch, which makes the file anew
        OpenCase{"create on DOS 2 makes it anew",
                 random,
                 dos2,
                 true,
                 false,
                 {{Call::open, 1, 2, 0}},
                 0,
                 {"open F.DVX 2", "create F.DVX", "close 5", "open F.DVX 2", "close 5"}},
        OpenCase{"reopen denied, random retries",
                 random,
                 dos3,
                 false,
                 false,
                 {{Call::open, 2, 5, 0}},
                 0,
                 {"open F.DVX 2", "create F.DVX", "close 5", "open F.DVX 2", "open F.DVX 1",
                  "close 5"}}));

TEST(Open, AFileCreatedBeforeAFailureStaysEmpty) {
  FakeDos dos;
  // Error 4 at the second open: the create has worked and its handle is closed, and only the
  // reopen fails. That makes 67 for output and leaves a new file of no bytes behind, which the run
  // does not delete.
  dos.fail_call(Call::open, 2, 4);
  EXPECT_EQ(run_services(dos, [] { open("dvxku.imp", 2, output); }).status, 67);
  ASSERT_TRUE(dos.has_file("DVXKU.IMP"));
  EXPECT_TRUE(dos.file_bytes("DVXKU.IMP").empty());
  EXPECT_EQ(dos.open_handles(), 0u);
}

// A file that another program makes while the run opens it (the mailbox
// writes users.dvx, a second run makes dvxku.imp) is never cut by the
// run's create: users.dvx is read as it is, and a dvxku.imp that the other
// run holds is refused with 70, as when it was there before.
TEST(Open, AFileThatAppearsAtTheCreateIsNeverCut) {
  const std::string records = pattern(3 * 512);
  {
    FakeDos dos;
    // The first open finds no USERS.DVX; the file is there by the time the create is called, which
    // is the gap the test is about.
    dos.appears_at_create("USERS.DVX", records);
    int32_t length = -1;
    RunResult r = run_services(dos, [&] {
      open("users.dvx", 1, random, 512);
      length = channel_length(1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(length, 3 * 512);
    EXPECT_EQ(dos.file_text("USERS.DVX"), records);
    // One create was tried and found the file there. Without this check the test would also pass
    // if the first open had found it and no create had been made.
    EXPECT_EQ(dos.calls("create").size(), 1u);
  }
  {
    FakeDos dos;
    dos.redirect(false, true);
    dos.appears_at_create("DVXKU.IMP", "the other run's lines\r\n");
    // The other run holds the file it has just made, so the open that follows the create is
    // refused. A status of 70 and the untouched text show that the refusal comes before any cut.
    dos.hold_for_writing("DVXKU.IMP");
    RunResult r = run_services(dos, [] { open("dvxku.imp", 2, output); });
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.console, report("Zugriff nicht gestattet"));
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), "the other run's lines\r\n");
    EXPECT_EQ(dos.open_handles(), 0u);
  }
}

TEST(Open, ACriticalErrorTakesItsOwnNumber) {
  FakeDos dos;
  CriticalError not_ready;
  not_ready.code = critical_code::not_ready;
  dos.critical_on_call(Call::open, 1, not_ready);
  EXPECT_EQ(run_services(dos, [] { open("users.dvx", 1, random, 512); }).status, 71);
  // One open alone: a critical error ends the attempt, where a plain refusal with error 5 would go
  // on to open the random file with 1 and then 0.
  EXPECT_EQ(file_calls(dos), Calls{"open USERS.DVX 2"});
}

// ---------------------------------------------------------------------------
// The console device

struct ConsoleNameCase {
  const char* name;
  bool console;
};

std::ostream& operator<<(std::ostream& os, const ConsoleNameCase& c) {
  return os << c.name;
}

class ConsoleName : public ::testing::TestWithParam<ConsoleNameCase> {};

TEST_P(ConsoleName, IsTheConsoleOrADiskFile) {
  const ConsoleNameCase& c = GetParam();
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open(c.name, 3, output);
    put(3, "hi");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, c.console ? "hi" : "");
  if (c.console) {
    EXPECT_EQ(file_calls(dos), Calls{});
  } else {
    EXPECT_EQ(dos.calls("create ").size(), 1u);
  }
}

// Its name in any case and with anything after the colon; nothing else.
INSTANTIATE_TEST_SUITE_P(
    Names, ConsoleName,
    ::testing::Values(ConsoleNameCase{"cons:", true}, ConsoleNameCase{"CONS:", true},
                      ConsoleNameCase{"CoNs:", true}, ConsoleNameCase{"cons:anything", true},
                      ConsoleNameCase{"CONS:X.DVX", true}, ConsoleNameCase{"cons", false},
                      ConsoleNameCase{"con:", false}, ConsoleNameCase{"xcons:", false},
                      ConsoleNameCase{"cons.txt", false}));

TEST(Console, EveryByteButFFGoesOutAtOnce) {
  FakeDos dos;
  const std::string all = every_byte();
  RunResult r = run_services(dos, [&] {
    open("cons:", 3, output);
    put(3, "a");
    // unbuffered: the byte is out before anything else happens
    EXPECT_EQ(dos.console_text(), "a");
    put(3, all);
  });
  EXPECT_EQ(r.status, 0);
  // every_byte() ends with 0xFF, so its first 255 bytes are all that may come out; the one dropped
  // byte stops nothing that went before it.
  EXPECT_EQ(r.console, "a" + all.substr(0, 255));
  EXPECT_EQ(r.console.find('\xff'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Sequential output

struct ReplaceCase {
  size_t bytes;
  Calls calls;
};

std::ostream& operator<<(std::ostream& os, const ReplaceCase& c) {
  return os << c.bytes << " bytes";
}

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

// The old file is cut by the first write, whatever follows; whole blocks go
// out as they fill, the rest at the close, and no empty write after a last
// full block.
TEST_P(Replace, TheOldFileIsCutThenWrittenInWholeBlocks) {
  const ReplaceCase& c = GetParam();
  FakeDos dos;
  // Longer than any of the new texts, 1024 bytes at most, and made of a different pattern: if the
  // cut were left out, old bytes would remain after the new ones.
  dos.add_file("DVXKU.IMP", pattern(10000, 7));
  const std::string data = pattern(c.bytes);
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    put(2, data);
    close(2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), data);
  EXPECT_EQ(file_calls(dos), c.calls);
}

// Each list has a write 5 0 right after the open, DOS's way to cut a file at its present position,
// here the start. For 512 bytes the block fills but goes out only at the close; for 1024 the first
// goes out when byte 513 arrives and the second at the close, with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Replace,
    ::testing::Values(ReplaceCase{0, {"open DVXKU.IMP 1", "write 5 0", "close 5"}},
                      ReplaceCase{3, {"open DVXKU.IMP 1", "write 5 0", "write 5 3", "close 5"}},
                      ReplaceCase{512, {"open DVXKU.IMP 1", "write 5 0", "write 5 512", "close 5"}},
                      ReplaceCase{1024,
                                  {"open DVXKU.IMP 1", "write 5 0", "write 5 512", "write 5 512",
                                   "close 5"}}));

TEST(Output, OpeningAloneChangesNothing) {
  FakeDos dos;
  dos.add_file("DVXKU.IMP", "old");
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    // Looked at inside the run on purpose: the cut waits for the first write or for the close, and
    // the run's own end closes the channel, after which the old text is gone.
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), "old");
  });
  EXPECT_EQ(r.status, 0);
}

TEST(Output, WritesWholeBlocksAndTheRestAtTheClose) {
  FakeDos dos;
  dos.add_file("DVXKU.IMP", pattern(10000, 7));
  const std::string data = pattern(1000);
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    // The three pieces meet the block's edge from both sides: 512 bytes fill it and nothing goes
    // out, one more sends the cut and the block, and the last 487 join that one byte to make the
    // 488 written by the close.
    put(2, data.substr(0, 512));
    EXPECT_TRUE(dos.calls("write").empty()) << "a full buffer waits for the next byte";
    put(2, data.substr(512, 1));
    EXPECT_EQ(dos.calls("write"), (Calls{"write 5 0", "write 5 512"}));
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), data.substr(0, 512)) << "cut, then the first block";
    put(2, data.substr(513));
    close(2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.calls("write"), (Calls{"write 5 0", "write 5 512", "write 5 488"}));
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), data);
}

// A line put together in the block's room goes out as if it had been
// written: the full block waits for the next byte, as any other.
TEST(Output, RoomInTheBlockTakesALineWhereItGoesOut) {
  FakeDos dos;
  const std::string data = pattern(600);
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    open("cons:", 3, output);
    EXPECT_EQ(channel_room(channel_of(3), 1), nullptr) << "the console holds nothing";
    // 500 of the block's 512 bytes are taken, so 12 are left: room for 13 is refused, room for 12
    // is given, and once those are put the block is full and has no room for even one.
    put(2, data.substr(0, 500));
    Channel& c = channel_of(2);
    EXPECT_EQ(channel_room(c, 13), nullptr) << "past the block";
    uint8_t* room = channel_room(c, 12);
    ASSERT_NE(room, nullptr);
    std::copy(data.begin() + 500, data.begin() + 512, room);
    channel_bytes_put(c, 12);
    EXPECT_EQ(channel_room(c, 1), nullptr) << "a full block";
    EXPECT_TRUE(dos.calls("write").empty());
    put(2, data.substr(512));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.calls("write"), (Calls{"write 5 0", "write 5 512", "write 5 88"}));
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), data);
}

// Lines put together in place, as the user scan puts its import lines:
// where the platform lends room for the file's next bytes, a line may go on
// past the block and the block is written from there, and where it lends
// none for a block, the line's rest goes into the channel's own. Either way
// DOS sees the same 512-byte writes and the file the same bytes, a full
// disk included.
struct LentRoomCase {
  const char* name;
  size_t lent;  // 0: no room lent
  // What happens when the lent bytes are used up: true means that the platform lends no more,
  // false that it lends again. The rows used_up_and_none and used_up_and_lent_again differ in this
  // alone.
  bool none_when_out;
  int short_write;  // the n-th write of bytes stores 100 of them; 0: none
};

std::ostream& operator<<(std::ostream& os, const LentRoomCase& c) {
  return os << c.name;
}

class LentRoom : public ::testing::TestWithParam<LentRoomCase> {};

TEST_P(LentRoom, LinesPutInPlaceGoOutInWholeBlocks) {
  const LentRoomCase& c = GetParam();
  FakeDos dos;
  if (c.lent != 0) dos.lend_write_room(c.lent, c.none_when_out);
  if (c.short_write != 0) dos.short_write(c.short_write, 100);
  std::vector<std::string> lines;
  std::string data;
  for (int i = 0; i < 100; ++i) {
    // Each line is 30 bytes, the three-digit number keeping them all alike, so the 100 lines make
    // 3000. Since 30 does not divide 512, lines cross the blocks' edges: 17 of them end at 510,
    // and the eighteenth has two bytes in the first block and 28 in the next.
    lines.push_back("setuser Q1A" + std::to_string(100 + i) + " forward Q1BOX\r\n");
    data += lines.back();
  }
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    Channel& imports = channel_of(2);
    for (const std::string& line : lines) {
      const auto length = static_cast<int32_t>(line.size());
      uint8_t* room = channel_room(imports, length);
      if (room == nullptr) {
        put(2, line);
        continue;
      }
      std::copy(line.begin(), line.end(), room);
      channel_bytes_put(imports, length);
    }
    close(2);
  });
  if (c.short_write == 0) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), data);
    // The expected list is worked out from the size: the cut, five blocks for 2560 of the 3000
    // bytes, then 440 at the close. It relies on a rest that is not 0, since a last block that is
    // full has no write after it.
    Calls writes{"write 5 0"};
    writes.insert(writes.end(), data.size() / 512, "write 5 512");
    writes.push_back("write 5 " + std::to_string(data.size() % 512));
    EXPECT_EQ(dos.calls("write"), writes);
  } else {
    EXPECT_EQ(r.status, 61);
    // The cut is not among the writes counted by short_write. With the third stored only in part,
    // two whole blocks and 100 bytes are in the file: 1124 in all.
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), data.substr(0, 512 * (c.short_write - 1) + 100));
  }
}

// The 3000 bytes take six writes, the rest included, so 65536 holds every line and 1536, three
// blocks, runs out halfway. The two full-disk rows fail at the third write, once from the
// channel's own block and once from lent room.
INSTANTIATE_TEST_SUITE_P(Platforms, LentRoom,
                         ::testing::Values(LentRoomCase{"none", 0, false, 0},
                                           LentRoomCase{"plenty", 65536, false, 0},
                                           LentRoomCase{"used_up_and_lent_again", 1536, false, 0},
                                           LentRoomCase{"used_up_and_none", 1536, true, 0},
                                           LentRoomCase{"none_and_full_disk", 0, false, 3},
                                           LentRoomCase{"lent_and_full_disk", 1536, true, 3}));

TEST(Output, EveryByteValueIsStoredAsIs) {
  FakeDos dos;
  const std::string all = every_byte();
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    put(2, all);
  });  // closed by the end of the run
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.file_text("OUT.TXT"), all);
}

// ---------------------------------------------------------------------------
// A short write: a full disk

TEST(ShortWrite, ReleasesTheChannelAndRaises61) {
  FakeDos dos;
  // Two blocks and 76 bytes more. The second block goes out when byte 1025 is put, so the failure
  // comes in the middle of the put to channel 2 and not at a close.
  const std::string data = pattern(1100);
  dos.short_write(2, 100);  // the second block finds room for 100 bytes
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    open("cons:", 3, output);
    open("other.txt", 4, output);
    put(4, "kept");
    put(2, data);
    ADD_FAILURE() << "the short write must end the run";
  });
  EXPECT_EQ(r.status, 61);
  EXPECT_NE(r.console.find("Diskette/Festplatte voll"), std::string::npos);
  // what DOS had stored stays; the bytes still in the buffer are gone
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), data.substr(0, 612));
  // the other channel is still closed properly at the end
  EXPECT_EQ(dos.file_text("OTHER.TXT"), "kept");
  EXPECT_EQ(dos.open_handles(), 0u);
  // DVXKU.IMP has handle 5, OTHER.TXT handle 6
  EXPECT_EQ(
      file_calls(dos),
      (Calls{"open DVXKU.IMP 1", "create DVXKU.IMP", "close 5", "open DVXKU.IMP 1",
             "open OTHER.TXT 1", "create OTHER.TXT", "close 6", "open OTHER.TXT 1", "write 5 0",
             "write 5 512", "write 5 512", "close 5", "write 6 0", "write 6 4", "close 6"}));
}

TEST(ShortWrite, AtTheCloseLosesOnlyTheRest) {
  FakeDos dos;
  // The first write that carries bytes, the six of the close; the empty one that cuts the file is
  // not counted, although it comes before it.
  dos.short_write(1, 2);
  RunResult r = run_services(dos, [] {
    open("dvxku.imp", 2, output);
    put(2, "abcdef");
    close(2);
  });
  EXPECT_EQ(r.status, 61);
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), "ab");
  // released once, not closed again at the end
  EXPECT_EQ(file_calls(dos), (Calls{"open DVXKU.IMP 1", "create DVXKU.IMP", "close 5",
                                    "open DVXKU.IMP 1", "write 5 0", "write 5 6", "close 5"}));
}

// ---------------------------------------------------------------------------
// Closing

TEST(Close, ANumberThatIsNotOpenIsSkipped) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    size_t before = dos.log.size();
    close(7);
    close(1);
    EXPECT_EQ(dos.log.size(), before);
    // A number never opened, an open one, and the same one again. By its second turn channel 2 is
    // closed already, so it is passed over like 7 and handle 5 is not given to DOS twice.
    const int16_t several[] = {7, 2, 2};
    close_channels(several, 3);
    EXPECT_EQ(dos.calls("close"), (Calls{"close 5", "close 5"}))
        << "the create's close and the channel's";
  });
  EXPECT_EQ(r.status, 0);
}

TEST(Close, TheEmptyListClosesEveryChannel) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("a.txt", 4, output);
    open("cons:", 3, output);
    open("b.txt", 1, output);
    put(4, "A");
    put(1, "B");
    close_all_channels();
    EXPECT_EQ(dos.open_handles(), 0u);
    EXPECT_EQ(dos.file_text("A.TXT"), "A");
    EXPECT_EQ(dos.file_text("B.TXT"), "B");
    // every number is free again
    open("a.txt", 4, input);
    open("cons:", 3, output);
  });
  EXPECT_EQ(r.status, 0);
}

TEST(Close, ARefusedCloseStillFreesTheChannel) {
  FakeDos dos;
  dos.reported_version = dos3;
  dos.add_file("IN.TXT", "x");
  RunResult r = run_services(dos, [&] {
    open("in.txt", 1, input);
    open("out.txt", 2, output);
    put(2, "data");
    // Creating out.txt has already used one close, of handle 6, so the count is taken from the log
    // and one added: the refusal falls on the next close, that of channel 1's handle 5.
    dos.fail_call(Call::close, static_cast<int>(dos.calls("close").size()) + 1, 5, 0x20);
    close_all_channels();
  });
  EXPECT_EQ(r.status, 70);
  // channel 1's close failed; channel 2 was still closed by the end
  EXPECT_EQ(dos.file_text("OUT.TXT"), "data");
  // The first is the create's, the second is refused, the third is channel 2's, made by the end of
  // the run after the error cut close_all_channels() short. Handle 5 is not tried again: its
  // channel is free although the close failed.
  EXPECT_EQ(dos.calls("close"), (Calls{"close 6", "close 5", "close 6"}));
}

TEST(Close, ACriticalErrorWhileClosingReleasesTheChannel) {
  FakeDos dos;
  CriticalError protect;
  protect.code = critical_code::write_protected;
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    open("other.txt", 4, output);
    put(2, "lost");
    put(4, "kept");
    dos.critical_on_call(Call::write, 1, protect);  // the cut at channel 2's close
    close(2);
  });
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(dos.calls("disk_reset").size(), 1u);
  EXPECT_TRUE(dos.file_bytes("DVXKU.IMP").empty());
  EXPECT_EQ(dos.file_text("OTHER.TXT"), "kept");
  EXPECT_EQ(dos.open_handles(), 0u);
  EXPECT_EQ(dos.calls("write 5"), Calls{"write 5 0"}) << "no second try at the end";
}

// ---------------------------------------------------------------------------
// File length

TEST(Length, FlushesFirstAndKeepsThePosition) {
  FakeDos dos;
  const std::string data = pattern(600);
  int32_t length = -1;
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    put(2, data);
    size_t before = dos.log.size();
    length = channel_length(2);
    // Of the 600 bytes 512 are out already and 88 wait in the buffer. They are written first, or
    // the length would come out as 512. The seeks then ask for the present place (origin 1) and
    // the end (origin 2), and go back to byte 600 from the start (origin 0).
    EXPECT_EQ(Calls(dos.log.begin() + static_cast<long>(before), dos.log.end()),
              (Calls{"write 5 88", "seek 5 1 0", "seek 5 2 0", "seek 5 0 600"}));
    put(2, "tail");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(length, 600);
  EXPECT_EQ(dos.file_text("OUT.TXT"), data + "tail");
}

TEST(Length, OfARandomFileAndOfAMissingOne) {
  FakeDos dos;
  dos.add_file("USERS.DVX", pattern(1536));
  int32_t length = -1;
  int32_t missing = -1;
  RunResult r = run_services(dos, [&] {
    open("users.dvx", 1, random, 512);
    // Leaves the file at byte 1024, the end of record 2 and neither the start nor the end of the
    // file, so the way back after the length is asked can be seen in the last seek.
    read_record(1, 2);
    size_t before = dos.log.size();
    length = channel_length(1);
    // back to where the record read left the file
    EXPECT_EQ(Calls(dos.log.begin() + static_cast<long>(before), dos.log.end()),
              (Calls{"seek 5 1 0", "seek 5 2 0", "seek 5 0 1024"}));
    open("new.dvx", 2, random, 512);
    missing = channel_length(2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(length, 1536);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(dos.has_file("NEW.DVX"));
}

TEST(Length, OfAFreshOutputChannelCutsTheOldFile) {
  FakeDos dos;
  dos.add_file("OUT.TXT", pattern(10000));
  int32_t length = -1;
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    // Nothing has been written, so the old 10000 bytes are still there when the length is asked.
    // The pending cut has to come first, as a flush would, to give 0.
    length = channel_length(2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(length, 0);
}

// ---------------------------------------------------------------------------
// Bound fields and records

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = pattern(512, 1) + pattern(512, 2) + pattern(512, 3);
    dos_.add_file("USERS.DVX", records_);
  }
  // Cuts the expected bytes out of the file's text: n counts records from 1, from counts bytes
  // from 0. record(3, 7, 15) takes 15 bytes from 2 * 512 + 7 = 1031.
  std::string record(int n, size_t from, size_t width) const {
    return records_.substr(static_cast<size_t>(n - 1) * 512 + from, width);
  }

  FakeDos dos_;
  std::string records_;
};

TEST_F(Records, FieldsShowTheRecordLastRead) {
  RecordField a, b, c;
  RunResult r = run_services(dos_, [&] {
    open("users.dvx", 1, random, 512);
    // Fields lie one after another in the order bound, each where the last one ends: a at 0, b at
    // 7, c at 22. Together they take 122 of the 512 bytes; the rest of the record has no field.
    const FieldBinding fields[] = {{7, &a}, {15, &b}, {100, &c}};
    bind_fields(1, fields, 3);
    EXPECT_EQ(str(field_text(a)), std::string(7, '\0')) << "zero bytes before the first read";
    EXPECT_EQ(str(field_text(c)), std::string(100, '\0'));
    read_record(1, 3);
    EXPECT_EQ(str(field_text(a)), record(3, 0, 7));
    EXPECT_EQ(str(field_text(b)), record(3, 7, 15));
    EXPECT_EQ(str(field_text(c)), record(3, 22, 100));
    Text copy = field_text(b);  // a copy is a value of its own
    read_record(1, 1);
    EXPECT_EQ(str(field_text(b)), record(1, 7, 15));
    EXPECT_EQ(str(copy), record(3, 7, 15));
    EXPECT_EQ(str(left_part(field_text(b), 6)), record(1, 7, 6));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos_.calls("seek"), (Calls{"seek 5 0 1024", "seek 5 0 0"}));
  EXPECT_EQ(dos_.calls("read"), (Calls{"read 5 512", "read 5 512"}));
  EXPECT_TRUE(dos_.calls("write").empty()) << "reading never writes";
}

TEST_F(Records, BeyondTheEndAllZeroAndAPartialRecordZeroFilled) {
  // Put there again with seven bytes more, 1543 in all, so record 4 exists only in part.
  dos_.add_file("USERS.DVX", records_ + "partial");
  RecordField a, tail;
  RunResult r = run_services(dos_, [&] {
    open("users.dvx", 1, random, 512);
    const FieldBinding fields[] = {{7, &a}, {505, &tail}};
    bind_fields(1, fields, 2);
    read_record(1, 3);
    read_record(1, 4);  // 7 bytes, the rest must not keep record 3
    EXPECT_EQ(str(field_text(a)), "partial");
    EXPECT_EQ(str(field_text(tail)), std::string(505, '\0'));
    read_record(1, 1);
    // Record 9 would start at byte 4096, well past the end. Record 1 is read before it, so the
    // zeros must come from this read and not from a buffer that was empty anyway.
    read_record(1, 9);
    EXPECT_EQ(str(field_text(a)), std::string(7, '\0'));
    EXPECT_EQ(str(field_text(tail)), std::string(505, '\0'));
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(Records, ANumberBelowOneRaises5WithoutAskingDos) {
  // 0 and -1 are the nearest wrong numbers; the last is the smallest int32_t, for which even
  // record - 1 would overflow. It is written as a subtraction because 2147483648 does not fit a
  // 32-bit int, and the list needs one type.
  for (int32_t record : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(record);
    FakeDos dos;
    dos.add_file("USERS.DVX", records_);
    RunResult r = run_services(dos, [&] {
      open("users.dvx", 1, random, 512);
      read_record(1, record);
    });
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(dos.calls("seek").empty());
    EXPECT_TRUE(dos.calls("read").empty());
  }
}

TEST_F(Records, CloseEmptiesTheFields) {
  RecordField a, b;
  RunResult r = run_services(dos_, [&] {
    open("users.dvx", 1, random, 512);
    const FieldBinding fields[] = {{7, &a}, {15, &b}};
    bind_fields(1, fields, 2);
    read_record(1, 2);
    close(1);
    EXPECT_TRUE(field_text(a).text().empty());
    EXPECT_TRUE(field_text(b).text().empty());
    // the channel number serves again: the old fields still show nothing,
    // the fields bound anew show its fresh zero bytes
    open("users.dvx", 1, random, 512);
    EXPECT_TRUE(field_text(a).text().empty());
    // The channel number and the file are the same as before, but a and b were bound to the
    // channel that was closed: reading through the new one must not bring them back to life.
    read_record(1, 2);
    EXPECT_TRUE(field_text(b).text().empty());
    RecordField fresh;
    const FieldBinding again[] = {{7, &fresh}};
    bind_fields(1, again, 1);
    // Bound after the read, and no other read follows: the field shows what the channel's record
    // holds at that moment, the first seven bytes of record 2.
    EXPECT_EQ(str(field_text(fresh)), record(2, 0, 7));
  });
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// A DOS call refused on an open channel

struct RefusedCase {
  const char* what;
  std::function<void()> body;
  Call kind;
  // Counts all calls of that kind, the empty write that cuts a file among them: for writes, 1 is
  // the cut and 2 the first block.
  int nth;
  uint8_t extended;
  DosVersion version;
  int status;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
  return os << c.what;
}

class RefusedCall : public ::testing::TestWithParam<RefusedCase> {};

// A sharing or lock violation is 70, anything else 75; before DOS 3 there is
// no extended error to ask, so every refusal is 75.
TEST_P(RefusedCall, GoesByTheAccessRule) {
  const RefusedCase& c = GetParam();
  FakeDos dos;
  dos.reported_version = c.version;
  dos.add_file("USERS.DVX", pattern(1024));
  dos.add_file("INIT.DVX", "abc\r\n");
  dos.fail_call(c.kind, c.nth, dos_error::access_denied, c.extended);
  RunResult r = run_services(dos, c.body);
  EXPECT_EQ(r.status, c.status);
}

// 513 bytes are the fewest that send a block before the close: write 1 cuts the file, write 2
// carries the 512, and the last byte stays in the buffer.
void write_a_block_and_a_byte() {
  open("dvxku.imp", 2, output);
  put(2, pattern(513));
}
void close_an_empty_output() {
  open("dvxku.imp", 2, output);
  close(2);
}
void read_a_record() {
  open("users.dvx", 1, random, 512);
  read_record(1, 2);
}
// The first byte asked for makes the channel read from DOS, so read 1 is the one refused. The
// value itself is of no interest, hence the cast to void.
void read_a_byte() {
  open("init.dvx", 1, input);
  (void)read_channel_byte(channel_of(1));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCall,
    ::testing::Values(
        RefusedCase{"the cut, other", close_an_empty_output, Call::write, 1, 0x05, dos3, 75},
        RefusedCase{"a block, lock", write_a_block_and_a_byte, Call::write, 2, 0x21, dos3, 70},
        RefusedCase{"a record, lock", read_a_record, Call::read, 1, 0x21, dos3, 70},
        RefusedCase{"a record, other", read_a_record, Call::read, 1, 0x05, dos3, 75},
        RefusedCase{"a line's bytes, sharing", read_a_byte, Call::read, 1, 0x20, dos3, 70},
        RefusedCase{"a line's bytes, other", read_a_byte, Call::read, 1, 0x05, dos3, 75},
        RefusedCase{"a block before DOS 3", write_a_block_and_a_byte, Call::write, 2, 0x21, dos2,
                    75},
        RefusedCase{"a line's bytes before DOS 3", read_a_byte, Call::read, 1, 0x20, dos2, 75}));

// ---------------------------------------------------------------------------
// Every file service call failing in turn

// The tool's traffic in small: the user database read record by record, an
// import file written, the console. Failing the n-th file call for n = 1, 2,
// ... must always end the run with one report and everything given back.
void small_run() {
  open("cons:", 3, output);
  open("users.dvx", 1, random, 512);
  open("dvxku.imp", 2, output);
  RecordField call;
  const FieldBinding fields[] = {{7, &call}};
  bind_fields(1, fields, 1);
  int32_t records = channel_length(1) / 512;
  for (int32_t k = 1; k <= records; ++k) {
    read_record(1, k);
    // Dots fill the line up to 217 bytes, so that four records make 868: one block goes out during
    // the loop and the last 356 at the close, which puts failing writes in both places.
    put(2, "setuser " + str(field_text(call)) + "\r\n" + std::string(200, '.'));
    put(3, str(field_text(call)));
  }
  close_all_channels();
}

TEST(EveryCall, FailingAnyFileCallEndsTheRunCleanly) {
  std::string users;
  for (int i = 0; i < 4; ++i) users += "Q1AB" + std::to_string(i) + "  " + std::string(505, '\0');
  const size_t import_size = 4 * (8 + 7 + 2 + 200);

  FakeDos clean;
  clean.add_file("USERS.DVX", users);
  ASSERT_EQ(run_services(clean, small_run).status, 0);
  // How many file calls a run without failures makes; questions for an extended error are left out
  // of the count. Each of these calls is one n to fail below.
  const int total =
      static_cast<int>(file_calls(clean).size()) - static_cast<int>(clean.calls("extended").size());
  ASSERT_EQ(clean.file_bytes("DVXKU.IMP").size(), import_size);

  CriticalError not_ready;
  not_ready.code = critical_code::not_ready;
  for (bool critical : {false, true}) {
    int failures = 0;
    // One step past the last call: there nothing is left to fail, so status 0 at total + 1 shows
    // that the loop has gone through the calls before it.
    for (int n = 1; n <= total + 1; ++n) {
      SCOPED_TRACE(std::string(critical ? "critical at call " : "error 5 at call ") +
                   std::to_string(n));
      FakeDos dos;
      dos.redirect(false, true);  // the report is the last thing written
      dos.add_file("USERS.DVX", users);
      if (critical) {
        dos.critical_on_call(Call::any, n, not_ready);
      } else {
        dos.fail_call(Call::any, n, 5);
      }
      RunResult r = run_services(dos, small_run);
      const Calls calls = file_calls(dos);
      const bool close_failed = n <= static_cast<int>(calls.size()) &&
                                calls[static_cast<size_t>(n - 1)].rfind("close", 0) == 0;
      // the process always ends once, with DOS's settings given back
      ASSERT_EQ(dos.calls("end").size(), 1u);
      EXPECT_TRUE(dos.break_on);
      EXPECT_EQ(dos.calls("give_back_critical").size(), 1u);
      // only a handle whose close was refused can stay open
      EXPECT_LE(dos.open_handles(), close_failed ? 1u : 0u);
      if (n == total + 1) {
        EXPECT_EQ(r.status, 0);
      }
      if (r.status == 0) {
        // a refusal the open table recovers from (the random retries, the
        // close just after a create) changes nothing
        EXPECT_EQ(dos.file_bytes("DVXKU.IMP").size(), import_size);
        continue;
      }
      ++failures;
      EXPECT_EQ(r.status, critical ? 71 : 75);
      const std::string text = error_text(static_cast<uint8_t>(r.status));
      const std::string last = report(text);
      ASSERT_GE(r.console.size(), last.size());
      EXPECT_EQ(r.console.substr(r.console.size() - last.size()), last);
      // find gives the first place of the words that follow the error's text in a report. It must
      // lie inside the last report, after its two leading bytes and the text; an earlier one would
      // mean that a second report had been printed.
      EXPECT_EQ(r.console.find(" in Modul "), r.console.size() - last.size() + 2 + text.size())
          << "one report";
    }
    // Runs that recover are passed over above, so this makes sure that the loop has tested real
    // failures, more than half of the calls.
    EXPECT_GT(failures, total / 2);
  }
}

// ---------------------------------------------------------------------------
// A run of console bytes searched for 0xFF a word at a time

TEST(Console, EveryFFOfARunIsDroppedWhereverItLies) {
  FakeDos dos;
  std::string expected;
  RunResult r = run_services(dos, [&] {
    open("cons:", 3, output);
    // From an empty run up to 40 bytes, which is five words of eight or ten of four, so that
    // starts, ends and leftovers shorter than a word are all met.
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t first = 0; first <= length; ++first) {
        // The second 0xFF falls on the first, right behind it, nine bytes on and so in another
        // word even of eight bytes, or at length, which means none. Length 10 with first 5 gives
        // 5, 6, 14 and 10, of which the last two plant nothing.
        for (size_t second : {first, first + 1, first + 9, length}) {
          std::string run = pattern(length, static_cast<int>(first));
          // Clears any 0xFF that the pattern has of its own, so that the planted ones are the only
          // ones.
          for (char& b : run) b = b == '\xFF' ? 'x' : b;
          if (first < length) run[first] = '\xFF';
          if (second < length) run[second] = '\xFF';
          write_channel_bytes(channel_of(3), reinterpret_cast<const uint8_t*>(run.data()),
                              static_cast<int32_t>(run.size()));
          for (char b : run) {
            if (b != '\xFF') expected += b;
          }
        }
      }
    }
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, expected);
}

// ---------------------------------------------------------------------------
// Records the platform holds in memory

// A DOS whose one file, USERS.DVX, is held in memory and handed out in
// views of `span` bytes from where a fetch begins, as a platform's
// read-ahead does; past the end it holds nothing, and a read finds the end.
class HoldingDos final : public Dos {
 public:
  std::vector<uint8_t> file;
  int32_t span = 4 * 512;
  int views = 0;  // fetches
  int given_back = 0;
  int reads = 0;
  bool holding = false;  // a view not given back yet

  DosVersion version() override { return {5, 0}; }
  void take_critical_errors() override {}
  void give_back_critical_errors() override {}
  uint16_t device_info(uint16_t) override { return 0; }
  bool break_checking() override { return false; }
  void set_break_checking(bool) override {}
  // The file is there from the start, so a create, a plain read or a write would be wrong here;
  // each fails and would end the run with an error instead of passing unseen.
  DosStatus create(const char*, uint16_t&) override { return DosStatus::failure(5); }
  DosStatus open(const char*, Access, uint16_t& handle) override {
    handle = 5;
    return DosStatus::success();
  }
  DosStatus close(uint16_t) override { return DosStatus::success(); }
  DosStatus read(uint16_t, uint8_t*, uint16_t, uint16_t& done) override {
    done = 0;
    return DosStatus::failure(5);
  }
  DosStatus write(uint16_t, const uint8_t*, uint16_t, uint16_t& done) override {
    done = 0;
    return DosStatus::failure(5);
  }
  DosStatus seek(uint16_t, SeekFrom from, int32_t offset, int32_t& position) override {
    position = from == SeekFrom::end ? static_cast<int32_t>(file.size()) : offset;
    return DosStatus::success();
  }
  // Lends from position on, not from the start of a block of span bytes. At record 9, byte 4096 of
  // the 5220 the tests use, 1124 are left, so the view is shorter than span: two whole records and
  // 100 bytes.
  DosStatus fetch(uint16_t, int32_t position, uint16_t, FileView& view) override {
    EXPECT_FALSE(holding) << "the last view is given back before the next fetch";
    int32_t size = static_cast<int32_t>(file.size());
    // The empty view stays when position is at the end or beyond; its null pointer says that
    // nothing is held, and the caller then has nothing to give back.
    view = FileView{};
    if (position < size) view = FileView{file.data() + position, std::min(span, size - position)};
    holding = view.bytes != nullptr;
    // Counts every fetch, the empty ones too, which is why views ends one above given_back in the
    // first test.
    ++views;
    return DosStatus::success();
  }
  void unfetch(uint16_t, const FileView& view) override {
    EXPECT_TRUE(holding && view.bytes >= file.data() && view.bytes < file.data() + file.size());
    holding = false;
    ++given_back;
  }
  DosStatus read_at(uint16_t, int32_t position, uint8_t*, uint16_t, uint16_t& done) override {
    EXPECT_FALSE(holding);
    EXPECT_GE(position, static_cast<int32_t>(file.size())) << "read only where no view was";
    done = 0;
    ++reads;
    return DosStatus::success();
  }
  void console_byte(uint8_t) override {}
  void wait_for_key() override {}
  void disk_reset() override {}
  uint16_t command_tail(uint8_t* out, uint16_t) override {
    out[0] = '\r';
    return 1;
  }
  // The real call does not come back, and neither does this: the exception carries the status out
  // of the code under test to the catch in each test.
  [[noreturn]] void end_process(uint8_t status) override { throw ProcessEnded{status}; }
};

alignas(4) uint8_t holding_text_space[4096];

TEST(HeldRecords, RecordsWithinWhatThePlatformHoldsNeedNoCall) {
  HoldingDos dos;
  // Ten whole records and 100 bytes of an eleventh, 5220 in all, so that record 11 is there in
  // part and record 12 not at all.
  const std::string users = pattern(10 * 512 + 100);
  dos.file.assign(users.begin(), users.end());
  std::vector<int> views_after;
  std::vector<std::string> fields;
  try {
    start_runtime(dos, RuntimeMemory{holding_text_space, sizeof holding_text_space});
    open("users.dvx", 1, random, 512);
    RecordField head, tail;
    const FieldBinding binding[] = {{7, &head}, {505, &tail}};
    bind_fields(1, binding, 2);
    // The order is the test: on through one view, past its end, back by one record, a jump, and
    // then over the end of the file. A view begins where the fetch does, so the step back to 4
    // takes a new one of records 4 to 7, and 9 lies past that.
    for (int32_t k : {1, 2, 3, 4, 5, 4, 9, 10, 11, 12}) {
      read_record(1, k);
      views_after.push_back(dos.views);
      fields.push_back(str(field_text(head)) + str(field_text(tail)));
    }
    end_run();
  } catch (const ProcessEnded& e) {
    EXPECT_EQ(e.status, 0);
  }
  // records 1 to 4 from the first view; 5 begins the next, and 4 lies before
  // it; 9 and 10 from one view, 11 (a part only) and 12 (none) each ask;
  // 12 gets no view and is read; every view is given back before the next
  EXPECT_EQ(views_after, (std::vector<int>{1, 1, 1, 1, 2, 3, 4, 4, 5, 6}));
  // Six fetches, but the last, for record 12, gave an empty view; only the five that lent bytes
  // are given back.
  EXPECT_EQ(dos.given_back, 5);
  EXPECT_EQ(dos.reads, 1);
  const int32_t records[] = {1, 2, 3, 4, 5, 4, 9, 10, 11, 12};
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(records[i]);
    // substr throws when its start lies beyond the text. Record 12 would start at 5632, past the
    // 5220 bytes, so the start is held at the size and gives an empty piece; record 11 gives its
    // 100 bytes.
    std::string expected =
        users.substr(std::min<size_t>(users.size(), (records[i] - 1) * 512u), 512);
    expected.resize(512, '\0');  // what lies beyond the end reads as zero bytes
    EXPECT_EQ(fields[i], expected);
  }
}

// A loop over the records takes them a run at a time, as many whole ones as
// a view holds; a view of a part record only shows none, and read_record
// reads that one. Every view is given back before the next fetch (which
// HoldingDos checks).
TEST(HeldRecords, ComeAsManyWholeOnesAsAViewHolds) {
  HoldingDos dos;
  const std::string users = pattern(10 * 512 + 100);
  dos.file.assign(users.begin(), users.end());
  struct Run {
    int32_t record;
    int32_t count;
  };
  // The first record of each run and the whole records expected from there: 9 has only 10 after
  // it, 11 is a part, and the last run goes back to 3, where a view of records 3 to 6 is fetched
  // anew.
  const Run runs[] = {{1, 4}, {5, 4}, {9, 2}, {11, 0}, {3, 4}};
  std::vector<int32_t> counts;
  std::string tail;
  try {
    start_runtime(dos, RuntimeMemory{holding_text_space, sizeof holding_text_space});
    open("users.dvx", 1, random, 512);
    Channel& c = channel_of(1);
    for (const Run& run : runs) {
      SCOPED_TRACE(run.record);
      const RecordsView held = held_records(c, run.record, 28);
      // Only 28 bytes of each record are asked for, and compared, yet the step from one to the
      // next is the record's length, 512, even where the count is 0.
      counts.push_back(held.count);
      EXPECT_EQ(held.stride, 512);
      for (int32_t k = 0; k < held.count; ++k) {
        const size_t at = (run.record - 1 + k) * 512u;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.bytes) + k * 512, 28),
                  users.substr(at, 28));
      }
    }
    // Record 11 starts at 5120, where 100 bytes are left, so read_record reports 100 and not 512:
    // the caller can tell a part from a whole record.
    const int16_t read = read_record(c, 11);
    tail.assign(reinterpret_cast<const char*>(record_bytes(c)), static_cast<size_t>(read));
    end_run();
  } catch (const ProcessEnded& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{4, 4, 2, 0, 4}));
  EXPECT_EQ(tail, users.substr(10 * 512));
}

// ---------------------------------------------------------------------------
// Sharing: an import file that another run holds

TEST(Sharing, OutputKeepsOtherWritersOutAndTheReadFilesAreShared) {
  FakeDos dos;
  dos.add_file("INIT.DVX", "BOXADDRESS Q1BOX\r\n");
  dos.add_file("USERS.DVX", "");
  RunResult r = run_services(dos, [] {
    open("init.dvx", 1, input);
    close(1);
    open("users.dvx", 1, random, 512);
    open("dvxku.imp", 2, output);  // missing: created, then opened again
  });
  EXPECT_EQ(r.status, 0);
  // deny_write lets others read the import file but not open it for writing, so that two runs
  // cannot fill it at the same time; the two files that are only read are opened without that
  // demand.
  const std::map<std::string, Sharing> expected = {{"DVXKU.IMP", Sharing::deny_write},
                                                   {"INIT.DVX", Sharing::compatibility},
                                                   {"USERS.DVX", Sharing::compatibility}};
  EXPECT_EQ(dos.sharing, expected);
}

TEST(Sharing, AHeldImportFileIsRefusedWith70AndLeftAsItWas) {
  FakeDos dos;
  dos.add_file("DVXKU.IMP", "setuser Q1ABC forward Q1BOX\r\n");
  dos.hold_for_writing("DVXKU.IMP");
  RunResult r = run_services(dos, [] {
    open("dvxku.imp", 2, output);
    put(2, "never written");
  });
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(file_calls(dos), (Calls{"open DVXKU.IMP 1"})) << "no create, no cut, no write";
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), "setuser Q1ABC forward Q1BOX\r\n");
}

}  // namespace
}  // namespace dvx::test
