/*
 * Turns decoding positions into one terminal line redrawn over itself, remembering the length last
 * written so that the next update can cover it and finish() can blank it.
 */
#include "progress.h"

#include <algorithm>

#include "console.h"

namespace iamf {
namespace {

std::string megabytes(uint64_t bytes) { return format_text("%.1f MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

std::string progress_text(const RunPosition& position, double elapsed_s) {
  const double seconds = position.sample_rate ? static_cast<double>(position.samples) / position.sample_rate : 0.0;
  std::string text = format_text("%.1f s", seconds);
  // Stays negative when neither a duration nor an input size is known, which leaves out the
  // percentage.
  double fraction = -1;
  if (position.duration_s > 0) {
    text += format_text(" / %.1f s", position.duration_s);
    fraction = seconds / position.duration_s;
  } else {
    text += "  " + megabytes(position.bytes_read);
    if (position.input_size > 0) {
      text += " / " + megabytes(static_cast<uint64_t>(position.input_size));
      fraction = static_cast<double>(position.bytes_read) / static_cast<double>(position.input_size);
    }
  }
  if (fraction >= 0) text += format_text("  %3.0f%%", 100.0 * std::min(fraction, 1.0));
  if (elapsed_s >= 0.05) text += format_text("  %.1fx", seconds / elapsed_s);
  return text;
}

TerminalProgress::TerminalProgress(std::FILE* terminal)
    : terminal_(terminal), start_(std::chrono::steady_clock::now()), last_(start_) {}

void TerminalProgress::update(const RunPosition& position) {
  const auto now = std::chrono::steady_clock::now();
  // The first update is drawn at once; later ones within 200 ms of the last drawn are dropped.
  if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  shown_ = true;
  std::string text = progress_text(position, std::chrono::duration<double>(now - start_).count());
  const size_t length = text.size();
  // A shorter text must cover the old one: 17 characters after 20 are padded to 20, and width_
  // then becomes 17.
  if (text.size() < width_) text.resize(width_, ' ');
  width_ = length;
  std::fprintf(terminal_, "\r%s", text.c_str());
  std::fflush(terminal_);
}

void TerminalProgress::finish() {
  if (!shown_) return;
  std::fprintf(terminal_, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace iamf
