// The trim record on its own: the cut of a frame, how the codec delay takes
// an end trim, and the flush frames that deliver the delayed samples.
#include "element/trim.h"

#include <gtest/gtest.h>

#include <vector>

namespace iamf {
namespace {

constexpr uint32_t kFrame = 1024;

// Samples each flush frame keeps while the codec holds `delay` samples.
std::vector<int64_t> flush_frames(int32_t delay) {
  ElementTrim trim;
  trim.delay = delay;
  std::vector<int64_t> kept;
  for (int guard = 0; trim_has_delayed_samples(trim) && guard < 10; ++guard) {
    FrameBuffer f;
    const int64_t carried = trim_frame_begin(trim, f, true);
    f.samples = kFrame;
    const TrimCut cut = trim_frame_cut(trim, f, carried, kFrame, true);
    EXPECT_FALSE(cut.dropped);
    EXPECT_EQ(cut.leading, 0);
    kept.push_back(f.samples - cut.trailing);
    trim_frame_end(trim, &cut, carried, kFrame);
  }
  return kept;
}

TEST(TrimFlush, EveryDelayedSampleIsDeliveredAFrameAtATime) {
  const struct {
    int32_t delay;
    std::vector<int64_t> kept;
  } cases[] = {
      {-1, {}},  // never measured
      {0, {}},
      {720, {720}},
      {1024, {1024}},
      {1500, {1024, 476}},
      {2500, {1024, 1024, 452}},
  };
  for (const auto& c : cases) EXPECT_EQ(flush_frames(c.delay), c.kept) << c.delay;
}

TEST(TrimCut, TheDelayTakesAnEndTrimFirst) {
  const struct {
    int32_t delay;
    int64_t end;
    bool whole;              // the frame goes without a cut
    int64_t trailing;        // cut at the end
    int32_t delay_after;     // left for the flush
  } cases[] = {
      {0, 300, false, 300, 0},
      {0, 1024, true, 0, 0},
      {720, 300, false, 0, 420},
      {720, 720, false, 0, 0},
      {720, 1000, false, 280, 0},
      // A whole frame of end trim still holds the 720 delayed samples of
      // the frame before.
      {720, 1024, false, 304, 0},
  };
  for (const auto& c : cases) {
    ElementTrim trim;
    trim.delay = c.delay;
    FrameBuffer f;
    f.trim_end = c.end;
    f.samples = kFrame;
    const int64_t carried = trim_frame_begin(trim, f, false);
    ASSERT_EQ(trim_drops_whole_frame(trim, f, kFrame), c.whole) << c.delay << " " << c.end;
    if (c.whole) continue;
    const TrimCut cut = trim_frame_cut(trim, f, carried, kFrame, false);
    EXPECT_TRUE(cut.cut);
    EXPECT_FALSE(cut.dropped);
    EXPECT_EQ(cut.trailing, c.trailing) << c.delay << " " << c.end;
    EXPECT_EQ(trim.delay, c.delay_after) << c.delay << " " << c.end;
  }
}

TEST(TrimCut, LeadingSamplesBeyondTheFrameAreCarried) {
  // The delay measured in the first frame plus its start trim, then the
  // carry over the following frames.
  const struct {
    uint64_t signalled;      // start trim of the frame
    int32_t measured_delay;  // -1: already measured
    std::vector<int64_t> kept_per_frame;
  } cases[] = {
      {0, 720, {304, 1024}},
      {1024, -1, {0, 1024}},                  // whole frame signalled (no delay)
      {1000, 720, {0, 328, 1024}},  // 1720 over two frames: the carry
      // Frames trimmed whole postpone the measurement to the first that is not.
      {1024 + 1024, 720, {0, 0, 304, 1024, 1024}},
      {1024 + 1000, 720, {0, 0, 328, 1024}},
  };
  for (const auto& c : cases) {
    ElementTrim trim;
    trim.delay = c.measured_delay < 0 ? 0 : -1;
    std::vector<int64_t> kept;
    uint64_t signalled = c.signalled;
    for (size_t k = 0; k < c.kept_per_frame.size(); ++k) {
      FrameBuffer f;
      const uint64_t now = std::min<uint64_t>(signalled, kFrame);
      signalled -= now;
      f.trim_start = static_cast<int64_t>(now);
      trim.start = now;
      const int64_t carried = trim_frame_begin(trim, f, false);
      if (trim_wants_delay(trim, kFrame)) trim_set_delay(trim, c.measured_delay);
      f.samples = kFrame;
      if (trim_drops_whole_frame(trim, f, kFrame)) {
        kept.push_back(0);
        trim_frame_end(trim, nullptr, carried, kFrame);
        continue;
      }
      const TrimCut cut = trim_frame_cut(trim, f, carried, kFrame, false);
      kept.push_back(cut.dropped ? 0 : f.samples - cut.leading - cut.extra - cut.trailing);
      trim_frame_end(trim, &cut, carried, kFrame);
    }
    EXPECT_EQ(kept, c.kept_per_frame) << c.signalled;
  }
}

}  // namespace
}  // namespace iamf
