/*
 * Tests the mixing of element frames into one buffer and the trimming of a single frame in place.
 * Setup gives the mixer one slot per element id, frames are then filed into the slots by their id,
 * and the mix adds up the filled slots and returns the samples per channel, or 0 when it mixes
 * nothing. Slots hold pointers, so a test can change a frame after handing it over and the mix
 * sees the change. Samples lie channel after channel: sample i of channel c is at c * samples + i.
 */
#include "render/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include <memory>
#include <vector>

#include "codec_config.h"
#include "descriptor_db.h"

namespace iamf {
namespace {

// A database whose element 10 has a codec config and element 20 has none.
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto with_config = std::make_unique<ElementEntry>();
    with_config->audio_element_id = 10;
    // Points into the fixture, so config_ has to live as long as the database entries are used.
    with_config->codec_config = &config_;
    db_.element_entries.push_back(std::move(with_config));
    auto without = std::make_unique<ElementEntry>();
    without->audio_element_id = 20;
    db_.element_entries.push_back(std::move(without));
  }

  CodecConfig config_;
  DescriptorDatabase db_;
  Mixer mixer_;
};

TEST_F(MixerTest, SetupFillsOneSlotPerElement) {
  const uint64_t ids[] = {10, 20};
  // Element 20 gets its slot although it has no codec config; only an id list that starts with it
  // is refused.
  ASSERT_EQ(ia_mixer_setup(mixer_, db_, ids), 0);
  const Mixer& m = mixer_;
  EXPECT_EQ(m.count, 2u);
  EXPECT_EQ(m.element_ids, (std::vector<uint64_t>{10, 20}));
  EXPECT_EQ(m.frames, (std::vector<FrameBuffer*>{nullptr, nullptr}));
}

TEST_F(MixerTest, SetupFailures) {
  const struct {
    std::vector<uint64_t> ids;
    int want;
  } cases[] = {
      {{}, -3},
      {{20, 10}, -3},  // the first element has no codec config
      {{30}, -3},      // nor an entry
  };
  for (const auto& c : cases) {
    const uint64_t good[] = {10};
    // Each case starts from a mixer that is set up, otherwise the empty state checked below could
    // just be left over from before.
    ASSERT_EQ(ia_mixer_setup(mixer_, db_, good), 0);
    EXPECT_EQ(ia_mixer_setup(mixer_, db_, c.ids), c.want);
    EXPECT_EQ(mixer_.count, 0u);  // cleared, not left half set up
    EXPECT_TRUE(mixer_.element_ids.empty());
    EXPECT_TRUE(mixer_.frames.empty());
  }
}

// The frames point into storage without owning it. Moving the struct keeps those pointers valid,
// while a copy would still point at the samples of its source.
struct Frames {
  std::vector<std::vector<float>> storage;
  std::vector<FrameBuffer> frames;
};

// Element frames of `channels` channels whose sample i of channel c is
// (e + 1) * (c * 100 + i) for the e-th id.
Frames make_frames(const std::vector<uint64_t>& ids, int samples, int channels) {
  Frames f;
  f.storage.reserve(ids.size());
  for (size_t e = 0; e < ids.size(); ++e) {
    // One block per element: 4 samples in 2 channels make 8 floats, and channel 1 starts at index
    // 4.
    auto& data = f.storage.emplace_back(static_cast<size_t>(samples * channels));
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < samples; ++i)
        data[static_cast<size_t>(c * samples + i)] = static_cast<float>((e + 1) * (c * 100 + i));
    f.frames.push_back(FrameBuffer{ids[e], 4800, samples, 0, 0, channels, data.data()});
  }
  return f;
}

class MixTest : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    const uint64_t ids[] = {10, 20};
    ASSERT_EQ(ia_mixer_setup(mixer_, db_, ids), 0);
    // The factor follows the place in this list, so element 20 has factor 1 and element 10 has
    // factor 2.
    frames_ = make_frames({20, 10}, 4, 2);  // given in the other order on purpose
    // The mixer keeps these addresses, so frames_.frames must not grow or be replaced afterwards.
    for (FrameBuffer& f : frames_.frames) ASSERT_EQ(ia_mixer_set_frame(mixer_, &f), 0);
    // -7 occurs in no element frame, so an overwritten float is noticed. The buffer is far larger
    // than the 8 floats a mix needs.
    mix_data_.assign(64, -7.0f);
    // Only the channel count and the data pointer are given; timestamp, samples and trim_start are
    // for the mix to fill in.
    mix_ = FrameBuffer{0, 0, 0, 0, 0, 2, mix_data_.data()};
  }

  Frames frames_;
  std::vector<float> mix_data_;
  FrameBuffer mix_;
};

