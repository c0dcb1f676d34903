// What a host relies on through the public header alone: the defaults of a
// handle without setters, the version, the output channel labels, float
// output and the reset for seeking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// Drives the decoder through its public C calls with streams built in memory, and checks return
// codes, layouts and PCM bytes. A test opens a Handle, applies settings, then goes through
// decode_all, or through configure and decode_rest when it has to cut or skip part of the stream.
// Both gather their findings in an Output, whose PCM is compared byte for byte or read as floats
// by float_at. Settings come first and configure comes before decode_rest, since buffer size and
// channel count are read from the configured handle. Handles are local to a test or a loop round,
// so no decoder state passes from one to the next.
struct Handle {
  IaDecoder* dec = ia_decoder_open();
  // Runs on every way out of a test, the early return of a failed ASSERT included. The handle owns
  // its decoder, so it is passed by reference and not copied.
  ~Handle() { ia_decoder_close(dec); }
};

// Configures with `descriptors_and_units` and decodes it all, flush
// included; the delivered PCM bytes in order. `sample_bytes` per sample.
struct Output {
  // Status of the configure call. decode_all decodes only on IA_OK, so with another status pcm
  // stays empty.
  int configure = 0;
  int channels = 0;
  std::vector<uint8_t> pcm;
  // Counts negative decode results. The walk goes on after one as long as the decoder reports
  // bytes taken.
  int failures = 0;
};

// Decodes `bytes` from `from` on a configured handle, appending to `out`.
void decode_rest(IaDecoder* dec, const Bytes& bytes, size_t from, size_t sample_bytes, Output& out, bool flush = true) {
  // One sample of each output channel: 4 bytes for 16-bit stereo, 8 for float stereo. sample_bytes
  // has to match the depth set on the handle, which is not asked for here.
  const size_t frame_bytes = sample_bytes * static_cast<size_t>(ia_decoder_output_channel_count(dec));
  std::vector<uint8_t> pcm(ia_decoder_max_frame_samples(dec) * frame_bytes);
  size_t pos = from;
  while (pos < bytes.size()) {
    // Back to 0 in each round, so a call that fails without writing it ends the loop instead of
    // repeating the previous step.
    uint32_t taken = 0;
    const int n = ia_decoder_decode(dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &taken, pcm.data());
    if (n < 0) ++out.failures;
    // n counts samples per channel: 960 of 16-bit stereo append 960 * 4 = 3840 bytes.
    if (n > 0) out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(n * frame_bytes));
    // Without progress the same bytes would be offered for ever, so the walk stops here, error or
    // not.
    if (taken == 0) break;
    pos += taken;
  }
  // Without the flush, the samples still held stay inside the decoder. The reset test needs that
  // left-over state.
  if (!flush) return;
  const int n = ia_decoder_decode(dec, nullptr, 0, nullptr, pcm.data());
  if (n > 0) out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(n * frame_bytes));
}

// Configures `dec` with the whole stream; the offset of the first unit.
size_t configure(IaDecoder* dec, const Bytes& bytes, Output& out) {
  uint32_t consumed = 0;
  // Gets the whole stream and not just the descriptors, because the set counts as complete only
  // once the decoder sees what follows it.
  out.configure = ia_decoder_configure(dec, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed);
  out.channels = ia_decoder_output_channel_count(dec);
  return consumed;
}

// Settings must be on the handle already. Callers assert on the configure status before they look
// at the samples.
Output decode_all(IaDecoder* dec, const Bytes& bytes, size_t sample_bytes) {
  Output out;
  const size_t offset = configure(dec, bytes, out);
  if (out.configure == IA_OK) decode_rest(dec, bytes, offset, sample_bytes, out);
  return out;
}

// Byte offset of temporal unit k of a stream written from `obus`.
size_t unit_offset(const writer::StreamObus& obus, size_t k) {
  // Writes the stream again with its first k units and takes the length. This relies on the writer
  // giving the same bytes for those units whatever follows them.
  writer::StreamObus head = obus;
  // The minimum keeps resize from growing the list: with 12 units and k = 20 all 12 stay and no
  // empty one is added.
  head.audio_frames.resize(std::min(k, head.audio_frames.size()));
  head.parameter_blocks.resize(std::min(k, head.parameter_blocks.size()));
  return writer::write_stream(head).size();
}

