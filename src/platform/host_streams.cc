/*
 * Sends text straight to the two standard descriptors through writeAll(), given no SignalWatch, so
 * a descriptor that would block is waited for.
 */
#include "platform/host_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host_output.h"

namespace dialmate {

void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

void reportStopOnStandardError(std::string_view message) {
  if (message.empty() || ::isatty(STDOUT_FILENO)) return;
  struct stat output {};
  struct stat error {};
  if (::fstat(STDERR_FILENO, &error) != 0) return;
  // A closed standard output fails fstat(), and the message still goes out.
  if (::fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == error.st_dev &&
      output.st_ino == error.st_ino) {
    return;
  }
  std::string text;
  while (!message.empty()) {
    std::size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    text.append("dialmate: ").append(line).append("\n");
    // Without a last LF, end is npos and the rest is taken: "a\nb" still gives two whole lines.
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
  }
  writeAll(STDERR_FILENO, text);
}

}  // namespace dialmate
