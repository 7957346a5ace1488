#include "text/byte_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/testing/fault_file_system.h"
#include "tests/support/text_services.h"
#include "text/stop.h"

namespace dialmate {
namespace {

class ByteReaderTest : public testing_support::TextServicesTest {
 protected:
  void SetUp() override {
    host.putFile("/f", "abcdef");
    ASSERT_EQ(files.openExisting("/f", &file), 0);
  }
  int reads() const { return files.calls(FaultCall::ReadAt); }

  std::unique_ptr<File> file;
  ByteReader reader;
};

// The data ends where the file ended when the reader got there: what was appended since is read
// once the position leaves the bytes at hand, or after forget().
TEST_F(ByteReaderTest, TheFileIsReadAnewOnlyWhereThePositionLeavesTheBytesAtHand) {
  EXPECT_EQ(reader.window(file.get(), 0), "abcdef");
  EXPECT_EQ(reader.window(file.get(), 2), "cdef");
  EXPECT_EQ(reads(), 1);
  host.putFile("/f", "abcdefgh");
  EXPECT_EQ(reader.window(file.get(), 5), "f") << "still the bytes at hand";
  EXPECT_EQ(reader.window(file.get(), 6), "gh");
  EXPECT_EQ(reader.window(file.get(), 8), "") << "the end of the data";
  reader.forget();
  EXPECT_EQ(reader.window(file.get(), 2), "cdefgh");
  EXPECT_EQ(reader.window(nullptr, 0), "");
}

// A refused read is tried again, four times in all; when every try fails the data ends there,
// and the host's code stays until the next read of the file.
TEST_F(ByteReaderTest, AReadIsTriedFourTimesAndThenEndsTheDataUntilTheNextRead) {
  files.failCall(FaultCall::ReadAt, 1, EIO);
  EXPECT_EQ(reader.window(file.get(), 0), "abcdef");
  EXPECT_EQ(reader.failure(), 0);
  EXPECT_EQ(reads(), 2);

  reader.forget();
  files.failAlways(FaultCall::ReadAt, EIO);
  EXPECT_EQ(reader.window(file.get(), 0), "");
  EXPECT_EQ(reader.failure(), EIO);
  EXPECT_EQ(reads(), 2 + ByteReader::kReadAttempts);

  files.clearFault();
  EXPECT_EQ(reader.window(file.get(), 1), "bcdef");
  EXPECT_EQ(reader.failure(), 0);
}

// A stop asked for at the keyboard is heard before each read of the host, and nothing is read
// then; bytes at hand are given without a check.
TEST_F(ByteReaderTest, TheKeyboardIsCheckedBeforeEachReadOfTheHost) {
  reader.checkBeforeReads(&console);
  EXPECT_EQ(reader.window(file.get(), 0), "abcdef");
  terminal.type("\x03");
  EXPECT_EQ(reader.window(file.get(), 3), "def");
  EXPECT_THROW(reader.window(file.get(), 6), StopRequest);
  EXPECT_EQ(reads(), 1);
}

}  // namespace
}  // namespace dialmate
