/*
 * Checks the text-field operations one by one through tables of rows, then chained together, then
 * in a long random run. A row gives a field's state before an operation, the state expected after
 * it and the expected flags. The states are turned into real fields by make and compared as
 * strings by describe, so stale bytes past the logical length count as well as the pointers. The
 * operations report through one shared flags object, so table cases run under forBothPresets,
 * which sets that object before the row's fields are built and the operation runs. Positions count
 * from 1, and a form pointer of 0 means a null field.
 */
#include "text/text_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace dialmate {
namespace {

// A field whose buffer, form pointer and logical length are written out in full. The buffer
// text may be shorter than the capacity: the rest is blanks, as in a new field.
struct FieldState {
  std::size_t capacity;
  // Only a view: the text must outlive the row, which string literals do and a temporary
  // std::string would not.
  std::string_view buffer;
  // Position of the current character, counted from 1. With 0 the field is null, even if ll is
  // larger than 0.
  std::size_t fp;
  std::size_t ll;
};

// Starts from a new, all-blank field, so text shorter than the capacity leaves blanks behind it:
// {10, "abc", 1, 3} holds "abc" and seven blanks.
TextField make(const FieldState& state) {
  TextField field(state.capacity);
  // The smaller of the two sizes keeps a text longer than the capacity from being written past the
  // buffer.
  std::memcpy(field.buffer(), state.buffer.data(), std::min(state.buffer.size(), state.capacity));
  field.setPointers(state.fp, state.ll);
  return field;
}

// "buffer|fp|ll", so a failing row shows the whole state at once.
std::string describe(const TextField& field) {
  // The view spans the full capacity, so {5, "abc", 0, 3} reads "abc  |0|3". A byte changed beyond
  // the logical length therefore fails a row too.
  return std::string(field.bufferView()) + "|" + std::to_string(field.formPointer()) + "|" +
         std::to_string(field.logicalLength());
}

// Going through make pads the expected text to its capacity, so a row may write "abc" for a field
// of 10 and still compare equal.
std::string describe(const FieldState& state) { return describe(make(state)); }

// What an operation must leave in the flags: a value for each flag it names, nullopt for the
// flags it must not write. Over is written by no field operation.
struct Want {
  // An empty optional is not the same as false: false demands that the operation turned the flag
  // off, empty demands that it kept the preset.
  std::optional<bool> equal = std::nullopt;
  std::optional<bool> eos = std::nullopt;
  std::optional<bool> less = std::nullopt;
};

// All members get the same value, so their order in the struct does not matter here.
void setAllFlags(bool value) { flags = ConditionFlags{value, value, value, value}; }

// Compares the shared flags with what the row wants, falling back to the preset for a flag the row
// leaves out. With the preset on and want {.eos = false}, Eos must be off while Equal, Less and
// Over must still be on.
void expectFlags(const std::string& row, bool preset, const Want& want) {
  std::string where = row + (preset ? " (flags preset on)" : " (flags preset off)");
  EXPECT_EQ(flags.equal, want.equal.value_or(preset)) << where << ": Equal";
  EXPECT_EQ(flags.eos, want.eos.value_or(preset)) << where << ": Eos";
  EXPECT_EQ(flags.less, want.less.value_or(preset)) << where << ": Less";
  EXPECT_EQ(flags.over, preset) << where << ": Over";
}

// Runs a case twice, once with every flag on beforehand and once with every flag off, so that
// each named flag is seen to be written both ways and each other flag to be left alone.
void forBothPresets(const std::function<void(bool preset)>& run) {
  for (bool preset : {false, true}) {
    // The preset comes before the callback builds its fields, so a flag disturbed while building
    // them would show up as well as one written by the operation.
    setAllFlags(preset);
    run(preset);
  }
}

// A std::string or std::vector member would break this check, because copying one is not trivial.
static_assert(std::is_trivially_copyable_v<TextField>,
              "a field owns no memory beyond its fixed buffer");

// ---------------------------------------------------------------- field shape

TEST(TextFieldTest, NewFieldsAndConstants) {
  TextField variable(120);
  EXPECT_EQ(variable.capacity(), 120u);
  EXPECT_TRUE(variable.isNull());
  EXPECT_EQ(describe(variable), std::string(120, ' ') + "|0|0");

  TextField largest(255);
  EXPECT_EQ(largest.capacity(), 255u);

  // A constant gets a capacity equal to its text, as the missing blanks in the next comparison
  // show, and it starts with the pointer on its first character.
  TextField dynamic = TextField::constant("DYNAMIC");
  EXPECT_EQ(describe(dynamic), "DYNAMIC|1|7");
  EXPECT_EQ(dynamic.activePart(), "DYNAMIC");
  EXPECT_EQ(dynamic.leadingPart(), "DYNAMIC");

  TextField partial = make({10, "ABCDEFGHIJ", 3, 6});
  // The active part runs from the pointer to the logical length, both included: positions 3 to 6
  // of the buffer. The leading part ends at the same place but starts at position 1.
  EXPECT_EQ(partial.activePart(), "CDEF");
  EXPECT_EQ(partial.leadingPart(), "ABCDEF");
  // A null pointer hides the text from both parts although three characters lie within the length.
  // The temporary field lives until the comparison ends, so the result can be read there even if
  // it is a view.
  EXPECT_EQ(make({10, "ABC", 0, 3}).activePart(), "");
  EXPECT_EQ(make({10, "ABC", 0, 3}).leadingPart(), "");
}

// ---------------------------------------------------------------- CLEAR, LENSET

TEST(TextFieldTest, ClearAndLensetKeepTheBufferAndWriteNoFlag) {
  struct Case {
    const char* name;
    // Both operations take just the field, so a plain function pointer lets them share one table.
    void (*operation)(TextField&);
    FieldState before;
    // CLEAR sets pointer and length to 0. LENSET copies the pointer into the length, so pointer 3
    // with length 6 becomes 3 and 3, and a null field ends with length 0. The bytes are written
    // out again because neither may touch them.
    FieldState after;
  } cases[] = {
      {"CLEAR keeps the bytes", CLEAR, {6, "abcdef", 2, 5}, {6, "abcdef", 0, 0}},
      {"CLEAR of a null field", CLEAR, {3, "xyz", 0, 2}, {3, "xyz", 0, 0}},
      {"LENSET cuts at the pointer", LENSET, {6, "abcdef", 3, 6}, {6, "abcdef", 3, 3}},
      {"LENSET at the end", LENSET, {6, "abcdef", 6, 6}, {6, "abcdef", 6, 6}},
      {"LENSET of a null field", LENSET, {6, "abcdef", 0, 4}, {6, "abcdef", 0, 0}},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField field = make(c.before);
      c.operation(field);
      EXPECT_EQ(describe(field), describe(c.after)) << c.name;
      // An empty Want names no flag, so all four must still hold the preset.
      expectFlags(c.name, preset, {});
    });
  }
}

