// The events that the detail path billed in the last 24 hours (accounting/record_event.h), so
// that a NAS's retransmission of one, read from another record, is not billed again (README,
// "Retransmissions"). They are remembered across runs in "<billing log>.events" beside the
// billing log, a file of the program's own (created mode 0600; a link or anything but a regular
// file at its name is neither followed nor waited on), one line an event:
//
//   1797951600 5f3a9c0d1e2f3a4b 0123456789abcdef
//
// the seconds of its record's date line, the event's digest, and a digest of where the record
// stands (its take and offset): a record read again after a crash is the one that billed its
// event, no retransmission of it. An event is appended when its record is billed and put on the
// disk before the progress that passes that record is noted, so what the file lacks after a
// crash is only what the check of the batch in flight finds again. The file is read at the first
// look; what is older than 24 hours before the newest event is forgotten, and so is the oldest
// beyond kCapacity events (memory stays bounded); a file that holds more than twice what is
// remembered is written anew through "<billing log>.new.events". Failures go through the trap
// (io_trap.h): 08.
#ifndef DIALMATE_TEXT_BILLED_EVENTS_H_
#define DIALMATE_TEXT_BILLED_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"
#include "text/io_trap.h"

namespace dialmate {

class BilledEvents {
 public:
  using Where = SourcePlace;
  static constexpr std::string_view kSuffix = ".events";
  static constexpr std::int64_t kWindowSeconds = 24 * 60 * 60;
  static constexpr std::size_t kCapacity = 1'000'000;

  struct Event {
    std::uint64_t digest = 0;
    std::uint64_t origin = 0;  // where its record stands
    std::int64_t seconds = 0;
  };

  // fileSystem and trap must outlive this.
  BilledEvents(FileSystem& fileSystem, IoTrap& trap);

  // Places the file beside the host file `beside` (the billing log); the events of another
  // place are forgotten. A file written anew is so here, between passes. Error: 08.
  void placeBeside(const std::string& beside, const Where& where = Where::current());
  const std::string& path() const { return path_; }

  // Whether another record than the event's own billed it within the 24 hours before it.
  // Error: 08 (the file cannot be opened or read).
  bool billedElsewhere(const Event& event, const Where& where = Where::current());
  // Notes the event as billed by its record (nothing when it is noted already): appended at the
  // next sync. Error: 08.
  void note(const Event& event, const Where& where = Where::current());
  // Puts what was noted on the disk. Error: 08.
  void sync(const Where& where = Where::current());
  // Closes the file; what is remembered stays for the same place, unless events noted since the
  // last sync were never put on the disk: the file is then read again at the next look.
  void close();

  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    std::int64_t seconds;
    std::uint64_t origin;
  };
  // Nothing remembered: the file is read at the next look.
  void forgetAll();
  void load(const Where& where);
  void remember(const Event& event);
  void forgetOld();
  void rewrite(const Where& where);
  [[noreturn]] void fail(int hostCode, const Where& where, std::string explanation = {});

  FileSystem& fileSystem_;
  IoTrap& trap_;
  std::string path_;
  std::unique_ptr<File> file_;
  bool loaded_ = false;
  std::unordered_map<std::uint64_t, Held> held_;
  std::deque<std::pair<std::int64_t, std::uint64_t>> order_;  // seconds and digest, as noted
  std::int64_t newest_ = 0;
  std::uint64_t fileLines_ = 0;
  std::string pending_;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_BILLED_EVENTS_H_
