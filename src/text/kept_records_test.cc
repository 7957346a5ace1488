#include "text/kept_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/text_services.h"

namespace dialmate {
namespace {

constexpr char kTake[] = "7:42:00ff";
constexpr char kRecord[] = "Tue Dec  3 14:03:21 1996\n\tAcct-Status-Type = Start\n\n";

class KeptRecordsTest : public testing_support::TextServicesTest {
 protected:
  KeptRecordsTest() {
    host.makeDirectory("ipad");
    kept_.placeBeside("ipad/billing.txt");
    trap.TRAP(Handler::RadiusOutput, trapInfo);
  }

  // Keeps a record whole, as a pass does; whether it was appended.
  bool keep(std::uint64_t offset, std::string_view bytes = kRecord, std::string_view take = kTake,
            std::string_view file = "radius/detail") {
    // A piece at a time, as a pass reads them from its work file.
    auto source = [bytes](std::uint64_t at, char*, std::size_t length) {
      return bytes.substr(static_cast<std::size_t>(at), std::min<std::size_t>(length, 1000));
    };
    const bool kept = kept_.keep({file, offset, take}, "no User-Name, not billed",
                                 bytes.size(), source);
    kept_.sync();
    return kept;
  }
  static std::string heading(std::uint64_t offset, std::string_view take = kTake) {
    return "== radius/detail, byte " + std::to_string(offset) + " of take " + std::string(take) +
           ": no User-Name, not billed\n";
  }

  KeptRecords kept_{files, trap};
};

// Each record after its heading, whole, a line end added where its bytes had none; the file
// is found beside the billing log ignoring case, and created where there is none.
TEST_F(KeptRecordsTest, EachRecordFollowsItsHeading) {
  EXPECT_EQ(kept_.path(), "ipad/billing.txt.kept");
  EXPECT_TRUE(keep(0));
  EXPECT_TRUE(keep(60, "Tue Dec  3 14:0"));
  EXPECT_EQ(host.contents("ipad/billing.txt.kept"),
            heading(0) + kRecord + heading(60) + "Tue Dec  3 14:0\n");

  // A file that the operator left without its last line end: the heading starts a line.
  kept_.close();
  host.putFile("ipad/BILLING.TXT.KEPT", "notes");
  host.remove("ipad/billing.txt.kept");
  kept_.placeBeside("ipad/billing.txt");
  EXPECT_EQ(kept_.path(), "ipad/BILLING.TXT.KEPT");
  EXPECT_TRUE(keep(0));
  EXPECT_EQ(host.contents("ipad/BILLING.TXT.KEPT"), "notes\n" + heading(0) + kRecord);
}

// A record kept before a crash and read again after it stays one, however long the records of
// its take appended last are, and whatever name its detail log is read under (the name as set,
// once the file it stood for was taken).
TEST_F(KeptRecordsTest, ARecordKeptAlreadyIsNotKeptAgain) {
  const std::string longRecord = "x" + std::string(200'000, '=') + "\n== no heading\n\n";
  EXPECT_TRUE(keep(0, kRecord, "1:1:1"));
  EXPECT_TRUE(keep(0));
  EXPECT_TRUE(keep(60, longRecord));
  EXPECT_TRUE(keep(200'100));
  const std::string before = host.contents("ipad/billing.txt.kept");
  // The pass after a crash.
  kept_.placeBeside("ipad/billing.txt");
  EXPECT_FALSE(keep(60, longRecord, kTake, "radius/DETAIL"));
  EXPECT_FALSE(keep(0, kRecord, kTake, "radius/DETAIL"));
  EXPECT_FALSE(keep(200'100, kRecord, kTake, "radius/DETAIL"));
  EXPECT_TRUE(host.contents("ipad/billing.txt.kept") == before);
  // Only the records of the take appended last are looked at: another take's record, kept
  // before them, counts as new (its take ended, and nothing reads it again).
  EXPECT_TRUE(keep(0, kRecord, "1:1:1"));
  EXPECT_TRUE(host.contents("ipad/billing.txt.kept") == before + heading(0, "1:1:1") + kRecord);
}

// A record that a failed write cut short is kept again whole, after the piece that stays, and
// the record before it stays one: a heading cut short is no heading, not even of another take.
TEST_F(KeptRecordsTest, ARecordCutShortIsKeptAgainWhole) {
  const struct {
    const char* where;
    int append;  // the failing append of the record's keep: 1 its heading, 2 its bytes
    std::size_t written;
    std::string cut;
  } cases[] = {
      {"in the heading", 1, 20, heading(60).substr(0, 20)},
      {"in the heading's take", 1, 40, heading(60).substr(0, 40)},
      {"in the record", 2, 10, heading(60) + std::string(kRecord, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    kept_.close();
    host.remove("ipad/billing.txt.kept");
    EXPECT_TRUE(keep(0));
    files.failCall(FaultCall::Append, c.append, ENOSPC, c.written);
    EXPECT_THROW(keep(60), IoError);
    files.clearFault();
    trap.TRAP(Handler::RadiusOutput, trapInfo);
    kept_.placeBeside("ipad/billing.txt");  // the next pass
    EXPECT_FALSE(keep(0));
    EXPECT_TRUE(keep(60));
    EXPECT_FALSE(keep(60));
    EXPECT_EQ(host.contents("ipad/billing.txt.kept"),
              heading(0) + kRecord + c.cut + "\n" + heading(60) + kRecord);
  }
}

// What stands at the file's name and is no regular file is neither followed nor waited on; a
// failed write is error 08 naming the file.
TEST_F(KeptRecordsTest, AFileThatCannotBeWrittenIsErrorEightNamingIt) {
  host.putSpecial("ipad/billing.txt.kept", FileType::Fifo);
  try {
    keep(0);
    FAIL() << "kept in a FIFO";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number, kShortWrite);
    EXPECT_EQ(error.hostPath, "ipad/billing.txt.kept");
    EXPECT_EQ(error.explanation, "ipad/billing.txt.kept is a FIFO, not a regular file -- left alone.");
  }
  host.remove("ipad/billing.txt.kept");
  files.failAlways(FaultCall::Append, ENOSPC);
  trap.TRAP(Handler::RadiusOutput, trapInfo);
  try {
    keep(0);
    FAIL() << "kept on a full disk";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number, kShortWrite);
    EXPECT_EQ(error.hostCode, ENOSPC);
    EXPECT_EQ(error.hostPath, "ipad/billing.txt.kept");
  }
}

}  // namespace
}  // namespace dialmate