// ---------------------------------------------------------------- RESET, BUMP

TEST(TextFieldTest, Reset) {
  struct Case {
    const char* name;
    FieldState before;
    // An absolute position, not a distance. Beyond the length it also lengthens the field, up to
    // the capacity: with length 3 and capacity 10, a 5 gives pointer and length 5, and a 15 gives
    // 10 for both.
    std::size_t n;
    FieldState after;
    // On when the field had to be lengthened, even if the position was reached in full. The
    // characters taken in are whatever the buffer held: "abcdef" cut to 3 and reset to 5 shows
    // "de" again.
    bool eos;
  } cases[] = {
      {"within the length", {10, "abcdef", 1, 6}, 4, {10, "abcdef", 4, 6}, false},
      {"to the length", {10, "abcdef", 1, 6}, 6, {10, "abcdef", 6, 6}, false},
      {"backwards", {10, "abcdef", 5, 6}, 2, {10, "abcdef", 2, 6}, false},
      {"zero makes it null", {10, "abcdef", 3, 6}, 0, {10, "abcdef", 0, 6}, false},
      {"zero on an empty field", {10, "", 0, 0}, 0, {10, "", 0, 0}, false},
      {"a null field with a length", {10, "abcdef", 0, 6}, 1, {10, "abcdef", 1, 6}, false},
      {"lengthened within the capacity", {10, "abcdef", 2, 3}, 5, {10, "abcdef", 5, 5}, true},
      {"lengthened past the capacity", {10, "abc", 1, 3}, 15, {10, "abc", 10, 10}, true},
      {"one on an empty field", {10, "", 0, 0}, 1, {10, "", 1, 1}, true},
      // A 120-character record field after reading a 10-character record.
      {"120 over a 10-character record", {120, "0123456789", 1, 10}, 120,
       {120, "0123456789", 120, 120}, true},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField field = make(c.before);
      RESET(field, c.n);
      EXPECT_EQ(describe(field), describe(c.after)) << c.name;
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

TEST(TextFieldTest, Bump) {
  struct Case {
    const char* name;
    FieldState before;
    // A signed distance from the current pointer. The result must lie from 1 to the length, or the
    // pointer stays put and Eos goes on: from 2, a step of -2 would give 0 and is refused.
    int n;
    // The row needs just the pointer, since bytes and length are taken from the state before. A
    // step of 0 is checked like the others, so it is refused on a null field.
    std::size_t fpAfter;
    bool eos;
  } cases[] = {
      {"+1 forwards", {10, "abcdef", 2, 6}, 1, 3, false},
      {"-1 backwards", {10, "abcdef", 2, 6}, -1, 1, false},
      {"-2 backwards", {10, "abcdef", 5, 6}, -2, 3, false},
      {"-1 at position 1 is refused", {10, "abcdef", 1, 6}, -1, 1, true},
      {"-2 from position 2 is refused", {10, "abcdef", 2, 6}, -2, 2, true},
      {"+1 at the length is refused", {10, "abcdef", 6, 6}, 1, 6, true},
      {"+1 into the buffer beyond the length is refused", {10, "abcdef", 3, 3}, 1, 3, true},
      {"+1 on a null field with a length", {10, "abcdef", 0, 6}, 1, 1, false},
      {"+1 on an empty field is refused", {10, "", 0, 0}, 1, 0, true},
      {"-1 on a null field is refused", {10, "abcdef", 0, 6}, -1, 0, true},
      {"0 keeps a valid pointer", {10, "abcdef", 4, 6}, 0, 4, false},
      {"0 on a null field is refused", {10, "abcdef", 0, 6}, 0, 0, true},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField field = make(c.before);
      BUMP(field, c.n);
      // Reusing the old length here is what proves that a step past it never lengthens the field,
      // unlike RESET.
      EXPECT_EQ(describe(field), describe({c.before.capacity, c.before.buffer, c.fpAfter,
                                           c.before.ll}))
          << c.name;
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

// A refused step back leaves the pointer where it was, so the next comparison looks at the
// same character again and clears Eos.
TEST(TextFieldTest, RefusedBumpThenCmatchLooksAtTheSameCharacter) {
  TextField field = make({10, "x;y", 1, 3});
  // Replaces whatever an earlier test left in the shared flags.
  flags = {};
  // The pointer is at 1, so the step would lead to 0 and is refused, leaving it on the 'x' that
  // the next call compares.
  BUMP(field, -1);
  EXPECT_TRUE(flags.eos);
  CMATCH('x', field);
  EXPECT_TRUE(flags.equal);
  EXPECT_FALSE(flags.eos);
}

// ---------------------------------------------------------------- MOVE, APPEND

struct CopyCase {
  const char* name;
  FieldState source;
  // Its bytes matter to both operations, since those not written over must survive. Its pointer
  // matters to APPEND, which writes just behind it, while MOVE writes from position 1 whatever the
  // pointer was.
  FieldState destination;
  FieldState after;
  bool eos;
};

// MOVE copies the source's active part to the front, sets the pointer to 1 and the length to the
// number copied. "key=value" from position 5 to 9 gives 9 - 5 + 1 = 5 characters. Eos goes on when
// the capacity cuts the text. A null source makes the destination null but keeps its length and
// bytes, with Eos off.
TEST(TextFieldTest, Move) {
  CopyCase cases[] = {
      {"whole source", {10, "hello", 1, 5}, {8, "........", 3, 8}, {8, "hello...", 1, 5}, false},
      {"active part from the pointer", {10, "key=value", 5, 9}, {8, "", 0, 0},
       {8, "value", 1, 5}, false},
      {"exactly the capacity", {10, "ABCDEFGH", 1, 8}, {8, "", 0, 0}, {8, "ABCDEFGH", 1, 8},
       false},
      {"cut at the capacity", {12, "ABCDEFGHIJKL", 1, 12}, {8, "", 0, 0}, {8, "ABCDEFGH", 1, 8},
       true},
      {"into a null destination", {3, "xyz", 2, 3}, {5, "abcde", 0, 5}, {5, "yzcde", 1, 2},
       false},
      {"null source into 'abc'", {10, "zzz", 0, 3}, {5, "abc", 1, 3}, {5, "abc", 0, 3}, false},
      {"null empty source", {10, "", 0, 0}, {5, "abc", 2, 3}, {5, "abc", 0, 3}, false},
  };
  for (const CopyCase& c : cases) {
    forBothPresets([&](bool preset) {
      TextField source = make(c.source);
      TextField destination = make(c.destination);
      MOVE(source, destination);
      EXPECT_EQ(describe(destination), describe(c.after)) << c.name;
      EXPECT_EQ(describe(source), describe(c.source)) << c.name << ": source changed";
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

TEST(TextFieldTest, MoveOfAFieldOntoItselfShiftsItsActivePartToTheFront) {
  // Positions 4 to 7 go to 1 to 4, so position 4 is both read and written. Its 'c' must be read
  // before 'f' lands there. Positions 5 to 7 keep "def", which gives "cdefdef".
  TextField field = make({8, "ab:cdef", 4, 7});
  MOVE(field, field);
  EXPECT_EQ(describe(field), describe({8, "cdefdef", 1, 4}));
}

// APPEND writes after the destination's pointer and moves both pointer and length to the last
// character written. With pointer 3 and capacity 6 there is room for 3, so "12345" is cut to "123"
// and Eos goes on. Text behind the new end drops out of the length but stays in the buffer. A null
// source changes nothing and turns Eos on, where MOVE turns it off.
TEST(TextFieldTest, Append) {
  // Named strings, because the rows keep only views of them until the loop is done.
  const std::string forty(40, 'Q');
  const std::string thirty(30, 'Q');
  CopyCase cases[] = {
      {"after the pointer, not the length", {2, "XY", 1, 2}, {6, "ABCDEF", 2, 6},
       {6, "ABXYEF", 4, 4}, false},
      {"at the end", {3, "ghi", 1, 3}, {10, "abcdef", 6, 6}, {10, "abcdefghi", 9, 9}, false},
      {"into a cleared field", {5, "hello", 1, 5}, {10, "zzzzzzzzzz", 0, 0},
       {10, "hellozzzzz", 5, 5}, false},
      {"40 characters into a cleared field of 30", {40, forty, 1, 40}, {30, "", 0, 0},
       {30, thirty, 30, 30}, true},
      {"cut at the room left", {5, "12345", 1, 5}, {6, "abcd", 3, 4}, {6, "abc123", 6, 6}, true},
      {"exactly the room left", {3, "123", 1, 3}, {6, "abc", 3, 3}, {6, "abc123", 6, 6}, false},
      {"no room cuts the length to the pointer", {3, "123", 1, 3}, {6, "abcdef", 6, 6},
       {6, "abcdef", 6, 6}, true},
      {"exactly the room after a pointer before the length", {4, "WXYZ", 1, 4},
       {6, "abcdef", 2, 6}, {6, "abWXYZ", 6, 6}, false},
      {"the source's active part only", {8, "skip:me", 6, 7}, {5, "", 0, 0}, {5, "me", 2, 2},
       false},
      {"null source changes nothing", {4, "abcd", 0, 4}, {6, "xyz", 1, 3}, {6, "xyz", 1, 3},
       true},
  };
  for (const CopyCase& c : cases) {
    forBothPresets([&](bool preset) {
      TextField source = make(c.source);
      TextField destination = make(c.destination);
      APPEND(source, destination);
      EXPECT_EQ(describe(destination), describe(c.after)) << c.name;
      EXPECT_EQ(describe(source), describe(c.source)) << c.name << ": source changed";
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

// ---------------------------------------------------------------- CMOVE

TEST(TextFieldTest, Cmove) {
  struct Case {
    const char* name;
    std::optional<FieldState> fieldOperand;  // nullopt: the literal '#'
    FieldState destination;
    // One character is stored at the destination's pointer, and neither pointer nor length moves.
    // If either side is null, nothing is stored and Eos goes on.
    FieldState after;
    bool eos;
  } cases[] = {
      {"literal at the pointer", std::nullopt, {5, "abcde", 3, 5}, {5, "ab#de", 3, 5}, false},
      {"literal at position 1", std::nullopt, {5, "abcde", 1, 1}, {5, "#bcde", 1, 1}, false},
      {"literal into a null field stores nothing", std::nullopt, {5, "abcde", 0, 5},
       {5, "abcde", 0, 5}, true},
      {"the character at the operand's pointer", FieldState{4, "wxyz", 3, 4}, {5, "abcde", 2, 5},
       {5, "aycde", 2, 5}, false},
      {"null field operand stores nothing", FieldState{4, "wxyz", 0, 4}, {5, "abcde", 2, 5},
       {5, "abcde", 2, 5}, true},
      {"both null", FieldState{4, "wxyz", 0, 4}, {5, "abcde", 0, 0}, {5, "abcde", 0, 0}, true},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField destination = make(c.destination);
      // The engaged optional selects the field form, where the character under the operand's
      // pointer is stored: 'y' for "wxyz" at 3.
      if (c.fieldOperand) {
        TextField operand = make(*c.fieldOperand);
        CMOVE(operand, destination);
      } else {
        CMOVE('#', destination);
      }
      EXPECT_EQ(describe(destination), describe(c.after)) << c.name;
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

// ---------------------------------------------------------------- MATCH, CMATCH

TEST(TextFieldTest, Match) {
  struct Case {
    const char* name;
    FieldState pattern;
    FieldState field;
    // Values stand in the order Equal, Eos, Less. The active parts are compared over the shorter
    // length, and Less says the field is lower. It also goes on when the compared part is equal
    // but the field is shorter: "DYN" against "DYNAMIC" gives Equal and Less, "DYNAMIC1" only
    // Equal. A null side gives Eos alone.
    Want want;
  } cases[] = {
      {"'DYN' is a leading part of the pattern", {7, "DYNAMIC", 1, 7}, {10, "DYN", 1, 3},
       {true, false, true}},
      {"'DYNAMIC1' begins with the pattern", {7, "DYNAMIC", 1, 7}, {10, "DYNAMIC1", 1, 8},
       {true, false, false}},
      {"'DYNAMIB' is lower", {7, "DYNAMIC", 1, 7}, {10, "DYNAMIB", 1, 7}, {false, false, true}},
      {"'DYNAMID' is higher", {7, "DYNAMIC", 1, 7}, {10, "DYNAMID", 1, 7}, {false, false, false}},
      {"the same text", {7, "DYNAMIC", 1, 7}, {7, "DYNAMIC", 1, 7}, {true, false, false}},
      {"a lower first character of a shorter field", {7, "DYNAMIC", 1, 7}, {10, "A", 1, 1},
       {false, false, true}},
      {"a higher character of a shorter field", {7, "DYNAMIC", 1, 7}, {10, "DZ", 1, 2},
       {false, false, false}},
      {"the field's active part", {3, "DYN", 1, 3}, {10, "x=DYNAMIC", 3, 9},
       {true, false, false}},
      {"the pattern's active part", {7, "#DYN", 2, 4}, {3, "DYN", 1, 3}, {true, false, false}},
      {"no case folding", {3, "dyn", 1, 3}, {3, "DYN", 1, 3}, {false, false, true}},
      {"unsigned bytes", {1, "a", 1, 1}, {1, "\xE9", 1, 1}, {false, false, false}},
      {"null field", {7, "DYNAMIC", 1, 7}, {10, "DYNAMIC", 0, 7}, {false, true, false}},
      {"null pattern", {7, "DYNAMIC", 0, 7}, {10, "DYNAMIC", 1, 7}, {false, true, false}},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField pattern = make(c.pattern);
      TextField field = make(c.field);
      MATCH(pattern, field);
      expectFlags(c.name, preset, c.want);
      EXPECT_EQ(describe(field), describe(c.field)) << c.name << ": field changed";
      EXPECT_EQ(describe(pattern), describe(c.pattern)) << c.name << ": pattern changed";
    });
  }
}

TEST(TextFieldTest, Cmatch) {
  TextField semicolonAt2 = make({5, "a;b", 2, 3});
  TextField nullRecord = make({80, "", 0, 0});
  // As an unsigned byte this is 233 and ranks above 'z' at 122. Compared as a signed char it would
  // be negative and rank below.
  TextField highByte = make({1, "\xE9", 1, 1});
  // Every position within the length holds the character compared, so reading the buffer in spite
  // of the null pointer would wrongly give Equal.
  TextField nullWithLength = make({5, ";;;", 0, 3});
  struct Case {
    const char* name;
    // Takes a literal or a field. The fields are named variables above the table, so they outlive
    // the rows built from them.
    CharOperand first;
    // Less describes this operand against the first: ';' is 59 and 'b' is 98, so 'b' first and ';'
    // second turns Less on.
    CharOperand second;
    Want want;
  } cases[] = {
      {"literal equals the character at the pointer", ';', semicolonAt2, {true, false, false}},
      {"second is lower", 'b', semicolonAt2, {false, false, true}},
      {"second is higher", ' ', semicolonAt2, {false, false, false}},
      {"two literals", 'a', 'a', {true, false, false}},
      {"two fields", semicolonAt2, semicolonAt2, {true, false, false}},
      {"unsigned bytes", 'z', highByte, {false, false, false}},
      {"';' against an empty record", ';', nullRecord, {false, true, false}},
      {"a null field keeps no character", ';', nullWithLength, {false, true, false}},
      {"null first operand", nullRecord, ';', {false, true, false}},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      CMATCH(c.first, c.second);
      expectFlags(c.name, preset, c.want);
    });
  }
}

// ---------------------------------------------------------------- SCAN

TEST(TextFieldTest, Scan) {
  struct Case {
    const char* name;
    char character;
    FieldState before;
    std::size_t fpAfter;
    bool equal;
    // On for a null field only. A character that is not found turns off Equal and Eos alike, so
    // the two outcomes can be told apart.
    bool eos;
  } cases[] = {
      {"a blank after an address", ' ', {15, "10.1.1.1", 1, 15}, 9, true, false},
      {"no blank", ' ', {8, "10.1.1.1", 1, 8}, 1, false, false},
      {"the first occurrence", '.', {15, "10.1.1.1", 1, 8}, 3, true, false},
      {"from the pointer on", '.', {15, "10.1.1.1", 4, 8}, 5, true, false},
      {"the character at the pointer", '1', {15, "10.1.1.1", 4, 8}, 4, true, false},
      {"not before the pointer", '0', {15, "10.1.1.1", 3, 8}, 3, false, false},
      {"not beyond the length", 'X', {15, "abcX", 1, 3}, 1, false, false},
      {"null field", 'a', {15, "abc", 0, 3}, 0, false, true},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField field = make(c.before);
      SCAN(c.character, field);
      EXPECT_EQ(describe(field),
                describe({c.before.capacity, c.before.buffer, c.fpAfter, c.before.ll}))
          << c.name;
      expectFlags(c.name, preset, {.equal = c.equal, .eos = c.eos});
    });
  }
}

// ---------------------------------------------------------------- UNPACK

TEST(TextFieldTest, Unpack) {
  struct Case {
    const char* name;
    FieldState source;
    // Filled in order, each up to its own capacity, with the rest blanked: ten characters into
    // four fields of 4 give 4, 4, 2 and 0. A field that gets nothing becomes null.
    std::vector<FieldState> destinations;  // before
    // Matched to the destinations by index without a bounds check, so a row needs as many states
    // here as there.
    std::vector<FieldState> after;
    // Depends on the source being null. Text left over after the last destination is dropped with
    // Eos off.
    bool eos;
  } cases[] = {
      {"'ABCDEFGHIJ' into four fields of 4",
       {12, "ABCDEFGHIJ", 1, 10},
       {{4, "", 0, 0}, {4, "", 0, 0}, {4, "", 0, 0}, {4, "", 0, 0}},
       {{4, "ABCD", 1, 4}, {4, "EFGH", 1, 4}, {4, "IJ  ", 1, 2}, {4, "    ", 0, 0}},
       false},
      {"old contents are blanked",
       {12, "ABCDEFG", 1, 7},
       {{4, "wxyz", 2, 3}, {6, "uvwxyz", 1, 6}, {3, "qrs", 1, 3}},
       {{4, "ABCD", 1, 4}, {6, "EFG   ", 1, 3}, {3, "   ", 0, 0}},
       false},
      {"from the source's pointer",
       {12, "skip:ABCDE", 6, 10},
       {{3, "", 0, 0}, {3, "", 0, 0}},
       {{3, "ABC", 1, 3}, {3, "DE ", 1, 2}},
       false},
      {"exactly the source's length",
       {6, "ABCDEF", 1, 6},
       {{2, "", 0, 0}, {4, "", 0, 0}, {2, "zz", 1, 2}},
       {{2, "AB", 1, 2}, {4, "CDEF", 1, 4}, {2, "  ", 0, 0}},
       false},
      {"more text than destinations",
       {12, "ABCDEFGHIJ", 1, 10},
       {{3, "", 0, 0}},
       {{3, "ABC", 1, 3}},
       false},
      {"null source: every destination null and blank",
       {12, "ABCDEFGHIJ", 0, 10},
       {{4, "wxyz", 2, 3}, {2, "uv", 1, 2}},
       {{4, "    ", 0, 0}, {2, "  ", 0, 0}},
       true},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField source = make(c.source);
      std::vector<TextField> destinations;
      // The vector is filled completely before an address is taken from it, because push_back may
      // move the elements and leave earlier pointers dangling.
      for (const FieldState& state : c.destinations) destinations.push_back(make(state));
      // The operation takes a braced list of pointers, whose size is fixed when compiling, so each
      // number of destinations needs its own call. A row with a new count needs a new case.
      switch (destinations.size()) {
        case 1: UNPACK(source, {&destinations[0]}); break;
        case 2: UNPACK(source, {&destinations[0], &destinations[1]}); break;
        case 3: UNPACK(source, {&destinations[0], &destinations[1], &destinations[2]}); break;
        case 4:
          UNPACK(source, {&destinations[0], &destinations[1], &destinations[2],
                          &destinations[3]});
          break;
        // FAIL returns from the lambda, so the checks below are skipped for this preset and the
        // loop goes on.
        default: FAIL() << c.name << ": table row has an unexpected shape";
      }
      for (std::size_t i = 0; i < destinations.size(); ++i) {
        EXPECT_EQ(describe(destinations[i]), describe(c.after[i]))
            << c.name << ": destination " << i + 1;
      }
      EXPECT_EQ(describe(source), describe(c.source)) << c.name << ": source changed";
      expectFlags(c.name, preset, {.eos = c.eos});
    });
  }
}

// ---------------------------------------------------------------- REPLACE

TEST(TextFieldTest, Replace) {
  struct Case {
    const char* name;
    // Pairs of characters, the one to find and then its replacement, read from the table's active
    // part. In the last row the literal is split after "\xE9" because the following E would
    // otherwise be read as another hex digit.
    FieldState table;
    FieldState before;
    // Each character of the active part is looked up once, and the first matching pair wins. With
    // the table "abbc", 'a' becomes 'b' and the old 'b' becomes 'c', giving "bc" and not "cc".
    FieldState after;
    bool equal;
    // On when the table's active part has an odd length, even if the field is null. A null table
    // or field with no such oddity leaves Eos and Equal off.
    bool eos;
  } cases[] = {
      {"'dynamic' to upper case", {14, "dDyYnNaAmMiIcC", 1, 14}, {10, "dynamic", 1, 7},
       {10, "DYNAMIC", 1, 7}, true, false},
      {"nothing to replace", {14, "dDyYnNaAmMiIcC", 1, 14}, {15, "10.0.0.1", 1, 8},
       {15, "10.0.0.1", 1, 8}, false, false},
      {"a replacement is not looked up again", {4, "abbc", 1, 4}, {2, "ab", 1, 2},
       {2, "bc", 1, 2}, true, false},
      {"the first matching pair wins", {4, "aXaY", 1, 4}, {3, "aaa", 1, 3}, {3, "XXX", 1, 3},
       true, false},
      {"only the active part", {2, "aA", 1, 2}, {8, "aaaaaaaa", 3, 5}, {8, "aaAAAaaa", 3, 5},
       true, false},
      {"the table's active part", {6, "xYaA", 3, 4}, {4, "xaxa", 1, 4}, {4, "xAxA", 1, 4},
       true, false},
      {"a table of three replaces nothing", {3, "aAb", 1, 3}, {4, "abab", 1, 4},
       {4, "abab", 1, 4}, false, true},
      {"an odd table on a null field", {3, "aAb", 1, 3}, {4, "abab", 0, 4}, {4, "abab", 0, 4},
       false, true},
      {"null table", {2, "aA", 0, 2}, {4, "abab", 1, 4}, {4, "abab", 1, 4}, false, false},
      {"null field", {2, "aA", 1, 2}, {4, "abab", 0, 4}, {4, "abab", 0, 4}, false, false},
      {"unsigned bytes", {2, "\xE9" "E", 1, 2}, {3, "\xE9t\xE9", 1, 3}, {3, "EtE", 1, 3}, true,
       false},
  };
  for (const Case& c : cases) {
    forBothPresets([&](bool preset) {
      TextField table = make(c.table);
      TextField field = make(c.before);
      REPLACE(table, field);
      EXPECT_EQ(describe(field), describe(c.after)) << c.name;
      expectFlags(c.name, preset, {.equal = c.equal, .eos = c.eos});
    });
  }
}

// ---------------------------------------------------------------- constants as operands

// The converters hand literal texts and characters straight to the operations.
TEST(TextFieldTest, ConstantsAndLiteralsAsOperands) {
  TextField address(15);
  flags = {};
  MOVE(TextField::constant("DYNAMIC"), address);
  EXPECT_EQ(address.activePart(), "DYNAMIC");
  // Both active parts have 7 characters, so Less stays off. The field's capacity of 15 plays no
  // part in the comparison.
  MATCH(TextField::constant("DYNAMIC"), address);
  EXPECT_TRUE(flags.equal);
  EXPECT_FALSE(flags.less);

  TextField line(20);
  // The new field has pointer 0, so the text starts at position 1 and leaves the pointer at 12.
  // The next APPEND goes on from there.
  APPEND(TextField::constant("Framed-IP = "), line);
  APPEND(TextField::constant("10.1.1.1"), line);
  EXPECT_EQ(line.leadingPart(), "Framed-IP = 10.1.1.1");
  // 12 and 8 characters fill the capacity of 20 exactly, which is not a cut.
  EXPECT_FALSE(flags.eos);

  // APPEND left the pointer on the last character. Without this step CMOVE would write over the
  // final '1', and SCAN would start behind the '='.
  RESET(line, 1);
  CMOVE('f', line);
  CMATCH('f', line);
  EXPECT_TRUE(flags.equal);
  SCAN('=', line);
  EXPECT_TRUE(flags.equal);
  EXPECT_EQ(line.formPointer(), 11u);

  // The pointer is still at 11 from SCAN, so the pair '1' to 'I' is applied from the '=' onwards,
  // which takes in the whole address.
  REPLACE(TextField::constant("1I"), line);
  EXPECT_TRUE(flags.equal);
  EXPECT_EQ(line.leadingPart(), "framed-IP = I0.I.I.I");
}

// ---------------------------------------------------------------- invariant

// Whatever the sequence of operations, a field keeps formPointer <= logicalLength <= capacity
// (or a form pointer of 0) and never reads or writes outside its capacity.
TEST(TextFieldTest, RandomSequencesKeepTheInvariant) {
  // A fixed seed repeats the same sequence in each run, so the step number in a failure leads back
  // to the same state.
  std::mt19937 random(20261222);
  // The capacities differ widely, so copies between the fields are sometimes cut and sometimes
  // fit. States carry over from step to step.
  TextField fields[] = {TextField(1), TextField(4), TextField(15), TextField(120)};
  // Six characters make three pairs. An odd number would have REPLACE refuse every call.
  TextField table = TextField::constant("aAbB.-");
  // Two picks may give the same field, so MOVE, APPEND, MATCH and UNPACK also run with a field as
  // both operands.
  auto pick = [&]() -> TextField& { return fields[random() % 4]; };
  for (int step = 0; step < 20000; ++step) {
    TextField& a = pick();
    TextField& b = pick();
    // Gives -4 to 4. The cast comes before the subtraction, which would wrap around in unsigned
    // arithmetic.
    int count = static_cast<int>(random() % 9) - 4;
    switch (random() % 12) {
      case 0: CLEAR(a); break;
      case 1: MOVE(b, a); break;
      case 2: APPEND(b, a); break;
      case 3: CMOVE(static_cast<char>('a' + random() % 3), a); break;
      // Positions 0 to 129 reach past the largest capacity of 120. All fields start null and
      // empty, and RESET is the operation that first gives one a position. Until then the others
      // have nothing to copy, step over or change.
      case 4: RESET(a, random() % 130); break;
      case 5: BUMP(a, count); break;
      case 6: LENSET(a); break;
      case 7: MATCH(b, a); break;
      case 8: CMATCH('b', a); break;
      case 9: SCAN('a', a); break;
      case 10: UNPACK(b, {&a}); break;
      case 11: REPLACE(table, a); break;
    }
    // Checks all four fields, not just the two picked, so a write that strays into another field's
    // pointers is noticed.
    for (const TextField& f : fields) {
      ASSERT_LE(f.logicalLength(), f.capacity()) << "step " << step;
      // Holds for a null field too, since 0 is never above the length. ASSERT ends the test at the
      // first bad step, before later ones build on a broken state.
      ASSERT_LE(f.formPointer(), f.logicalLength()) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace dialmate
