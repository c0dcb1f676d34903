// The progress line of the plain command line: one line on standard error,
// rewritten in place, at most a few times a second.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "run_options.h"

namespace iamf {

// "12.3 s / 60.0 s  20%  35.1x" with a known duration, otherwise the input
// bytes: "12.3 s  1.2 MB / 6.0 MB  20%  35.1x" (no total or percent for a
// pipe). `elapsed_s` is the wall time so far; no speed below 0.05 s.
std::string progress_text(const RunPosition& position, double elapsed_s);

class TerminalProgress final : public ProgressSink {
 public:
  explicit TerminalProgress(std::FILE* terminal);
  void update(const RunPosition& position) override;
  // Clears the line.
  void finish();

 private:
  std::FILE* terminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
  size_t width_ = 0;
};

}  // namespace iamf