TEST_F(MixTest, SumsTheElementFrames) {
  Mixer& m = mixer_;
  EXPECT_EQ(m.frames[0]->element_id, 10u);  // slots follow the ids, not the arrival
  EXPECT_EQ(m.frames[1]->element_id, 20u);
  frames_.frames[1].trim_start = 3;  // element 10, now the first slot
  // The result counts samples per channel, not the 8 floats written.
  ASSERT_EQ(ia_mix_elements(m, mix_, mix_data_.size()), 4);
  EXPECT_EQ(mix_.timestamp, 4800u);
  EXPECT_EQ(mix_.samples, 4);
  EXPECT_EQ(mix_.trim_start, 3);
  EXPECT_EQ(mix_.channels, 2);
  // (1 + 2) * (c * 100 + i)
  const std::vector<float> want = {0, 3, 6, 9, 300, 303, 306, 309};
  // Index 5 is channel 1, sample 1: 101 from element 20 plus 202 from element 10 make 303.
  EXPECT_EQ(std::vector<float>(mix_data_.begin(), mix_data_.begin() + 8), want);
  EXPECT_EQ(mix_data_[8], -7.0f);  // nothing past the frame
}

TEST_F(MixTest, DisagreeingFramesMixToNothing) {
  const struct {
    const char* name;
    int32_t samples;
    uint64_t timestamp;
  } cases[] = {{"length", 3, 4800}, {"timestamp", 4, 4801}};
  for (const auto& c : cases) {
    frames_.frames[0].samples = c.samples;
    frames_.frames[0].timestamp = c.timestamp;
    EXPECT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size()), 0) << c.name;
    // The whole buffer is intact, so the frames must be compared before the first sample is
    // written.
    EXPECT_EQ(mix_data_, std::vector<float>(64, -7.0f)) << c.name;
    // Restored so that the next case differs in one field only.
    frames_.frames[0].samples = 4;
    frames_.frames[0].timestamp = 4800;
  }
}

TEST_F(MixTest, EmptySlotsAddNothing) {
  mixer_.frames[1] = nullptr;  // element 20 has no pipeline
  ASSERT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size()), 4);
  EXPECT_EQ(mix_data_[5], 202.0f);  // element 10 alone: 2 * (100 + 1)
  mixer_.frames[0] = nullptr;
  // With no frame in any slot there is no length to mix, and the result is 0.
  EXPECT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size()), 0);
}

TEST_F(MixTest, SingleElementIsItsSumOntoSilence) {
  mixer_.frames[1] = nullptr;
  frames_.storage[1][0] = -0.0f;  // element 10, channel 0, sample 0
  // Below the smallest normal float, so flushing such values to zero would be caught.
  frames_.storage[1][1] = 1e-42f;
  ASSERT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size()), 4);
  // Compared as bits because -0.0f == 0.0f is true.
  EXPECT_EQ(std::bit_cast<uint32_t>(mix_data_[0]), 0u);  // +0, as 0 + -0 gives
  EXPECT_EQ(mix_data_[1], 1e-42f);
  EXPECT_EQ(mix_data_[5], 202.0f);
  EXPECT_EQ(mix_data_[8], -7.0f);  // nothing past the frame
}

// A lone frame rendered into the mix buffer is mixed where it lies: with
// signed zeros it ends as the copying mix would (bit for bit, -0 made +0),
// without them it is not touched; beside another frame it is refused.
TEST_F(MixTest, FrameInTheMixBufferIsTakenWhereItLies) {
  // Two channels of four samples, with a negative zero and a subnormal value in each.
  std::vector<float> values = {-0.0f, 1e-42f, -3.5f, 0.0f, 7.0f, -0.0f, 2.0f, -1e-40f};
  // What the copying mix gives for the same frame elsewhere.
  mixer_.frames[1] = nullptr;
  std::copy(values.begin(), values.end(), frames_.storage[1].begin());
  ASSERT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size()), 4);
  // Copied out, since the cases below refill mix_data_.
  const std::vector<float> copied(mix_data_.begin(), mix_data_.begin() + 8);

  const struct {
    bool signed_zeros;
    bool alone;
    int want;
  } cases[] = {{true, true, 4}, {false, true, 4}, {true, false, 0}, {false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signed zeros " << c.signed_zeros << ", alone " << c.alone);
    mix_data_.assign(64, -7.0f);
    std::copy(values.begin(), values.end(), mix_data_.begin());
    // Shares its sample pointer with mix_, which is what makes this the in-place case.
    FrameBuffer rendered{10, 4800, 4, 2, 0, 2, mix_data_.data()};
    // Reset each time, so that fields filled in by an earlier case cannot pass for results of this
    // one.
    mix_ = FrameBuffer{0, 0, 0, 0, 0, 2, mix_data_.data()};
    mixer_.frames[0] = &rendered;
    // Element 20 agrees in length and timestamp, so the refusal can only come from the shared
    // buffer.
    mixer_.frames[1] = c.alone ? nullptr : &frames_.frames[0];
    ASSERT_EQ(ia_mix_elements(mixer_, mix_, mix_data_.size(), c.signed_zeros), c.want);
    const std::vector<float> got(mix_data_.begin(), mix_data_.begin() + 8);
    // Only a mix that succeeds with signed_zeros set rewrites -0. In the other cases, refusals
    // included, the buffer keeps its original bits.
    const std::vector<float>& want = c.want > 0 && c.signed_zeros ? copied : values;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << i;
    EXPECT_EQ(mix_data_[8], -7.0f);  // nothing past the frame
    if (c.want > 0) {
      EXPECT_EQ(mix_.samples, 4);
      EXPECT_EQ(mix_.timestamp, 4800u);
      EXPECT_EQ(mix_.trim_start, 2);
    }
  }
}

