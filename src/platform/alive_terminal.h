// A terminal that tells the service manager, through the notifier, that the program is alive
// while it works and while it waits: at each keyboard check (the converters make one at least
// every 255 steps of a pass) once the interval since the last word has passed, and during a
// wait for a key or for a peer (waitKeyOr: the database, a reload command), which it wakes for
// that once an interval, however long the wait. A program that hangs (a pass stuck in a read, a
// wait that never ends) stops saying it, and the manager's watchdog restarts it. Everything else
// goes to the terminal within. Only for a manager that watches: without one the program uses
// its terminal as it is, and a wait wakes for nothing.
#ifndef DIALMATE_PLATFORM_ALIVE_TERMINAL_H_
#define DIALMATE_PLATFORM_ALIVE_TERMINAL_H_

#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/service_notifier.h"
#include "platform/terminal.h"

namespace dialmate {

class AliveTerminal : public Terminal {
 public:
  // All three must outlive this; interval: how often alive() is due.
  AliveTerminal(Terminal& terminal, ServiceNotifier& notifier, Clock& clock,
                Clock::Duration interval);

  ScreenSize size() override { return terminal_.size(); }
  void write(int row, int column, std::string_view bytes, Attribute attribute) override {
    terminal_.write(row, column, bytes, attribute);
  }
  void eraseToEndOfLine(int row, int column, Attribute attribute) override {
    terminal_.eraseToEndOfLine(row, column, attribute);
  }
  void scrollUp(Attribute attribute) override { terminal_.scrollUp(attribute); }
  void bell() override { terminal_.bell(); }
  void showCursor(int row, int column) override { terminal_.showCursor(row, column); }
  void hideCursor() override { terminal_.hideCursor(); }
  void flush() override { terminal_.flush(); }
  bool holdStatusLine(int row, int column, std::string_view bytes, Attribute attribute) override {
    return terminal_.holdStatusLine(row, column, bytes, attribute);
  }
  // Waits in slices of the interval, alive() between them; returns early only when the
  // terminal within does (a key, a break signal).
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override {
    return wait(limit, nullptr);
  }
  // The same; also returns once the watched descriptor is ready.
  std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                               std::optional<Clock::Duration> limit) override {
    return wait(limit, &watched);
  }
  std::optional<Key> pollKey() override;
  bool breakRequested() override { return terminal_.breakRequested(); }
  bool keysWaitInHost() const override { return terminal_.keysWaitInHost(); }
  bool drawsInFrames() const override { return terminal_.drawsInFrames(); }
  void handBack(std::string_view keys) override { terminal_.handBack(keys); }
  void restore() override { terminal_.restore(); }
  void setSeverity(Severity severity) override { terminal_.setSeverity(severity); }
  void logLine(Severity severity, std::string_view text) override {
    terminal_.logLine(severity, text);
  }

 private:
  std::optional<Key> wait(std::optional<Clock::Duration> limit, WatchedDescriptor* watched);
  // alive() when it is due by the time `now`.
  void aliveIfDue(Clock::TimePoint now);

  Terminal& terminal_;
  ServiceNotifier& notifier_;
  Clock& clock_;
  Clock::Duration interval_;
  Clock::TimePoint due_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_ALIVE_TERMINAL_H_
