// The console's status lines: lists of items run through a console on a terminal that draws in
// frames, where a list that is a status line is held and given at most once a frame, and through
// one whose lists all run item by item (as a KEYIN that keys nothing in runs them). Whenever the
// framed console does anything but a status line, and at the end, the two screens are the same:
// every character (and its colour, where it is no blank), the rows that scrolled off, the bells.
//
// Lists are given to the framed console as DISPLAYs, or kept as the status line of a pass
// (Console::StatusLine) and shown again and again while their fields change.
//
// Input: operations, each an operation byte and its operands: a list of up to eight items (a
// position, the erase, a colour, a text or one of three fields of any capacity and contents,
// sometimes with a CR, LF or BEL), the kept list again, a message, steps of a pass, time
// passing, a new screen size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "text/console.h"

namespace dialmate {
namespace {

class FramedTerminal : public MemoryTerminal {
 public:
  using MemoryTerminal::MemoryTerminal;
  bool drawsInFrames() const override { return true; }
};

using Operation = void (Console::*)(std::initializer_list<ConsoleItem>);

void run(Console& console, Operation operation, const std::vector<ConsoleItem>& items) {
  const ConsoleItem* i = items.data();
  switch (items.size()) {
    case 1: (console.*operation)({i[0]}); break;
    case 2: (console.*operation)({i[0], i[1]}); break;
    case 3: (console.*operation)({i[0], i[1], i[2]}); break;
    case 4: (console.*operation)({i[0], i[1], i[2], i[3]}); break;
    case 5: (console.*operation)({i[0], i[1], i[2], i[3], i[4]}); break;
    case 6: (console.*operation)({i[0], i[1], i[2], i[3], i[4], i[5]}); break;
    case 7: (console.*operation)({i[0], i[1], i[2], i[3], i[4], i[5], i[6]}); break;
    default: (console.*operation)({i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7]}); break;
  }
}

// A byte of text, now and then one of the line's controls.
std::string textOf(std::string_view piece) {
  std::string text(piece);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) continue;
    c = byte % 16 == 0 ? '\r' : byte % 16 == 1 ? '\n' : byte % 16 == 2 ? '\a' : 'a';
  }
  return text;
}

void checkSame(MemoryTerminal& straight, MemoryTerminal& framed) {
  const ScreenSize size = straight.size();
  FUZZ_CHECK(framed.size() == size);
  for (int row = 1; row <= size.height; ++row) {
    for (int column = 1; column <= size.width; ++column) {
      // A blank shows no colour.
      const Cell& want = straight.cell(row, column);
      const Cell& got = framed.cell(row, column);
      FUZZ_CHECK(got.character == want.character);
      if (want.character != ' ') FUZZ_CHECK(got.attribute == want.attribute);
    }
  }
  FUZZ_CHECK(framed.history() == straight.history());
  FUZZ_CHECK(framed.bellCount() == straight.bellCount());
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  FakeClock straightClock, framedClock;
  MemoryTerminal straight(straightClock);
  FramedTerminal framed(framedClock);
  Console straightConsole(straight, straightClock);
  Console framedConsole(framed, framedClock);
  straightConsole.start();
  framedConsole.start();
  // Fields that the lists show; the same field keeps its address from list to list, as a
  // converter's member does, while its contents change.
  std::vector<TextField> fields;
  for (int i = 0; i < 3; ++i) fields.emplace_back(1 + input.byte() % 40);
  // The items of a list from the input; its texts go to store.
  auto listOf = [&](std::vector<std::string>& store) {
    const std::uint8_t shape = input.byte();
    std::vector<ConsoleItem> items;
    store.clear();
    store.reserve(8);  // the items keep views of them
    items.push_back(Position(input.byte() % 84, 20 + input.byte() % 8));
    if ((shape & 1) == 0) items.push_back(EraseToEndOfLine);
    const std::size_t count = 1 + shape / 2 % 6;
    for (std::size_t i = 0; i < count && items.size() < 8; ++i) {
      const std::uint8_t kind = input.byte();
      switch (kind % 5) {
        case 0:
          items.push_back(ConsoleItem(kind / 5 % 2 == 0 ? Yellow : Cyan));
          break;
        case 1:
        case 2: {
          TextField& field = fields[kind / 5 % 3];
          fuzz::fill(field, textOf(input.piece(field.capacity())));
          items.push_back(static_cast<const TextField&>(field));
          break;
        }
        default:
          store.push_back(textOf(input.piece(12)));
          items.push_back(store.back());
          break;
      }
    }
    return items;
  };
  std::vector<std::string> texts;
  // A status line that the framed console keeps (Console::StatusLine), as a pass keeps the line
  // of its records, and the same list for the straight one.
  std::vector<std::string> keptTexts;
  std::vector<ConsoleItem> keptItems;
  std::optional<Console::StatusLine> kept;
  for (int operations = 0; operations < 200 && !input.empty(); ++operations) {
    const std::uint8_t operation = input.byte();
    switch (operation % 8) {
      default: {  // a list, mostly of a status line's shape, shown at once or kept
        const bool keep = (operation & 0x80) != 0;
        if (keep) {
          kept.reset();  // before the texts it refers to
          keptTexts.clear();
        }
        std::vector<ConsoleItem> items = listOf(keep ? keptTexts : texts);
        run(straightConsole, &Console::KEYIN, items);
        if (keep) {
          keptItems = items;
          kept.emplace(framedConsole, std::span<const ConsoleItem>(keptItems));
          kept->show();
        } else {
          run(framedConsole, &Console::DISPLAY, items);
        }
        break;
      }
      case 5: {  // the kept list again, its fields holding something else
        if (!kept) break;
        for (TextField& field : fields) fuzz::fill(field, textOf(input.piece(field.capacity())));
        run(straightConsole, &Console::KEYIN, keptItems);
        kept->show();
        break;
      }
      case 6: {  // anything else: a message of its own
        const std::string message = textOf(input.piece(20));
        straightConsole.DISPLAY({message});
        framedConsole.DISPLAY({message});
        checkSame(straight, framed);
        break;
      }
      case 7: {  // steps of a pass, time passing, or a new size
        const std::uint8_t what = input.byte();
        if (what % 3 == 0) {
          const int steps = input.byte() * 64;
          straightConsole.tick(steps);
          framedConsole.tick(steps);
        } else if (what % 3 == 1) {
          const std::chrono::milliseconds passing(input.byte() % 64);
          straightClock.advance(passing);
          framedClock.advance(passing);
        } else {
          const ScreenSize screen{80, 22 + input.byte() % 4};
          straight.setSize(screen);
          framed.setSize(screen);
          // Taken at the next look, before the screen can change again: a console does not see
          // the sizes between two looks, nor what the host kept of its screen at each.
          straightConsole.tick(Console::kStepsPerLook);
          framedConsole.tick(Console::kStepsPerLook);
        }
        break;
      }
    }
  }
  straightConsole.endOfRun();
  framedConsole.endOfRun();
  checkSame(straight, framed);
  return 0;
}