TEST(HostDefaults, NoSettersDecodesToSixteenBitStereo) {
  // A 5.1 element: stereo output means the decoder rendered it down.
  ElementRecipe recipe;
  recipe.layer_layouts = {LL_5_1};
  const BuiltStream stream = build_element_stream(recipe, tones(6, 960 * 6, 16));

  Handle plain;
  // Asked before configure, so the count comes from the default layout and not from the stream.
  ASSERT_EQ(ia_decoder_output_channel_count(plain.dec), 2);
  const Output got = decode_all(plain.dec, stream.bytes, 2);
  ASSERT_EQ(got.configure, IA_OK);
  EXPECT_EQ(got.channels, 2);
  IaOutputMetadata md{};
  ASSERT_EQ(ia_decoder_get_output_info(plain.dec, nullptr, &md), IA_OK);
  EXPECT_EQ(md.bit_depth, 16u);
  EXPECT_EQ(md.sound_system, IA_SOUND_SYSTEM_A);
  ia_metadata_clear(&md);

  // The same as asking for sound system A at 16 bits, byte for byte.
  Handle explicit_settings;
  ASSERT_EQ(ia_decoder_set_output_sound_system(explicit_settings.dec, IA_SOUND_SYSTEM_A), IA_OK);
  ASSERT_EQ(ia_decoder_set_bit_depth(explicit_settings.dec, 16), IA_OK);
  const Output want = decode_all(explicit_settings.dec, stream.bytes, 2);
  ASSERT_EQ(want.configure, IA_OK);
  EXPECT_EQ(got.failures, 0);
  // Frames * 2 channels * 2 bytes. With the size pinned first, two empty outputs cannot pass as
  // equal.
  ASSERT_EQ(got.pcm.size(), stream.expected_frames * 2 * 2);
  EXPECT_TRUE(got.pcm == want.pcm);
}

TEST(HostDefaults, ARefusedBitDepthLeavesTheOutputAtTheOldOne) {
  const BuiltStream stream = build_element_stream(ElementRecipe{}, tones(2, 960 * 4, 16));
  Handle h;
  EXPECT_EQ(ia_decoder_set_bit_depth(h.dec, 20), IA_ERR_BAD_ARG);
  const Output got = decode_all(h.dec, stream.bytes, 2);
  ASSERT_EQ(got.configure, IA_OK);
  EXPECT_EQ(got.pcm.size(), stream.expected_frames * 2 * 2);  // still 16-bit samples
}

TEST(Version, StringAndNumberMatchTheHeaderAndTheProject) {
  const std::string text = ia_version_string();
  EXPECT_EQ(text, std::to_string(IA_VERSION_MAJOR) + "." + std::to_string(IA_VERSION_MINOR) + "." +
                      std::to_string(IA_VERSION_PATCH));
  // A third source of the same version, to be raised together with the header macros.
  EXPECT_EQ(text, SPHERIC_PROJECT_VERSION);
  EXPECT_EQ(ia_version(), static_cast<uint32_t>(IA_VERSION));
  // Major sits from bit 16 up, minor in bits 8 to 15 and patch below, so minor and patch have to
  // stay under 256.
  EXPECT_EQ(IA_VERSION, (IA_VERSION_MAJOR << 16) | (IA_VERSION_MINOR << 8) | IA_VERSION_PATCH);
  // With that packing 0.2.0 is 512 and 0.1.9 is 265, so a plain comparison puts versions in order.
  EXPECT_GT(IA_VERSION_NUMBER(0, 2, 0), IA_VERSION_NUMBER(0, 1, 9));
}

// Labels in output order, or an empty vector when the call is refused. The filler -7 is no label,
// so slots left unwritten stand out.
std::vector<int32_t> labels_of_sound_system(int sound_system) {
  std::vector<int32_t> labels(32, -7);
  const int n = ia_sound_system_channel_labels(sound_system, labels.data(), static_cast<uint32_t>(labels.size()));
  // Cuts the 32 slots to the returned count, 2 for stereo. An error code is negative and must not
  // be turned into a size.
  labels.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return labels;
}