TEST_F(MixTest, MixBufferTooSmall) {
  // One float short of the 2 * 4 = 8 needed; no partial mix is written.
  EXPECT_EQ(ia_mix_elements(mixer_, mix_, 7), 0);
  EXPECT_EQ(mix_data_, std::vector<float>(64, -7.0f));
}

TEST_F(MixTest, FrameOfAnotherElementHasNoSlot) {
  FrameBuffer stray{99, 0, 4, 0, 0, 2, mix_data_.data()};
  EXPECT_EQ(ia_mixer_set_frame(mixer_, &stray), -1);
  EXPECT_EQ(ia_mixer_set_frame(mixer_, nullptr), -1);
}

struct TrimCase {
  const char* name;
  int32_t samples;
  // All three shorten the frame, but only leading also moves the timestamp.
  int64_t leading, trailing, extra;
  int want;
};

// After a trim the channels are packed to the new length. In "all three", channel 1 begins at
// index 10, loses 2 + 1 samples in front, and its value 13 ends up at index 1 * 4 = 4.
TEST(FrameTrim, CompactsEveryChannel) {
  const TrimCase cases[] = {
      {"nothing", 10, 0, 0, 0, 10},
      {"leading", 10, 3, 0, 0, 7},
      {"trailing", 10, 0, 4, 0, 6},
      {"extra leading", 10, 0, 0, 2, 8},
      {"all three", 10, 2, 3, 1, 4},
      {"everything", 10, 4, 6, 0, 0},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kChannels = 3;
    std::vector<float> data(static_cast<size_t>(c.samples * kChannels));
    // Each value is its own old index, so it tells where a moved sample came from.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    FrameBuffer frame{1, 1000, c.samples, 0, 0, kChannels, data.data()};
    // A result of 0, as in "everything", is a valid empty frame and not an error.
    ASSERT_EQ(ia_frame_trim(frame, c.leading, c.trailing, c.extra), c.want);
    EXPECT_EQ(frame.samples, c.want);
    EXPECT_EQ(frame.timestamp, 1000u + static_cast<uint64_t>(c.leading));  // extra leading does not move it
    for (int ch = 0; ch < kChannels; ++ch)
      for (int i = 0; i < c.want; ++i)
        ASSERT_EQ(data[static_cast<size_t>(ch * c.want + i)],
                  static_cast<float>(ch * c.samples + c.leading + c.extra + i))
            << ch << " " << i;
  }
}

// Trimming exactly the full length is allowed, one sample more is not: 5 + 5 + 1 = 11 exceeds 10.
// In the "huge" case the sum itself does not fit in int64_t, so it must be refused without relying
// on that sum.
TEST(FrameTrim, TrimsBeyondTheFrameAreRefused) {
  const TrimCase cases[] = {
      {"leading too long", 10, 11, 0, 0, -1},
      {"sum too long", 10, 5, 5, 1, -1},
      {"negative leading", 10, -1, 0, 0, -1},
      {"negative trailing", 10, 0, -1, 0, -1},
      {"negative extra", 10, 0, 0, -1, -1},
      {"huge", 10, INT64_MAX, INT64_MAX, 0, -1},
  };
  for (const TrimCase& c : cases) {
    std::vector<float> data(20, 1.0f);
    FrameBuffer frame{1, 50, c.samples, 0, 0, 2, data.data()};
    EXPECT_EQ(ia_frame_trim(frame, c.leading, c.trailing, c.extra), -1) << c.name;
    // A refused trim leaves length and timestamp as they were.
    EXPECT_EQ(frame.samples, c.samples) << c.name;
    EXPECT_EQ(frame.timestamp, 50u) << c.name;
  }
}

}  // namespace
}  // namespace iamf
