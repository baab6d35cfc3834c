// The POSIX platform on a real temporary directory: the Dos contract, its
// failure table, file names without regard to case, 32-bit
// positions, a broken standard output, Ctrl-C while break checking is off,
// and the command tail.
#include "platform/posix/posix_dos.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos_contract.hpp"
#include "platform/hosted/lower_case.hpp"
#include "rt/services.hpp"

namespace dvx {
namespace {

using test::ContractPlace;
using test::ContractScenario;
using test::dos_contract;
using test::Problems;

// Declared here because the create test reads files back with it, while the body stands further
// down with the sharing helpers.
std::string bytes_of(const char* name);

// ---------------------------------------------------------------------------
// The failure table

struct ErrnoCase {
  // Also the label of a failing row: the printer below and the failure messages turn it into the
  // system's text.
  int error_number;
  uint8_t dos_error;  // when not critical
  // The finer code beside the plain error. ETXTBSY and EACCES both give error 5, and 0x20 against
  // 5 is what tells them apart.
  uint8_t extended;
  // Decides which columns count: a critical row is judged by tool_error alone, any other by
  // dos_error and extended. The unused columns hold 0.
  bool critical;
  int tool_error;  // for a critical one: what the tool reports
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as
// ErrnoCase. Without it a failing row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const ErrnoCase& c) {
  return os << strerror(c.error_number);
}

class ErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTable, MapsToDosTerms) {
  const ErrnoCase& c = GetParam();
  DosFailure f = dos_failure_for_errno(c.error_number);
  EXPECT_EQ(f.critical, c.critical) << strerror(c.error_number);
  // A critical failure goes one step further, through critical_error_number for DOS 5.0, because
  // the tool's own number is what the row states: EROFS must come out as 70, EIO as 57.
  if (c.critical) {
    EXPECT_EQ(critical_error_number(f.critical_error, DosVersion{5, 0}), c.tool_error);
  } else {
    EXPECT_EQ(f.error, c.dos_error) << strerror(c.error_number);
    EXPECT_EQ(f.extended, c.extended) << strerror(c.error_number);
  }
}

// To add an errno, fill either the two DOS codes or the tool's number, and leave the others 0.
// Rows may share an error and differ in extended: EBUSY is 5 with 0x20, EAGAIN 5 with 0x21, ENOSPC
// 5 with 0x52.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrnoTable,
    ::testing::Values(ErrnoCase{ENOENT, 2, 2, false, 0}, ErrnoCase{ENOTDIR, 3, 3, false, 0},
                      ErrnoCase{ENAMETOOLONG, 3, 3, false, 0}, ErrnoCase{ELOOP, 3, 3, false, 0},
                      ErrnoCase{EMFILE, 4, 4, false, 0}, ErrnoCase{ENFILE, 4, 4, false, 0},
                      ErrnoCase{EACCES, 5, 5, false, 0}, ErrnoCase{EPERM, 5, 5, false, 0},
                      ErrnoCase{EISDIR, 5, 5, false, 0}, ErrnoCase{ETXTBSY, 5, 0x20, false, 0},
                      ErrnoCase{EBUSY, 5, 0x20, false, 0}, ErrnoCase{EAGAIN, 5, 0x21, false, 0},
                      // no room for a new directory entry
                      ErrnoCase{ENOSPC, 5, 0x52, false, 0}, ErrnoCase{EDQUOT, 5, 0x52, false, 0},
                      ErrnoCase{EEXIST, 0x50, 0x50, false, 0}, ErrnoCase{EOVERFLOW, 5, 5, false, 0},
                      ErrnoCase{EINVAL, 5, 5, false, 0}, ErrnoCase{EROFS, 0, 0, true, 70},
                      ErrnoCase{EIO, 0, 0, true, 57}, ErrnoCase{ENXIO, 0, 0, true, 68},
                      ErrnoCase{ENODEV, 0, 0, true, 68}, ErrnoCase{ENOMEDIUM, 0, 0, true, 71},
                      ErrnoCase{EMEDIUMTYPE, 0, 0, true, 72}));

