#include "users/user_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "tests/reference/user_split_reference.h"
#include "text/record_bytes.h"

namespace dialmate {
namespace {

// The record field as READ leaves it after reading these bytes (one record, its CR LF after
// them): TABs expanded, cut at 120, the rest of the buffer blank, null when empty.
TextField recordFrom(std::string_view bytes) {
  std::string line = std::string(bytes) + "\r\n";
  MemorySource source(line.data(), line.size());
  TextField record(kUserRecordCapacity);
  RecordRead read = readRecord(source, record.buffer(), kUserRecordCapacity);
  record.setPointers(read.stored == 0 ? 0 : 1, read.stored);
  return record;
}

// The six members, each as its text from position 1: "name|password|address|idle|session|sixth".
std::string describe(const UserEntry& entry) {
  std::string text;
  for (const TextField* member : {&entry.userName, &entry.password, &entry.address,
                                  &entry.idleTimeout, &entry.sessionTimeout, &entry.sixthField}) {
    if (!text.empty()) text += '|';
    text += member->activePart();
    // Each member starts at position 1; a member whose form pointer is elsewhere shows it.
    if (member->formPointer() != 1) text += "@fp" + std::to_string(member->formPointer());
  }
  return text;
}

struct SplitCase {
  const char* name;
  std::string record;
  std::string fields;  // as describe() writes them
};

const std::string k40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

// A 120-character record whose sixth field ends at position 120.
std::string recordOf120(std::string_view sixth) {
  std::string tail = std::string(" secret 10.1.1.1 600 3600 ") + std::string(sixth);
  return std::string(120 - tail.size(), 'n') + tail;
}

TEST(SplitUserRecord, FieldsAsTheStepsGiveThem) {
  const SplitCase cases[] = {
      {"worked example", "jsmith secret 192.168.10.21 600 3600 X",
       "jsmith|secret|192.168.10.21|600|3600|X"},
      {"trailing blanks", "jsmith secret 192.168.10.21 600 3600 X" + std::string(30, ' '),
       "jsmith|secret|192.168.10.21|600|3600|X"},
      {"semicolon not first", " ;x secret DYNAMIC 600 3600 X", " ;x|secret|DYNAMIC|600|3600|X"},
      {"blank in the name", "John Smith secret DYNAMIC 600 3600 X",
       "John Smith|secret|DYNAMIC|600|3600|X"},
      {"two blanks after the name", "jsmith  secret 10.1.1.1 600 3600 X",
       "jsmith |secret|10.1.1.1|600|3600|X"},
      {"two blanks after the address", "jsmith secret 10.1.1.1  600 3600 X",
       "jsmith|secret|10.1.1.1 |600|3600|X"},
      {"three blanks give an extra field", "jsmith secret DYNAMIC   600 3600 X",
       "jsmith secret|DYNAMIC| |600|3600|X"},
      {"four blanks: extra field and a trailing blank", "jsmith secret DYNAMIC    600 3600 X",
       "jsmith secret|DYNAMIC | |600|3600|X"},
      {"TAB after six characters", "jsmith\tsecret DYNAMIC 600 3600 X",
       "jsmith |secret|DYNAMIC|600|3600|X"},
      // Runs of 4 and 5 blanks before X: each gives extra single-blank fields.
      {"TAB-separated fields", "js\tsecret\tDYNAMIC\t600\t3600\tX",
       "js      secret  DYNAMIC 600| | |3600 | |X"},
      {"name of 40 characters", k40 + " secret DYNAMIC 600 3600 X",
       k40.substr(0, 30) + "|secret|DYNAMIC|600|3600|X"},
      {"password of 40 characters", "jsmith " + k40 + " DYNAMIC 600 3600 X",
       "jsmith|" + k40.substr(0, 30) + "|DYNAMIC|600|3600|X"},
      {"address too long", "jsmith secret 192.168.100.200.7 600 3600 X",
       "jsmith|secret|192.168.100.200|600|3600|X"},
      {"120th character belongs to no field", recordOf120("XY"),
       std::string(30, 'n') + "|secret|10.1.1.1|600|3600|X"},
      {"longer record cut at 120", recordOf120("XY") + "ZZZ",
       std::string(30, 'n') + "|secret|10.1.1.1|600|3600|X"},
      {"seventh field", "jsmith secret 10.1.1.1 600 3600 X Y",
       "jsmith secret|10.1.1.1|600|3600|X|Y"},
      {"leading blank", " jsmith secret DYNAMIC 600 3600 X", " jsmith|secret|DYNAMIC|600|3600|X"},
      // The blank found at position 1: the move back is refused and the record keeps length 2.
      {"blank at position 1 before the password", " b c d e f", " b|b|c|d|e|f"},
      {"leading blanks and one field", "   f", "  | | | | |f"},
  };
  for (const SplitCase& c : cases) {
    TextField record = recordFrom(c.record);
    UserEntry entry;
    EXPECT_EQ(splitUserRecord(record, entry, nullptr), UserRecordKind::User) << c.name;
    EXPECT_EQ(describe(entry), c.fields) << c.name;
  }
}

TEST(SplitUserRecord, CommentsAndRecordsThatCannotBeSplit) {
  struct KindCase {
    const char* name;
    std::string record;
    UserRecordKind kind;
  };
  const KindCase cases[] = {
      {"comment", ";jsmith secret DYNAMIC 600 3600 X", UserRecordKind::Comment},
      {"bare semicolon", ";", UserRecordKind::Comment},
      {"empty", "", UserRecordKind::Unusable},
      {"blanks only", std::string(40, ' '), UserRecordKind::Unusable},
      {"119 blanks and a character at 120", std::string(119, ' ') + "X",
       UserRecordKind::Unusable},
      {"one word", "jsmith", UserRecordKind::Unusable},
      {"one character", "x", UserRecordKind::Unusable},
      {"five fields", "jsmith secret DYNAMIC 600 3600", UserRecordKind::Unusable},
      {"sixth field the character at 120", recordOf120("Y"), UserRecordKind::Unusable},
  };
  for (const KindCase& c : cases) {
    TextField record = recordFrom(c.record);
    UserEntry entry;
    EXPECT_EQ(splitUserRecord(record, entry, nullptr), c.kind) << c.name;
  }
}

// Every record overwrites the members: nothing of a longer earlier record shows through.
TEST(SplitUserRecord, EachRecordOverwritesTheEntry) {
  UserEntry entry;
  TextField first = recordFrom("jonathan.smith longsecret 192.168.100.200 1200 36000 XYZ");
  ASSERT_EQ(splitUserRecord(first, entry, nullptr), UserRecordKind::User);
  TextField second = recordFrom("js pw dyn 6 36 X");
  ASSERT_EQ(splitUserRecord(second, entry, nullptr), UserRecordKind::User);
  EXPECT_EQ(describe(entry), "js|pw|dyn|6|36|X");
}


// Records of blanks and one letter in random arrangements: each split ends. Blanks only, or
// fewer than five blanks in front of the last character that is not one, leave too few to take
// the fields from; a leading blank is found again at position 1 by every search, so such a
// record always splits.
TEST(SplitUserRecord, EveryRecordEnds) {
  std::mt19937 random(4);
  for (int row = 0; row < 20000; ++row) {
    std::size_t length = random() % 121;
    std::string record(length, 'x');
    int blankShare = static_cast<int>(random() % 100);
    for (char& c : record) {
      if (static_cast<int>(random() % 100) < blankShare) c = ' ';
    }
    TextField field = recordFrom(record);
    UserEntry entry;
    UserRecordKind kind = splitUserRecord(field, entry, nullptr);

    std::string considered = record.substr(0, 119);
    std::size_t last = considered.find_last_not_of(' ');
    std::size_t blanks = 0;
    if (last != std::string::npos) {
      for (std::size_t i = 0; i < last; ++i) blanks += considered[i] == ' ';
    }
    if (last == std::string::npos || (record[0] != ' ' && blanks < 5)) {
      ASSERT_EQ(kind, UserRecordKind::Unusable) << "[" << record << "]";
    } else if (record[0] == ' ') {
      ASSERT_EQ(kind, UserRecordKind::User) << "[" << record << "]";
    }
    if (kind == UserRecordKind::User) {
      for (const TextField* member : {&entry.userName, &entry.password, &entry.address,
                                      &entry.idleTimeout, &entry.sessionTimeout,
                                      &entry.sixthField}) {
        ASSERT_EQ(member->formPointer(), 1u) << "[" << record << "]";
      }
    }
  }
}

// The scanning split against the step-by-step one from the same start: the same record field
// (buffer and pointers), the same entry (members holding what earlier records left) and the
// same flags. Returns what differs, empty when nothing does.
std::string differenceFromReference(const TextField& record, const UserEntry& entry,
                                    ConditionFlags before) {
  UserEntry scanned = entry;
  UserEntry stepped = entry;
  return reference::splitDifference(record, scanned, stepped, before);
}

// Members that an earlier, longer record filled, with pointers of their own.
UserEntry usedEntry() {
  UserEntry entry;
  for (TextField* member : {&entry.userName, &entry.password, &entry.address, &entry.idleTimeout,
                            &entry.sessionTimeout, &entry.sixthField}) {
    for (std::size_t i = 0; i < member->capacity(); ++i) member->buffer()[i] = char('A' + i % 26);
    member->setPointers(2, member->capacity() - 1);
  }
  return entry;
}

// A record field as READ leaves it after these characters (no TAB expansion: the bytes stand
// in the buffer as given), or with the same buffer and other pointers.
TextField recordHolding(std::string_view text) {
  TextField record(kUserRecordCapacity);
  std::string_view kept = text.substr(0, kUserRecordCapacity);
  std::memcpy(record.buffer(), kept.data(), kept.size());
  record.setPointers(kept.empty() ? 0 : 1, kept.size());
  return record;
}

TEST(SplitUserRecord, ScanningSplitLeavesWhatTheStepByStepSplitLeaves) {
  const std::string cases[] = {
      "jsmith secret 192.168.10.21 600 3600 X",
      "jsmith secret 192.168.10.21 600 3600 X" + std::string(30, ' '),
      " ;x secret DYNAMIC 600 3600 X",
      ";comment",
      ";",
      "",
      " ",
      std::string(119, ' '),
      std::string(120, ' '),
      std::string(119, ' ') + "X",
      std::string(118, ' ') + "XY",
      "x",
      "jsmith",
      "jsmith secret DYNAMIC 600 3600",
      "jsmith  secret 10.1.1.1 600 3600 X",
      "jsmith secret DYNAMIC    600 3600 X",
      "js      secret  DYNAMIC 600     3600    X",
      " b c d e f",
      "   f",
      "  f",
      " f",
      "a b c d e f",
      "ab c d e f",
      "a  b",
      "\x01" "b c d e f",
      "\xff" "b c d e f",
      std::string("\0b c d", 7),
      k40 + " " + k40 + " 192.168.100.200.7 600 3600 X",
      recordOf120("XY"),
      recordOf120("Y"),
      recordOf120("XY") + "ZZZ",
      "jsmith secret 10.1.1.1 600 3600 X Y Z W V U T",
      std::string(60, 'n') + " " + std::string(58, 'p'),
      "a" + std::string(117, ' ') + "b",
  };
  const ConditionFlags flagStarts[] = {{}, {true, true, true, true}, {false, true, false, true}};
  for (const std::string& text : cases) {
    for (const ConditionFlags& before : flagStarts) {
      for (int pointers = 0; pointers < 4; ++pointers) {
        TextField record = recordHolding(text);
        // As READ leaves it; null whatever the buffer holds; the form pointer at the end; a
        // comment mark looked for at the end of the record.
        if (pointers == 1) record.setPointers(0, 0);
        if (pointers == 2 && !record.isNull()) {
          record.setPointers(record.logicalLength(), record.logicalLength());
        }
        if (pointers == 3) record.setPointers(1, kUserRecordCapacity);
        for (const UserEntry& entry : {UserEntry{}, usedEntry()}) {
          EXPECT_EQ(differenceFromReference(record, entry, before), "")
              << "[" << text << "] pointers " << pointers;
        }
      }
    }
  }
}

// Records of blanks, letters, comment marks and control and high bytes in random arrangements,
// with random pointers: the two splits leave the same.
TEST(SplitUserRecord, ScanningSplitEqualsTheStepByStepSplitOnRandomRecords) {
  std::mt19937 random(13);
  const char alphabet[] = {' ', ' ', ' ', 'x', ';', '\x01', '\x1f', '\x7f', '\xff', '\0'};
  UserEntry entry = usedEntry();
  for (int row = 0; row < 20000; ++row) {
    TextField record(kUserRecordCapacity);
    std::size_t length = random() % (kUserRecordCapacity + 1);
    std::size_t letters = 1 + random() % std::size(alphabet);
    for (std::size_t i = 0; i < kUserRecordCapacity; ++i) {
      record.buffer()[i] = i < length ? alphabet[random() % letters] : ' ';
    }
    std::size_t logical = random() % (kUserRecordCapacity + 1);
    std::size_t form = logical == 0 ? 0 : random() % (logical + 1);
    record.setPointers(form, logical);
    ConditionFlags before{random() % 2 == 0, random() % 2 == 0, random() % 2 == 0,
                          random() % 2 == 0};
    ASSERT_EQ(differenceFromReference(record, entry, before), "")
        << "[" << record.bufferView() << "]";
    // The next record starts from what this one left in the members, as in a pass.
    flags = before;
    splitUserRecord(record, entry, nullptr);
  }
}

}  // namespace
}  // namespace dialmate
