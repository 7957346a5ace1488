/*
 * Checks how raw terminal bytes, and the pauses between them, become keys. Each table row is
 * replayed through a fresh KeyDecoder by decode(), and the keys that come out are compared with
 * the expected ones as text, so that a mismatch prints readable names. Two further tests look at
 * the mapping of single bytes in both directions and at the moment a held ESC is decided. Time is
 * passed in as a number, so the tests never sleep.
 */
#include "platform/key_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace dialmate {
namespace {

using namespace std::chrono_literals;

Key C(char c) { return Key{KeyKind::Character, c}; }
constexpr Key K(KeyKind kind) { return Key{kind, 0}; }
constexpr Key kEnter = K(KeyKind::Enter);
constexpr Key kLineFeed = K(KeyKind::LineFeed);
constexpr Key kEscape = K(KeyKind::Escape);
constexpr Key kCursor = K(KeyKind::Cursor);
constexpr Key kFunction = K(KeyKind::Function);
constexpr Key kOther = K(KeyKind::Other);

// The kind is used as an index, so kNames must keep the order of KeyKind's enumerators; a new kind
// needs its name at the same position.
std::string describe(const Key& key) {
  static const char* const kNames[] = {"Character", "Enter",  "LineFeed", "Backspace",
                                       "CtrlX",     "CtrlC",  "CtrlS",    "Escape",
                                       "Tab",       "Function", "Cursor", "Other"};
  std::string text = kNames[static_cast<int>(key.kind)];
  // The mask undoes sign extension where char is signed: '\xe9' would print as -23, and with the
  // mask it prints as 233.
  if (key.kind == KeyKind::Character) text += "(" + std::to_string(key.character & 0xFF) + ")";
  return text;
}

std::string describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys) text += describe(key) + " ";
  return text;
}

struct Chunk {
  std::string bytes;
  Clock::Duration after{0};  // since the chunk before
};

struct DecoderCase {
  const char* name;
  std::vector<Chunk> chunks;
  Clock::Duration quietAtEnd;  // how long nothing came after the last chunk
  std::vector<Key> keys;
};

// Feeds the chunks as a keyboard would deliver them, taking every whole key after each one
// (nothing waits between them), then lets the quiet time pass and takes the rest.
std::vector<Key> decode(const DecoderCase& row) {
  // A new decoder for each row, so that a CR or half a sequence left by one row cannot change the
  // next.
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const Chunk& chunk : row.chunks) {
    // next(0ms) says that no quiet time has passed, so an unfinished sequence stays in the
    // decoder. The next feed can then complete it, or its gap can show that it was a key of its
    // own.
    decoder.feed(chunk.bytes, chunk.after);
    while (std::optional<Key> key = decoder.next(0ms)) keys.push_back(*key);
  }
  while (std::optional<Key> key = decoder.next(row.quietAtEnd)) keys.push_back(*key);
  return keys;
}

// The zero-byte row needs its s suffix: without it the string would end before \x00 and hold two
// bytes instead of four. Rows with the same bytes and different times mark the two sides of a time
// limit: an LF 20 ms after a CR joins the Enter, one 200 ms after it is a key of its own.
const DecoderCase kCases[] = {
    {"PrintableAndHighBytesAreCharacters", {{"a *\xe9"}}, 0ms,
     {C('a'), C(' '), C('*'), C('\xe9')}},
    {"NamedControlBytes", {{"\x03\x13\x18\t\x08\x7f\n"}}, 0ms,
     {K(KeyKind::CtrlC), K(KeyKind::CtrlS), K(KeyKind::CtrlX), K(KeyKind::Tab),
      K(KeyKind::Backspace), K(KeyKind::Backspace), kLineFeed}},
    {"OtherControlBytes", {{"\x01\x1a\x00\x1f"s}}, 0ms, {kOther, kOther, kOther, kOther}},
    {"CrLfInOneReadIsOneEnter", {{"ab\r\ncd\r\n"}}, 0ms,
     {C('a'), C('b'), kEnter, C('c'), C('d'), kEnter}},
    {"LfSoonAfterCrIsPartOfEnter", {{"\r"}, {"\n", 20ms}}, 0ms, {kEnter}},
    {"LfLongAfterCrIsLineFeed", {{"\r"}, {"\n", 200ms}}, 0ms, {kEnter, kLineFeed}},
    {"OnlyOneLfBelongsToEnter", {{"\r\n\n\r\r"}}, 0ms, {kEnter, kLineFeed, kEnter, kEnter}},
    {"EscapeAloneAfterTheWait", {{"\x1b"}}, 60ms, {kEscape}},
    {"EscapeAloneNotYetDecided", {{"\x1b"}}, 10ms, {}},
    {"EscapeThenLateBytesAreSeparateKeys", {{"\x1b"}, {"[A", 100ms}}, 0ms,
     {kEscape, C('['), C('A')}},
    {"SequenceSplitAcrossReads", {{"\x1b["}, {"1;5", 5ms}, {"A", 5ms}}, 0ms, {kCursor}},
    {"CutSequenceIsOneOther", {{"\x1b[1;"}}, 60ms, {kOther}},
    {"ArrowsCsiAndSs3", {{"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD"}}, 0ms,
     {kCursor, kCursor, kCursor, kCursor, kCursor, kCursor}},
    {"ArrowsWithModifiers", {{"\x1b[1;5A\x1b[1;2D\x1b[a\x1bOb"}}, 0ms,
     {kCursor, kCursor, kCursor, kCursor}},
    {"EditingKeysOfXtermVt220AndRxvt",
     {{"\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~\x1b[3;5~"}},
     0ms, std::vector<Key>(12, kCursor)},
    {"FunctionKeysOfXterm", {{"\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[1;2P\x1b[15;5~"}}, 0ms,
     std::vector<Key>(7, kFunction)},
    {"FunctionKeysOfTheLinuxConsole", {{"\x1b[[A\x1b[[E\x1b[17~\x1b[23~\x1b[34~"}}, 0ms,
     std::vector<Key>(5, kFunction)},
    {"FunctionKeysOfRxvtAndVt220", {{"\x1b[11~\x1b[14~\x1b[11^\x1b[21$\x1b[21@"}}, 0ms,
     std::vector<Key>(5, kFunction)},
    {"UnknownSequencesAreOther", {{"\x1b[Z\x1b[G\x1b[99~\x1b[[Z\x1bOp\x1b[200~"}}, 0ms,
     std::vector<Key>(6, kOther)},
    {"AltWithPrintableIsOther", {{"\x1bxy"}}, 0ms, {kOther, C('y')}},
    {"AltWithArrowIsTheArrow", {{"\x1b\x1b[A"}}, 0ms, {kCursor}},
    {"TwoEscapes", {{"\x1b\x1b"}}, 60ms, {kEscape, kEscape}},
    {"EscapeBeforeControlByte", {{"\x1b\r"}}, 0ms, {kEscape, kEnter}},
    {"ControlByteInsideSequence", {{"\x1b[1\rx"}}, 0ms, {kOther, kEnter, C('x')}},
    {"KeysAroundASequence", {{"ab\x1b[Dc"}}, 0ms, {C('a'), C('b'), kCursor, C('c')}},
    {"OverlongSequenceIsCut",
     {{"\x1b[" + std::string(40, '1') + "~"}}, 0ms,
     [] {
       // The input is 43 bytes: ESC, [, forty 1s and ~. The last ten 1s and the ~ come out as
       // characters, so the single Other stands for the first 32 bytes.
       std::vector<Key> keys{kOther};
       keys.insert(keys.end(), 10, C('1'));
       keys.push_back(C('~'));
       return keys;
     }()},
};