// ---------------------------------------------------------------------------
// A fresh directory as the current one

class InTempDir : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is kept before the change.
  // A failed ASSERT here makes GoogleTest skip the test body, so no test writes its files into the
  // directory the program was started in.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // Has to be a writable array: mkdtemp puts the chosen name over the six X's in place.
    char dir[] = "/tmp/dvxku_posix_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(::chdir(dir), 0);
  }
  // Goes back before removing: were the process left in a deleted directory, the getcwd of the
  // next SetUp would fail.
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Makes the file under exactly the spelling given, past the layer under test, and cuts one that
  // is there. It returns void because the ASSERT macros leave a function by a plain return.
  static void write_file(const std::string& name, const std::string& bytes) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // lstat looks at the name itself, so a symbolic link counts as there even when its target is
  // not. The spelling has to match as well, which lets a test tell dvxku.imp from DVXKU.IMP.
  static bool exists(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  }

  std::string old_cwd_;
  std::string dir_;
};

char program[] = "dvxku";
// Shaped like the argv of a run without arguments: the program's name, then the null that ends the
// list. Passed with a count of 1.
char* no_args[] = {program, nullptr};

using FileNames = InTempDir;

// The files pile up from step to step, so each expectation is about all spellings made so far.
// This needs a directory that keeps USERS.DVX, Users.Dvx and users.dvx apart as three files.
TEST_F(FileNames, TheToolsNamesFindFilesOfAnySpelling) {
  EXPECT_EQ(find_file_name(".", "USERS.DVX"), "users.dvx") << "a new file is lower case";
  write_file("USERS.DVX", "upper");
  EXPECT_EQ(find_file_name(".", "USERS.DVX"), "USERS.DVX");
  write_file("Users.Dvx", "mixed");
  // Two spellings and no lower case one: USERS.DVX comes first in byte order, since 'S' (0x53) is
  // below 's' (0x73).
  EXPECT_EQ(find_file_name(".", "USERS.DVX"), "USERS.DVX");
  write_file("users.dvx", "lower");
  // The lower case file wins even over one spelled exactly as asked.
  EXPECT_EQ(find_file_name(".", "USERS.DVX"), "users.dvx") << "lower case is preferred";
  write_file("Init.Dvx", "x");
  EXPECT_EQ(find_file_name(".", "INIT.DVX"), "Init.Dvx");
  // The whole name has to match: Init.Dvx merely begins with INIT.DV, so this counts as a new file
  // and gets its lower case name.
  EXPECT_EQ(find_file_name(".", "INIT.DV"), "init.dv");
}

TEST_F(FileNames, OpenFindsTheFileAndCreateMakesALowerCaseOne) {
  write_file("USERS.DVX", "records");
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(dos.open("USERS.DVX", Access::read_only, handle).ok());
  uint8_t buffer[16] = {};
  uint16_t done = 0;
  // Asks for 16 bytes of a file of 7: the read succeeds and done tells how many came, so the
  // comparison takes just those.
  ASSERT_TRUE(dos.read(handle, buffer, 16, done).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "records");
  ASSERT_TRUE(dos.close(handle).ok());

  ASSERT_TRUE(dos.create("DVXKU.IMP", handle).ok());
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_TRUE(exists("dvxku.imp"));
  EXPECT_FALSE(exists("DVXKU.IMP"));

  // Neither spelling of init.dvx was made. A missing file is an ordinary error 2, not a critical
  // one.
  DosStatus missing = dos.open("INIT.DVX", Access::read_only, handle);
  EXPECT_EQ(missing.error, 2);
  EXPECT_FALSE(missing.critical);
}

using Files = InTempDir;