TEST(ChannelLabels, EverySoundSystemListsItsChannelsOnceWithTheLfeWhereItSits) {
  int listed = 0;
  // Walks the numbers rather than a list of names, so values without a layout are covered too: the
  // label call must refuse them just as the count call does.
  for (int s = 0; s <= 15; ++s) {
    SCOPED_TRACE(s);
    const std::vector<int32_t> labels = labels_of_sound_system(s);
    if (ia_sound_system_channel_count(s) < 0) {
      int32_t none[32];
      EXPECT_EQ(ia_sound_system_channel_labels(s, none, 32), IA_ERR_BAD_ARG);
      continue;
    }
    ++listed;
    ASSERT_EQ(static_cast<int>(labels.size()), ia_sound_system_channel_count(s));
    EXPECT_EQ(std::set<int32_t>(labels.begin(), labels.end()).size(), labels.size());  // no label twice
    std::vector<int> lfe;
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_GE(labels[i], IA_CHANNEL_FL);
      EXPECT_LE(labels[i], IA_CHANNEL_LFE2);
      if (labels[i] == IA_CHANNEL_LFE1 || labels[i] == IA_CHANNEL_LFE2) lfe.push_back(static_cast<int>(i));
    }
    int positions[2] = {-1, -1};
    // The LFE positions come from the renderer's header, which holds the public labels to the
    // places the renderer uses. Sound system B gives position 3.
    const int count = sound_system_lfe_positions(s, positions);
    EXPECT_EQ(lfe, std::vector<int>(positions, positions + count));
    // A layout with a single LFE has to call it LFE1, and with two the first in output order gets
    // that name.
    if (!lfe.empty()) {
      EXPECT_EQ(labels[static_cast<size_t>(lfe[0])], IA_CHANNEL_LFE1);
    }
  }
  // Guards against a count call that refuses everything, which would skip the checks above for
  // each number.
  EXPECT_GT(listed, IA_SOUND_SYSTEM_MONO);
  // The layouts a host knows by name, in output order.
  using V = std::vector<int32_t>;
  EXPECT_EQ(labels_of_sound_system(IA_SOUND_SYSTEM_A), (V{IA_CHANNEL_FL, IA_CHANNEL_FR}));
  EXPECT_EQ(labels_of_sound_system(IA_SOUND_SYSTEM_B),
            (V{IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_LS, IA_CHANNEL_RS}));
  // With two surround pairs the labels are side and back (SL, SR, BL, BR), while the single pair
  // of B is LS and RS.
  EXPECT_EQ(labels_of_sound_system(IA_SOUND_SYSTEM_J),
            (V{IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_SL, IA_CHANNEL_SR, IA_CHANNEL_BL,
               IA_CHANNEL_BR, IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_TBL, IA_CHANNEL_TBR}));
  EXPECT_EQ(labels_of_sound_system(IA_SOUND_SYSTEM_MONO), (V{IA_CHANNEL_FC}));
}

