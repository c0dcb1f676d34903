/*
 * Formats messages and delivers them either to the process's streams or to a list in memory. The
 * printf-style calls build the complete text first and then hand it to the virtual out or err, so
 * a new console needs only those two.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace iamf {
namespace {

std::string vformat_text(const char* fmt, va_list args) {
  // The first pass measures and uses up its argument list, so it works on a copy and leaves the
  // original for the second.
  va_list probe;
  va_copy(probe, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, probe);
  va_end(probe);
  // A formatting error and an empty result both give an empty string.
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  // The extra byte is for the terminator, which lands on the string's own.
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

}  // namespace

std::string format_text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat_text(fmt, args);
  va_end(args);
  return text;
}

void Console::outf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = vformat_text(fmt, args);
  va_end(args);
  out(text);
}

void Console::errf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = vformat_text(fmt, args);
  va_end(args);
  err(text);
}

void StdioConsole::out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StdioConsole::err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void CapturedConsole::out(std::string_view text) { messages.push_back({false, std::string(text)}); }

void CapturedConsole::err(std::string_view text) { messages.push_back({true, std::string(text)}); }

std::string CapturedConsole::stdout_text() const {
  std::string text;
  for (const Message& m : messages)
    if (!m.to_stderr) text += m.text;
  return text;
}

std::string CapturedConsole::stderr_text() const {
  std::string text;
  for (const Message& m : messages)
    if (m.to_stderr) text += m.text;
  return text;
}

// The target must be another console: replaying into itself would grow the list during the loop.
void CapturedConsole::replay(Console& target) const {
  for (const Message& m : messages) {
    if (m.to_stderr)
      target.err(m.text);
    else
      target.out(m.text);
  }
}

}  // namespace iamf