// A create makes a new file and nothing else: a file that is there in any
// spelling, or appeared since the open looked, is refused as "file exists"
// and left byte for byte; a symbolic link to a file not there yet makes
// that file.
TEST_F(Files, CreateMakesOnlyANewFileAndNeverCutsOne) {
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  // Each spelling is tried as the sole one present, hence the unlink at the end of the pass. The
  // create asks for upper case both times and has to notice the lower case file too.
  for (const char* name : {"users.dvx", "USERS.DVX"}) {
    SCOPED_TRACE(name);
    write_file(name, "records of the mailbox");
    DosStatus s = dos.create("USERS.DVX", handle);
    EXPECT_EQ(s.error, dos_error::file_exists);
    EXPECT_FALSE(s.critical);
    EXPECT_EQ(s.extended, dos_error::file_exists);
    EXPECT_EQ(bytes_of(name), "records of the mailbox");
    ASSERT_EQ(::unlink(name), 0);
  }
  ASSERT_EQ(::mkdir("elsewhere", 0755), 0);
  // The link points to nothing yet. A plain open with O_CREAT and O_EXCL fails with EEXIST on any
  // symbolic link, even such a one, so this case needs handling of its own in the layer.
  ASSERT_EQ(::symlink("elsewhere/users.dvx", "users.dvx"), 0);
  ASSERT_TRUE(dos.create("USERS.DVX", handle).ok());
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_TRUE(exists("elsewhere/users.dvx")) << "made where the link points";
  // Now the link has a target, so the same create is refused, and the bytes read through the link
  // show that the target was not cut.
  write_file("elsewhere/users.dvx", "records");
  EXPECT_EQ(dos.create("USERS.DVX", handle).error, dos_error::file_exists);
  EXPECT_EQ(bytes_of("users.dvx"), "records");
}

