// The single I/O trap of the program.
//
// Every failing file operation raises its I/O error here, and only here. With a handler armed,
// raise() puts the error text into the information field, disarms the trap and throws IoError
// carrying the handler: the failing operation is abandoned and the driver continues at that
// handler's route, its cycle for the conversions' handlers and its start-up for the dialog's. On
// the way there, load (control/configuration.h) looks at the error of the OPEN of DIALMATE.CFG:
// a file that stands there but cannot be read ends the run, a missing one goes on to the dialog.
// With no handler armed, raise() calls the unhandled hook (the driver's error line, which ends
// in STOP by throwing StopRequest); if no hook is installed, or the hook returns, StopRequest is
// thrown.
#ifndef DIALMATE_TEXT_IO_TRAP_H_
#define DIALMATE_TEXT_IO_TRAP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text/text_field.h"

namespace dialmate {

// The places where the driver continues after an I/O error.
enum class Handler { None, Dialog, Input, Output, RadiusInput, RadiusOutput };

// I/O error numbers; shown as two hexadecimal digits ("03", "10", "30").
enum IoErrorNumber : int {
  kOpenFailed = 0x03,
  kReadFailed = 0x04,
  kNotOpen = 0x05,
  kShortWrite = 0x08,
  kCloseFailed = 0x09,
  kPrepareFailed = 0x10,
  kNullName = 0x11,
  kRemovalFailed = 0x30,
};

// Thrown by IoTrap::raise when a handler was armed. explanation: a line that names the file
// (or directory) and says what is wrong with it, shown under the route's message; empty when
// the route's message says all. hostCode: the host's own code (an errno value), 0 for none;
// hostPath: the host path of the file that failed, when the raiser named one.
struct IoError {
  Handler handler;
  int number;
  std::string explanation;
  int hostCode = 0;
  std::string hostPath;
};

// The error text: "I", the number as two hexadecimal digits, a blank, eight hexadecimal
// digits naming the failing statement, and when the host gave a code of its own (hostCode
// != 0), two blanks and that code as five decimal digits. Example: "I10 0A3F0057  00005".
std::string formatErrorText(int number, std::uint32_t statement, int hostCode);

// The statement that called an operation: its file and line, taken as a default argument at
// the call. Built on the compilers' own builtins, as not every compiler that builds the program
// has std::source_location.
class SourcePlace {
 public:
  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE()) {
    return SourcePlace(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr SourcePlace(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// Eight hexadecimal digits' worth that identify a statement of the program: its file and line.
std::uint32_t statementId(const SourcePlace& where);

class IoTrap {
 public:
  using Unhandled = std::function<void(std::string_view errorText)>;

  // Arms the trap; replaces whatever it held. Checks nothing, writes no flag.
  void TRAP(Handler handler, TextField& infoField);
  Handler handler() const { return handler_; }

  void setUnhandled(Unhandled hook) { unhandled_ = std::move(hook); }

  // Never returns: throws IoError (handler armed) or ends in StopRequest (none armed).
  [[noreturn]] void raise(int number, const SourcePlace& where, int hostCode,
                          std::string explanation = {}, std::string hostPath = {});

 private:
  Handler handler_ = Handler::None;
  TextField* infoField_ = nullptr;
  Unhandled unhandled_;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_IO_TRAP_H_