TEST(KeyDecoderTest, DecodesBytesAndTimingsIntoKeys) {
  for (const DecoderCase& row : kCases) {
    std::vector<Key> keys = decode(row);
    // The row's name is in the message because all rows share this one line.
    EXPECT_EQ(describe(keys), describe(row.keys)) << row.name;
  }
}

// Every byte value alone, and back: the keys of a byte are those of the terminals, and the
// type-ahead handed back at the stop is the bytes that were typed (0x7F comes back as 0x08).
TEST(KeyDecoderTest, EveryByteIsOneKeyAndTheSingleByteKeysGiveTheirByteBack) {
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    // The default before the exceptions: 0x20 and above is a character, including 0x80 to 0xFF,
    // and 0x7F and the control bytes are Other. The switch then names the control bytes that have
    // a key.
    Key want = value >= 0x20 && value != 0x7F ? C(byte) : kOther;
    switch (value) {
      case 0x0D: want = kEnter; break;
      case 0x0A: want = kLineFeed; break;
      case 0x08: case 0x7F: want = K(KeyKind::Backspace); break;
      case 0x18: want = K(KeyKind::CtrlX); break;
      case 0x03: want = K(KeyKind::CtrlC); break;
      case 0x13: want = K(KeyKind::CtrlS); break;
      case 0x09: want = K(KeyKind::Tab); break;
      case 0x1B: want = kEscape; break;
    }
    EXPECT_EQ(describe(keyOfByte(byte)), describe(want)) << "byte " << value;
    std::optional<char> back = byteOfKey(keyOfByte(byte));
    // Many bytes share Other and the key does not say which one it was, so there is nothing to
    // give back.
    if (want == kOther) {
      EXPECT_EQ(back, std::nullopt) << "byte " << value;
    } else {
      // 0x08 and 0x7F both decode to Backspace, so one byte has to serve for both on the way back.
      EXPECT_EQ(back, value == 0x7F ? '\x08' : byte) << "byte " << value;
    }
  }
  // No single byte stands for these keys: cursor and function keys arrive as sequences.
  for (Key key : {kCursor, kFunction, kOther}) EXPECT_EQ(byteOfKey(key), std::nullopt);
}

TEST(KeyDecoderTest, HeldEscapeIsDecidedOnceTheWaitIsOver) {
  KeyDecoder decoder;
  decoder.feed("\x1b", 0ms);
  // One millisecond short of the wait gives no key and must not lose the byte; exactly the wait is
  // already enough.
  EXPECT_EQ(decoder.next(KeyDecoder::kSequenceWait - 1ms), std::nullopt);
  EXPECT_FALSE(decoder.empty()) << "the ESC waits for the rest of a sequence";
  EXPECT_EQ(decoder.next(KeyDecoder::kSequenceWait), std::optional<Key>(kEscape));
  EXPECT_TRUE(decoder.empty());
}

}  // namespace
}  // namespace dialmate