// The Dos contract (tests/support/dos_contract.hpp) on a real directory.
class PosixPlace final : public ContractPlace {
 public:
  Dos& dos() override { return dos_; }
  // Writes under the lower case name, the one the layer gives a new file. The stream is a
  // temporary and closes at the end of the statement, so the bytes are in the file before the
  // scenario opens it.
  void put_file(const char* name, const std::string& bytes) override {
    std::ofstream(lower_case(name), std::ios::binary) << bytes;
  }
  // A missing file gives a text of its own, so a scenario can tell it from an empty one.
  std::string file_bytes(const char* name) override {
    std::ifstream in(lower_case(name), std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Built with the place, which the test body makes after SetUp has changed the directory.
  PosixDos dos_{1, no_args};
};

// The parameter comes in through WithParamInterface because InTempDir is already a Test;
// TestWithParam would bring in a second Test base.
class PosixContract : public InTempDir, public ::testing::WithParamInterface<ContractScenario> {};

// A scenario knows nothing of GoogleTest: it collects its problems as strings, and each becomes a
// failure here. That lets the Win32 program run the same scenarios with its own reporting.
TEST_P(PosixContract, Holds) {
  PosixPlace place;
  Problems problems;
  GetParam().run(place, problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// The scenario's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(PosixLayer, PosixContract, ::testing::ValuesIn(dos_contract()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

TEST_F(Files, AFileBeyond32BitsIsRefusedNotWrapped) {
  int fd = ::open("users.dvx", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 2147484160 bytes, 513 more than INT32_MAX. The shift is done in off_t because 1 << 31 does not
  // fit an int. ftruncate sets the length without writing data, so a sparse file takes hardly any
  // room.
  const off_t size = (off_t{1} << 31) + 512;
  int cut = ::ftruncate(fd, size);
  ::close(fd);
  if (cut != 0)
    GTEST_SKIP() << "the file system refuses a sparse file of 2 GiB: " << strerror(errno);
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(dos.open("USERS.DVX", Access::read_write, handle).ok());
  // A value no successful seek gives. Cut to 32 bits, the end of this file would read -2147483136,
  // so finding -1 untouched shows that no position was stored.
  int32_t at = -1;
  DosStatus end = dos.seek(handle, SeekFrom::end, 0, at);
  EXPECT_FALSE(end.ok());
  EXPECT_EQ(at, -1) << "no wrapped position";
  // The same code as in the EOVERFLOW row of the failure table.
  EXPECT_EQ(end.extended, 5);
  // the last position that 32 bits can hold is still reached
  ASSERT_TRUE(dos.seek(handle, SeekFrom::start, INT32_MAX, at).ok());
  EXPECT_EQ(at, INT32_MAX);
  // Counts on the seek before it having left the position at INT32_MAX. One more is 2147483648,
  // still inside the file, so it is the 32-bit range that refuses it and not the end of the file.
  EXPECT_FALSE(dos.seek(handle, SeekFrom::current, 1, at).ok());
  ASSERT_TRUE(dos.close(handle).ok());
}

TEST_F(Files, AFullDeviceStoresFewerBytes) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Linux's /dev/full fails each write with ENOSPC, which stands in for a full disk. The layer
  // reaches it by the link, under the import file's name.
  ASSERT_EQ(::symlink("/dev/full", "dvxku.imp"), 0);
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(dos.open("DVXKU.IMP", Access::write_only, handle).ok());
  uint8_t block[512] = {};
  // Starts at 99 so that the 0 expected below must have been stored by the write. ENOSPC is error
  // 5 in the failure table, yet from a write it has to come back as success with no bytes done.
  uint16_t done = 99;
  DosStatus s = dos.write(handle, block, 512, done);
  EXPECT_TRUE(s.ok()) << "a full disk is a short write, not a failure";
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(dos.close(handle).ok());
}

// A file is read to the length it had at its open, on the read path and the
// mapped one alike: what is appended meanwhile is not the run's.
TEST_F(Files, AFileIsReadToItsLengthAtItsOpen) {
  const std::string first(200000, 'a');
  write_file("init.dvx", first);
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(dos.open("INIT.DVX", Access::read_only, handle).ok());
  // A descriptor of the test's own plays the other program: the file grows to 500000 bytes while
  // the layer's handle stays open.
  int fd = ::open("init.dvx", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string more(300000, 'b');
  ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(fd);
  int32_t at = 0;
  ASSERT_TRUE(dos.seek(handle, SeekFrom::end, 0, at).ok());
  EXPECT_EQ(at, 200000) << "the length at the open";
  std::string read_back;
  uint8_t buffer[512];
  uint16_t done = 0;
  // The bound lies beyond the grown file, so appended bytes would show up in read_back instead of
  // being missed. As it should go, 390 full blocks make 199680 bytes, the next read brings the
  // last 320, and the short count ends the loop.
  for (int32_t position = 0; position < 600000; position += 512) {
    ASSERT_TRUE(dos.read_at(handle, position, buffer, 512, done).ok());
    read_back.append(reinterpret_cast<const char*>(buffer), done);
    if (done < 512) break;
  }
  EXPECT_EQ(read_back, first);
  ASSERT_TRUE(dos.close(handle).ok());
}

// A device has no length: it is read to a bound of its own, and a device
// without end (/dev/zero) ends there as a file of that length would.
TEST_F(Files, ADeviceIsReadToABound) {
  if (!exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  ASSERT_EQ(::symlink("/dev/zero", "init.dvx"), 0);
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(dos.open("INIT.DVX", Access::read_only, handle).ok());
  uint8_t buffer[4096];
  uint16_t done = 0;
  int64_t total = 0;
  // Up to 1000 reads of 4096 bytes, about four times the expected bound, so a missing bound ends
  // in a failure and not in an endless loop. The bound of 1 MiB is 256 full reads; the next one
  // gives 0.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(dos.read(handle, buffer, sizeof buffer, done).ok());
    total += done;
    if (done == 0) break;
  }
  EXPECT_EQ(done, 0) << "no end after " << total << " bytes";
  EXPECT_EQ(total, 1 << 20);
  ASSERT_TRUE(dos.close(handle).ok());
}

// ---------------------------------------------------------------------------
// Standard output and Ctrl-C

TEST(Console, AReaderThatWentAwayDoesNotEndTheRun) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // The pipe's write end serves as standard output. The inner block ends the layer before that
    // descriptor is closed, so it never holds a closed one.
    PosixDos dos(1, no_args, 0, fds[1]);
    EXPECT_EQ(dos.device_info(1), 0) << "a pipe is not the console";
    for (char c : std::string("seen\n")) dos.console_byte(static_cast<uint8_t>(c));
    // Has to come before the read: with nothing in the pipe yet, the read would wait forever.
    dos.flush_console();
    char got[16] = {};
    ASSERT_EQ(::read(fds[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "seen\n");
    ::close(fds[0]);
    for (char c : std::string("lost\n")) dos.console_byte(static_cast<uint8_t>(c));
    dos.flush_console();                                    // EPIPE, not SIGPIPE
    // Many more bytes than the few lost before: output after the break must neither block nor end
    // the run, however much follows.
    for (int i = 0; i < 20000; ++i) dos.console_byte('x');  // dropped quietly
    dos.flush_console();
    // Asks for the current SIGPIPE setting without changing it. With the default one, the first
    // write to the broken pipe would have ended the whole test program.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  ::close(fds[1]);
}

// The type that C and C++ let a signal handler write while the rest of the program reads it.
volatile sig_atomic_t interrupts = 0;
void count_interrupt(int) {
  interrupts = interrupts + 1;
}

// The handler goes in before the layer is made, so that it is the one to be kept and brought back.
// The setting from before the test is saved in kept and put back at the end, as the later tests
// share the process.
TEST(Break, CtrlCIsIgnoredWhileCheckingIsOffAndTheOldHandlerComesBack) {
  struct sigaction mine {
  }, kept{};
  mine.sa_handler = count_interrupt;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &mine, &kept), 0);
  interrupts = 0;
  {
    PosixDos dos(1, no_args);
    EXPECT_TRUE(dos.break_checking());
    dos.set_break_checking(false);
    EXPECT_FALSE(dos.break_checking());
    ::raise(SIGINT);
    // raise returns after the signal has been dealt with, so the count can be checked at once.
    EXPECT_EQ(interrupts, 0);
    dos.set_break_checking(true);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    // The very function from before must be back, not the default action, which would end the
    // program at the next raise.
    EXPECT_EQ(now.sa_handler, count_interrupt);
    ::raise(SIGINT);
    EXPECT_EQ(interrupts, 1);
  }
  {
    // off before the run stays off after it
    struct sigaction ignore {};
    // As for a program started with Ctrl-C ignored, under nohup-like conditions in a shell script.
    // The layer must report checking as off from the start.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
    PosixDos dos(1, no_args);
    bool before = dos.break_checking();
    EXPECT_FALSE(before);
    dos.set_break_checking(false);
    // The usual save and restore, with false as the saved value: putting it back must leave
    // SIG_IGN in place and not install a handler.
    dos.set_break_checking(before);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  ::sigaction(SIGINT, &kept, nullptr);
}

// ---------------------------------------------------------------------------
// Command tail

std::string tail_of(std::vector<std::string> words) {
  // Holds pointers into words, which is a copy of this function's own and is not resized
  // afterwards, so they stay good while the layer uses them. The closing null is not counted in
  // argc.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  PosixDos dos(static_cast<int>(words.size()), argv.data());
  uint8_t area[command_tail_capacity];
  uint16_t n = dos.command_tail(area, command_tail_capacity);
  return std::string(reinterpret_cast<char*>(area), n);
}

// The program's name is left out and nothing is trimmed: an empty first word still gives its
// blank, so "" and "a" make " a". 200 letters are cut to 127, which fills the area and leaves no
// room for the carriage return.
TEST(CommandTail, TheWordsJoinedByBlanksAndACarriageReturn) {
  EXPECT_EQ(tail_of({"dvxku"}), "\r");
  EXPECT_EQ(tail_of({"dvxku", "q1box"}), "q1box\r");
  EXPECT_EQ(tail_of({"dvxku", "q1box", "x y", "\t"}), "q1box x y \t\r");
  EXPECT_EQ(tail_of({"dvxku", "", "a"}), " a\r");
  EXPECT_EQ(tail_of({"dvxku", std::string(200, 'l')}), std::string(127, 'l'));
}

// ---------------------------------------------------------------------------
// Sharing: a file that another run holds for writing

using HeldFiles = InTempDir;

// Holds the file as another run does: an exclusive flock on a descriptor of
// its own, until the object goes.
class OtherRun {
 public:
  // An flock belongs to the open file description, not to the process. This second open therefore
  // conflicts with the layer's lock just as another program's would, and no child process is
  // needed.
  explicit OtherRun(const char* name) : fd_(::open(name, O_RDWR)) {
    // LOCK_NB makes a lock that is taken fail at once instead of waiting. A test asserts holds()
    // first, or a refusal it expects would prove nothing.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  // Closing the one descriptor of this open also drops its lock.
  ~OtherRun() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool holds() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Tries the lock and gives it up again at the close, so the probe leaves nothing held. A file that
// cannot be opened gives false too, so a false means "held" just where the file is known to be
// there.
bool can_lock(const char* name) {
  int fd = ::open(name, O_RDONLY);
  bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

// Reads past the layer, following links. A missing file gives an empty string like an empty one
// does, so the tests compare against files with known contents.
std::string bytes_of(const char* name) {
  std::string out;
  int fd = ::open(name, O_RDONLY);
  char buffer[4096];
  ssize_t n;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return out;
}

TEST_F(HeldFiles, AHeldFileRefusesDenyWriteAndCreateAsASharingViolation) {
  write_file("dvxku.imp", "the other run's lines\r\n");
  OtherRun other("dvxku.imp");
  ASSERT_TRUE(other.holds());
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  DosStatus s = dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, handle);
  // The plain error is the one for any denied access; the extended code is what says that another
  // program holds the file.
  EXPECT_EQ(s.error, dos_error::access_denied);
  EXPECT_FALSE(s.critical);
  EXPECT_EQ(s.extended, dos_error::sharing_violation);
  // A create finds the file there and leaves it as it is.
  s = dos.create("DVXKU.IMP", handle);
  EXPECT_EQ(s.error, dos_error::file_exists) << "a create must not cut a held file";
  EXPECT_FALSE(s.critical);
  EXPECT_EQ(bytes_of("dvxku.imp"), "the other run's lines\r\n");
  // Compatibility mode, as users.dvx is opened, does not ask.
  ASSERT_TRUE(dos.open("DVXKU.IMP", Access::read_write, handle).ok());
  ASSERT_TRUE(dos.close(handle).ok());
}

TEST_F(HeldFiles, DenyWriteHoldsTheFileUntilItsHandleIsClosed) {
  write_file("dvxku.imp", "old");
  PosixDos dos(1, no_args);
  uint16_t handle = 0;
  ASSERT_TRUE(
      dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, handle).ok());
  EXPECT_FALSE(can_lock("dvxku.imp")) << "held while open";
  uint16_t done = 0;
  // The count is 0, so no byte of "new" is stored: in DOS a write of zero bytes sets the file's
  // length to the current position. The lock must outlast that step.
  ASSERT_TRUE(dos.write(handle, reinterpret_cast<const uint8_t*>("new"), 0, done).ok());
  EXPECT_FALSE(can_lock("dvxku.imp")) << "held after the cut";
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_TRUE(can_lock("dvxku.imp")) << "free once closed";
  // A create holds nothing after its handle is closed either.
  ASSERT_EQ(::unlink("dvxku.imp"), 0);
  ASSERT_TRUE(dos.create("DVXKU.IMP", handle).ok());
  ASSERT_TRUE(dos.close(handle).ok());
  EXPECT_TRUE(can_lock("dvxku.imp"));
}

// dvxku.imp that is users.dvx or init.dvx by another name (a hard or a
// symbolic link) is refused at its deny-write open as held by another
// program, whether the file is still open or was closed before, and is
// left as it was; a device behind several names is not.
TEST_F(HeldFiles, AFileOpenedBeforeIsRefusedToTheImportFile) {
  // Eight passes: two targets, two kinds of link, and init.dvx either read and closed or just
  // named by keep_unwritten. With users.dvx as target the other file is still open at the refusal;
  // with init.dvx it no longer is, or never was.
  for (const char* target : {"users.dvx", "init.dvx"}) {
    for (bool hard : {true, false}) {
      SCOPED_TRACE(std::string(target) + (hard ? " hard link" : " symbolic link"));
      write_file("users.dvx", "records");
      write_file("init.dvx", "BOXADDRESS Q1BOX\r\n");
      ASSERT_EQ(hard ? ::link(target, "dvxku.imp") : ::symlink(target, "dvxku.imp"), 0);
      for (bool read_init : {true, false}) {
        SCOPED_TRACE(read_init ? "init.dvx read" : "init.dvx kept unwritten, not read");
        // A new layer for each pass, since it remembers the files it has opened and would
        // otherwise carry them over from the pass before.
        PosixDos dos(1, no_args);
        uint16_t init = 0, users = 0, import = 0;
        if (read_init) {
          ASSERT_TRUE(dos.open("INIT.DVX", Access::read_only, init).ok());
          ASSERT_TRUE(dos.close(init).ok());
        } else {
          dos.keep_unwritten("INIT.DVX");
        }
        ASSERT_TRUE(dos.open("USERS.DVX", Access::read_write, users).ok());
        DosStatus s =
            dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, import);
        EXPECT_EQ(s.error, dos_error::access_denied);
        EXPECT_EQ(s.extended, dos_error::sharing_violation);
        ASSERT_TRUE(dos.close(users).ok());
      }
      // Checked after the layer is gone and before the unlink; the contents below then show that
      // the refused open cut neither file.
      EXPECT_TRUE(can_lock("dvxku.imp")) << "no lock left behind";
      EXPECT_EQ(bytes_of("users.dvx"), "records");
      EXPECT_EQ(bytes_of("init.dvx"), "BOXADDRESS Q1BOX\r\n");
      ASSERT_EQ(::unlink("dvxku.imp"), 0);
    }
  }
  // a dvxku.imp of its own, and /dev/null behind every name
  PosixDos dos(1, no_args);
  uint16_t users = 0, import = 0;
  ASSERT_TRUE(dos.open("USERS.DVX", Access::read_write, users).ok());
  // A separate file under the import name, made while users.dvx is open: the refusal goes by which
  // file it is, not by the name or by something else being open.
  write_file("dvxku.imp", "");
  ASSERT_TRUE(
      dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, import).ok());
  ASSERT_TRUE(dos.close(import).ok());
  ASSERT_TRUE(dos.close(users).ok());
  if (exists("/dev/null")) {
    ASSERT_EQ(::unlink("users.dvx"), 0);
    ASSERT_EQ(::unlink("dvxku.imp"), 0);
    // Both names now lead to the same device, which by the rule for links would be refused.
    // Devices are exempt, as writing to one overwrites no records.
    ASSERT_EQ(::symlink("/dev/null", "users.dvx"), 0);
    ASSERT_EQ(::symlink("/dev/null", "dvxku.imp"), 0);
    ASSERT_TRUE(dos.open("USERS.DVX", Access::read_write, users).ok());
    ASSERT_TRUE(
        dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, import).ok());
    ASSERT_TRUE(dos.close(import).ok());
    ASSERT_TRUE(dos.close(users).ok());
  }
}

TEST_F(HeldFiles, ADeviceIsNotHeld) {
  if (!exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
  ASSERT_EQ(::symlink("/dev/null", "dvxku.imp"), 0);
  PosixDos dos(1, no_args);
  uint16_t first = 0, second = 0;
  ASSERT_TRUE(
      dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, first).ok());
  // Both handles are open at once. Were the device locked like a file, this second open would be
  // refused, since locks of separate opens conflict even within one process.
  EXPECT_TRUE(
      dos.open_with_sharing("DVXKU.IMP", Access::write_only, Sharing::deny_write, second).ok())
      << "runs in two directories that both write to /dev/null do not exclude each other";
  ASSERT_TRUE(dos.close(first).ok());
  ASSERT_TRUE(dos.close(second).ok());
}

// ---------------------------------------------------------------------------
// Two spellings of a name, neither of them lower case

struct SpellingCase {
  std::vector<std::string> names;  // in the order they are made
  std::string chosen;              // the first in byte order
};

std::ostream& operator<<(std::ostream& os, const SpellingCase& c) {
  return os << c.chosen;
}

class Spellings : public ::testing::TestWithParam<SpellingCase> {};

// The pick must not hang on the order the directory lists its entries in,
// which differs between file systems: each set is made in both orders.
TEST_P(Spellings, TheFirstInByteOrderIsTheFile) {
  // Makes its own directory instead of using InTempDir, because each of the two orders needs an
  // empty one.
  const SpellingCase& c = GetParam();
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "made in reverse order" : "made in order");
    char dir[] = "/tmp/dvxku_spellings_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::vector<std::string> names = c.names;
    if (reversed) names.assign(c.names.rbegin(), c.names.rend());
    for (const std::string& n : names) {
      std::string path = std::string(dir) + "/" + n;
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // Each file holds its own name, so the bytes read later tell which spelling was opened.
      ASSERT_EQ(::write(fd, n.data(), n.size()), static_cast<ssize_t>(n.size()));
      ::close(fd);
    }
    // Asks with a path other than ".", and gets back the bare name without the directory.
    EXPECT_EQ(find_file_name(dir, "USERS.DVX"), c.chosen);

    // The tool reads that file.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir), 0);
    {
      PosixDos dos(1, no_args);
      uint16_t handle = 0;
      ASSERT_TRUE(dos.open("USERS.DVX", Access::read_write, handle).ok());
      uint8_t buffer[32] = {};
      uint16_t done = 0;
      ASSERT_TRUE(dos.read(handle, buffer, sizeof buffer, done).ok());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), c.chosen);
      ASSERT_TRUE(dos.close(handle).ok());
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
  }
}

// No set has an all lower case name, so byte order alone decides, and capitals sort before small
// letters. In the last set all names begin with "use"; the fourth byte settles it, 'R' (0x52)
// being below 'r' (0x72), so useRs.dvx wins though it is made last in the first order.
INSTANTIATE_TEST_SUITE_P(
    Sets, Spellings,
    ::testing::Values(
        SpellingCase{{"Users.dvx", "users.DVX"}, "Users.dvx"},
        SpellingCase{{"users.DVX", "uSERS.dvx", "usERS.dvx"}, "uSERS.dvx"},
        SpellingCase{{"Users.Dvx", "USERS.dvx", "UsErS.dVx", "uSeRs.DvX"}, "USERS.dvx"},
        SpellingCase{{"users.dvX", "users.dVx", "users.Dvx", "userS.dvx", "useRs.dvx"},
                     "useRs.dvx"}));

}  // namespace
}  // namespace dvx
