// Where the player's messages go. The run loops and the command-line parser
// print through a Console so tests can capture exactly what a user would see
// on standard output and standard error, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace iamf {

#if defined(__GNUC__)
#define SPHERIC_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define SPHERIC_PRINTF(fmt_index, first_arg)
#endif

// printf-style formatting into a std::string.
std::string format_text(const char* fmt, ...) SPHERIC_PRINTF(1, 2);

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;  // standard output
  virtual void err(std::string_view text) = 0;  // standard error

  void outf(const char* fmt, ...) SPHERIC_PRINTF(2, 3);
  void errf(const char* fmt, ...) SPHERIC_PRINTF(2, 3);
};

// Writes to the process's stdout and stderr. Standard output is flushed
// before anything goes to standard error, so a combined view keeps the order.
class StdioConsole final : public Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
};

// Keeps every message, in order, with the stream it went to.
class CapturedConsole final : public Console {
 public:
  struct Message {
    bool to_stderr;
    std::string text;
  };

  void out(std::string_view text) override;
  void err(std::string_view text) override;

  std::string stdout_text() const;
  std::string stderr_text() const;
  // Prints everything kept, in the original order, to another console.
  void replay(Console& target) const;

  std::vector<Message> messages;
};

}  // namespace iamf