TEST(ChannelLabels, RefusalsWriteNothing) {
  // Eight slots would hold the six labels of B, so the refusal below comes from the stated
  // capacity of 5 alone.
  int32_t labels[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  EXPECT_EQ(ia_sound_system_channel_labels(IA_SOUND_SYSTEM_B, labels, 5), IA_ERR_BUFFER_TOO_SMALL);
  // A null buffer gets the code of a short one, although the stated capacity would do.
  EXPECT_EQ(ia_sound_system_channel_labels(IA_SOUND_SYSTEM_B, nullptr, 8), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_sound_system_channel_labels(-1, labels, 8), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_sound_system_channel_labels(16, labels, 8), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_output_channel_labels(nullptr, labels, 8), IA_ERR_BAD_ARG);
  for (int32_t l : labels) EXPECT_EQ(l, -7);
}

TEST(ChannelLabels, TheHandleDescribesItsOutputLayout) {
  Handle h;
  int32_t labels[24] = {};
  ASSERT_EQ(ia_decoder_output_channel_labels(h.dec, labels, 24), 2);  // the default
  EXPECT_EQ(labels[0], IA_CHANNEL_FL);
  EXPECT_EQ(labels[1], IA_CHANNEL_FR);
  // No configure call follows: the labels track the setting at once, even on a handle that has
  // only been opened.
  ASSERT_EQ(ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_H), IA_OK);
  ASSERT_EQ(ia_decoder_output_channel_labels(h.dec, labels, 24), 24);
  EXPECT_EQ(std::vector<int32_t>(labels, labels + 24), labels_of_sound_system(IA_SOUND_SYSTEM_H));
  // One slot short of the 24 channels, the edge at which the call begins to refuse.
  EXPECT_EQ(ia_decoder_output_channel_labels(h.dec, labels, 23), IA_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(ia_decoder_set_output_binaural(h.dec), IA_OK);
  ASSERT_EQ(ia_decoder_output_channel_labels(h.dec, labels, 24), 2);
  // Binaural has as many channels as stereo, so only the labels tell a host which of the two it
  // gets.
  EXPECT_EQ(labels[0], IA_CHANNEL_BINAURAL_L);
  EXPECT_EQ(labels[1], IA_CHANNEL_BINAURAL_R);
}

TEST(ChannelLabels, EveryLabelHasItsOwnName) {
  std::set<std::string> names;
  // Relies on the label values having no gaps between these two, since a value without a label has
  // an empty name.
  for (int l = IA_CHANNEL_FL; l <= IA_CHANNEL_BINAURAL_R; ++l) {
    const std::string name = ia_channel_label_name(l);
    EXPECT_FALSE(name.empty()) << l;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_STREQ(ia_channel_label_name(IA_CHANNEL_LFE1), "LFE1");
  // Values just outside the labels give an empty string and not null, so a host can print the
  // result without a check.
  EXPECT_STREQ(ia_channel_label_name(0), "");
  EXPECT_STREQ(ia_channel_label_name(IA_CHANNEL_BINAURAL_R + 1), "");
}

// Here i counts samples across channels, so channel c of stereo frame f is f * 2 + c. The shifts
// read little-endian on any host: bytes 00 00 00 3F become 0x3F000000, which is 0.5.
float float_at(const std::vector<uint8_t>& pcm, size_t i) {
  uint32_t bits = static_cast<uint32_t>(pcm[4 * i]) | (static_cast<uint32_t>(pcm[4 * i + 1]) << 8) |
                  (static_cast<uint32_t>(pcm[4 * i + 2]) << 16) | (static_cast<uint32_t>(pcm[4 * i + 3]) << 24);
  float f;
  // Copying the bits avoids the undefined behaviour of reading an integer through a float pointer.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(FloatOutput, LpcmSamplesComeOutScaledToFullScaleExactly) {
  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    ElementRecipe recipe;
    recipe.bits = bits;
    const Pcm source = tones(2, 960 * 5, bits, 0.9);
    const BuiltStream stream = build_element_stream(recipe, source);
    Handle h;
    // The tones are asked for at 0.9, above the limiter's ceiling of about 0.891, so a running
    // limiter would change samples that are compared exactly.
    ASSERT_EQ(ia_decoder_disable_limiter(h.dec), IA_OK);
    ASSERT_EQ(ia_decoder_set_float_output(h.dec, 1), IA_OK);
    const Output got = decode_all(h.dec, stream.bytes, 4);
    ASSERT_EQ(got.configure, IA_OK);
    ASSERT_EQ(got.pcm.size(), source.frames * 2 * 4);
    // 2^(bits - 1), or 32768 for 16 bits: a source sample of 16384 has to come out as 0.5.
    const double full_scale = std::ldexp(1.0, bits - 1);
    size_t mismatches = 0;
    for (size_t i = 0; i < source.frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Dividing by a power of two is exact in double, so rounding happens once, in the cast. It
        // matters for 32-bit samples, which exceed the 24-bit significand of a float.
        const float want = static_cast<float>(source.at(c, i) / full_scale);
        if (float_at(got.pcm, i * 2 + static_cast<size_t>(c)) != want) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    IaOutputMetadata md{};
    ASSERT_EQ(ia_decoder_get_output_info(h.dec, nullptr, &md), IA_OK);
    EXPECT_EQ(md.bit_depth, 32u);
    ia_metadata_clear(&md);
  }
}

TEST(FloatOutput, TheLimiterStillHoldsFloatSamplesDown) {
  ElementRecipe recipe;
  const Pcm source = tones(2, 960 * 8, 16, 0.99);  // peaks above -1 dBFS
  const BuiltStream stream = build_element_stream(recipe, source);
  Handle h;
  ASSERT_EQ(ia_decoder_set_float_output(h.dec, 1), IA_OK);
  const Output got = decode_all(h.dec, stream.bytes, 4);
  ASSERT_EQ(got.configure, IA_OK);
  ASSERT_FALSE(got.pcm.empty());
  float peak = 0;
  for (size_t i = 0; i < got.pcm.size() / 4; ++i) peak = std::max(peak, std::fabs(float_at(got.pcm, i)));
  // A lower bound as well, so that silence does not pass for well-limited output.
  EXPECT_GT(peak, 0.5f);
  // -1 dBFS is 10^(-1/20), about 0.8913; the 1e-4 allows for rounding.
  EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20.0f) + 1e-4f);
}

