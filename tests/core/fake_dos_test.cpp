// The in-memory DOS answers a test's own mistakes with an exception, never
// with a plausible value: an empty answer for a file the run never made
// would let every check for an empty file pass.
#include "fake_dos.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace dvx::test
