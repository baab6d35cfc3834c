// The in-memory DOS answers a test's own mistakes with an exception, never
// with a plausible value: an empty answer for a file the run never made
// would let every check for an empty file pass.
#include "fake_dos.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dvx::test {
namespace {

TEST(FakeDos, AMissingFileIsTheTestsMistakeNotAnEmptyFile) {
  FakeDos dos;
  dos.add_file("EMPTY.DVX", "");
  EXPECT_TRUE(dos.file_bytes("EMPTY.DVX").empty());
  EXPECT_THROW((void)dos.file_bytes("MISSING.DVX"), std::logic_error);
  EXPECT_THROW((void)dos.file_text("MISSING.DVX"), std::logic_error);
}

TEST(FakeDos, ATextSpaceBeyondItsBufferIsRefused) {
  FakeDos dos;
  bool ran = false;
  EXPECT_THROW(run_services(
                   dos, [&] { ran = true; }, max_text_space + 1),
               std::logic_error);
  EXPECT_FALSE(ran);
}

// The fault sweep reads each call's file from the log: a handle number that
// comes back for another file must not carry the old name.
TEST(FakeDos, TheLogNamesTheFileOfEachCall) {
  FakeDos dos;
  dos.add_file("A.DVX", "abc");
  dos.add_file("B.DVX", "");
  uint16_t a = 0, b = 0, done = 0;
  uint8_t bytes[3];
  int32_t position = 0;
  ASSERT_TRUE(dos.open("A.DVX", Access::read_only, a).ok());
  (void)dos.read(a, bytes, 3, done);
  (void)dos.close(a);
  ASSERT_TRUE(dos.open("B.DVX", Access::read_write, b).ok());
  ASSERT_EQ(a, b);
  (void)dos.seek(b, SeekFrom::start, 0, position);
  (void)dos.write(b, bytes, 3, done);
  (void)dos.close(b);
  (void)dos.close(b);  // no longer open
  (void)dos.version();
  EXPECT_EQ(dos.log,
            (std::vector<std::string>{"open A.DVX 0", "read 5 3", "close 5", "open B.DVX 2",
                                      "seek 5 0 0", "write 5 3", "close 5", "close 5", "version"}));
  EXPECT_EQ(dos.log_files, (std::vector<std::string>{"A.DVX", "A.DVX", "A.DVX", "B.DVX", "B.DVX",
                                                     "B.DVX", "B.DVX", "", ""}));
}

}  // namespace
}  // namespace dvx::test