// Decoding half a stream, resetting and going on from a later unit gives
// what a handle that started at that unit gives.
struct ResetCase {
  const char* name;
  Codec codec;
  uint32_t samples_per_frame;
  // LPCM and FLAC frames decode on their own, so those cases need the limiter as the state that a
  // missing reset would carry over.
  bool limiter;
};

class Reset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(Reset, ALaterUnitDecodesAsIfTheStreamStartedThere) {
  const ResetCase& c = GetParam();
  ElementRecipe recipe;
  recipe.codec = c.codec;
  recipe.samples_per_frame = c.samples_per_frame;
  const BuiltStream stream = build_element_stream(recipe, tones(2, c.samples_per_frame * 12, 16, 0.5));
  ASSERT_GE(stream.frame_count, 10u);
  // Unit 5 ends the first part and unit 7 starts the second, so units 5 and 6 are jumped over as
  // in a forward seek.
  const size_t half = unit_offset(stream.obus, 5);
  const size_t later = unit_offset(stream.obus, 7);
  auto open = [&](Handle& h) {
    if (!c.limiter) ia_decoder_disable_limiter(h.dec);
  };

  Handle seeking;
  open(seeking);
  Output before;
  const size_t first_unit = configure(seeking.dec, stream.bytes, before);
  ASSERT_EQ(before.configure, IA_OK);
  // Plays units 0 to 4 without a flush, so the decoder still holds state when the reset comes.
  decode_rest(seeking.dec, Bytes(stream.bytes.begin(), stream.bytes.begin() + static_cast<ptrdiff_t>(half)), first_unit, 2,
              before, false);
  ASSERT_FALSE(before.pcm.empty());
  ASSERT_EQ(ia_decoder_reset(seeking.dec), IA_OK);
  Output after;
  // No new configure is needed after the reset: descriptors and settings stay on the handle.
  decode_rest(seeking.dec, stream.bytes, later, 2, after);

  // A handle that sees the descriptors, then the later units.
  Bytes joined(stream.bytes.begin(), stream.bytes.begin() + static_cast<ptrdiff_t>(first_unit));
  joined.insert(joined.end(), stream.bytes.begin() + static_cast<ptrdiff_t>(later), stream.bytes.end());
  Handle fresh;
  open(fresh);
  const Output want = decode_all(fresh.dec, joined, 2);
  ASSERT_EQ(want.configure, IA_OK);
  ASSERT_FALSE(want.pcm.empty());
  EXPECT_EQ(after.failures, 0);
  EXPECT_EQ(after.pcm.size(), want.pcm.size());
  EXPECT_TRUE(after.pcm == want.pcm);

  // Without the reset the old state shows in what follows.
  Handle carried;
  open(carried);
  Output skip;
  configure(carried.dec, stream.bytes, skip);
  decode_rest(carried.dec, Bytes(stream.bytes.begin(), stream.bytes.begin() + static_cast<ptrdiff_t>(half)), first_unit, 2,
              skip, false);
  Output no_reset;
  decode_rest(carried.dec, stream.bytes, later, 2, no_reset);
  // If this matched as well, the equality above would say nothing about the reset.
  EXPECT_FALSE(no_reset.pcm == want.pcm);
}

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, Reset,
                         ::testing::Values(ResetCase{"LpcmWithLimiter", Codec::kLpcm, 960, true},
                                           ResetCase{"OpusWithoutLimiter", Codec::kOpus, 960, false},
                                           ResetCase{"FlacWithLimiter", Codec::kFlac, 1024, true},
                                           ResetCase{"AacWithoutLimiter", Codec::kAac, 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResetStates, OnlyAConfiguredHandleResets) {
  EXPECT_EQ(ia_decoder_reset(nullptr), IA_ERR_BAD_ARG);
  Handle h;
  // Opening is not enough: without a configured stream the reset is refused and the state stays as
  // it was.
  EXPECT_EQ(ia_decoder_reset(h.dec), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_OPENED);
}

}  // namespace
}  // namespace iamf::e2e
