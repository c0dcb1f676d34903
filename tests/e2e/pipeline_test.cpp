// The decode pipeline through the public API: states and refusals, units
// split over calls, start trims and timestamps, the Opus pre-skip of streams
// that signal no start trim, reconfiguration after a new sequence header,
// mix presentation choice, gains, loudness, output rate and metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "e2e/e2e_support.h"
#include "iamf_writer/stream_builder.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// Builds small IAMF streams in memory, often with OBUs changed by a callback, and checks what the
// decoder makes of them. Two routes lead to the decoder: play runs a whole stream under
// PlayOptions and returns a Played with samples, results and frame details, while tests about
// states and call order work on a Handle by hand. There the order is setters, configure, then
// decode, with the position moved on by the consumed count. With LPCM and the limiter off the
// output can be held against the source tones sample by sample, which is how lost, repeated or
// wrongly scaled samples show.
ElementRecipe lpcm_stereo(int bits = 16, uint32_t spf = 960) {
  ElementRecipe recipe;
  recipe.bits = bits;
  recipe.samples_per_frame = spf;
  return recipe;
}

// The limiter is off unless asked for, because it may change samples that tests compare exactly. A
// sound_system of -1 stands for binaural output.
PlayOptions options_for(int sound_system, int bits, bool limiter = false) {
  PlayOptions o;
  o.sound_system = sound_system;
  o.bit_depth = bits;
  o.limiter = limiter;
  return o;
}

// Every sample of `b` equals `gain` times the same sample of `a` (to within
// `tolerance` of full scale).
void expect_scaled(const Played& a, const Played& b, double gain, double tolerance) {
  // An ASSERT in a helper leaves the helper alone: a size mismatch skips the loops below, but the
  // calling test runs on.
  ASSERT_EQ(a.channels, b.channels);
  ASSERT_EQ(a.frames, b.frames);
  // worst keeps the largest deviation over all channels, judged once after the loops, and peak the
  // largest input sample.
  double worst = 0, peak = 0;
  for (size_t i = 0; i < a.frames; ++i) {
    for (int c = 0; c < a.channels; ++c) {
      worst = std::max(worst, std::fabs(b.value(i, c) - gain * a.value(i, c)));
      peak = std::max(peak, std::fabs(a.value(i, c)));
    }
  }
  EXPECT_GT(peak, 0.05);  // the comparison saw signal
  EXPECT_LT(worst, tolerance);
}

// Drops the zeros of calls that finished no frame, so runs with different chunk sizes can be
// compared: {0, 0, 960, 0, 960} becomes {960, 960}. Errors are dropped too, so callers check for
// those separately.
std::vector<int> positive(const std::vector<int>& results) {
  std::vector<int> out;
  for (int r : results) {
    if (r > 0) out.push_back(r);
  }
  return out;
}

// Owns the decoder of a test that makes the calls itself, and closes it also when an ASSERT ends
// the test early.
struct Handle {
  IaDecoder* dec = ia_decoder_open();
  ~Handle() { ia_decoder_close(dec); }
};

TEST(DecodeStates, DecodeOnAHandleThatIsNotConfiguredIsRefusedAndTouchesNothing) {
  const BuiltStream stream = build_element_stream(lpcm_stereo(), tones(2, 4800, 16));
  Handle h;
  ASSERT_NE(h.dec, nullptr);
  ia_decoder_set_bit_depth(h.dec, 16);
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
  // The filler shows writes by a refused call; the loop at the end looks at each byte.
  std::vector<uint8_t> pcm(16384, 0x5A);
  // Not 0, since a refused call that stores 0 would then go unnoticed.
  uint32_t consumed = 12345;
  EXPECT_EQ(ia_decoder_decode(h.dec, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &consumed,
                              pcm.data()),
            IA_ERR_BAD_ARG);
  EXPECT_EQ(consumed, 12345u);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_OPENED);

  // Descriptors only: the set is not known to be complete, so still no decoding.
  const size_t descriptors = writer::write_obu(stream.obus.sequence_header).size() +
                             writer::write_obu(stream.obus.codec_config).size() +
                             writer::write_obu(stream.obus.elements[0]).size() +
                             writer::write_obu(stream.obus.mix_presentation).size();
  EXPECT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(descriptors), &consumed),
            IA_ERR_BUFFER_TOO_SMALL);
  // The descriptors are taken in although the call returns an error code, so a caller goes on
  // behind them and does not offer them again.
  EXPECT_EQ(consumed, descriptors);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_DESCRIPTORS);
  consumed = 777;
  EXPECT_EQ(ia_decoder_decode(h.dec, stream.bytes.data() + descriptors,
                              static_cast<uint32_t>(stream.bytes.size() - descriptors), &consumed, pcm.data()),
            IA_ERR_BAD_ARG);
  EXPECT_EQ(consumed, 777u);
  // The flush is a decode call as well and is refused in the same state.
  EXPECT_EQ(ia_decoder_decode(h.dec, nullptr, 0, &consumed, pcm.data()), IA_ERR_BAD_ARG);
  for (uint8_t b : pcm) ASSERT_EQ(b, 0x5A);
}

// An unsupported bit depth never reaches decode: the setter refuses it and
// the samples come at the depth set before, filling exactly their bytes.
TEST(DecodeStates, AnUnsupportedBitDepthIsRefusedRatherThanReportedAsDelivered) {
  const BuiltStream stream = build_element_stream(lpcm_stereo(), tones(2, 4800, 16));
  // These values lie below, between and above the depths 16, 24 and 32 that other tests set.
  for (uint32_t bits : {0u, 8u, 20u, 33u}) {
    Handle h;
    ASSERT_NE(h.dec, nullptr);
    // 24 is not the default, so a depth that was kept can be told from a fall back to 16.
    ASSERT_EQ(ia_decoder_set_bit_depth(h.dec, 24), IA_OK);
    EXPECT_EQ(ia_decoder_set_bit_depth(h.dec, bits), IA_ERR_BAD_ARG) << bits;
    ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
    uint32_t consumed = 0;
    ASSERT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &consumed),
              IA_OK);
    // Room for 4 bytes per sample where 3 are expected, so output at 32 bits would run into the
    // filler checked below.
    std::vector<uint8_t> pcm(4 * ia_decoder_max_frame_samples(h.dec) * 2, 0x5A);
    // decode overwrites consumed, so the offset of the first unit is kept apart.
    const uint32_t offset = consumed;
    const int n = ia_decoder_decode(h.dec, stream.bytes.data() + offset,
                                    static_cast<uint32_t>(stream.bytes.size() - offset), &consumed, pcm.data());
    ASSERT_GT(n, 0) << bits;
    // Samples * 2 channels * 3 bytes: a frame of 960 fills 5760 bytes, and the filler must be
    // whole from there on.
    const size_t written = static_cast<size_t>(n) * 2 * 3;
    for (size_t i = written; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0x5A) << bits << " at " << i;
  }
}

TEST(DecodeStates, ConfigureWithoutDataNeedsAConfiguredHandleAndAPendingChange) {
  const BuiltStream stream = build_element_stream(lpcm_stereo(), tones(2, 4800, 16));
  Handle h;
  ia_decoder_set_bit_depth(h.dec, 16);
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
  uint32_t consumed = 0;
  EXPECT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_ERR_BAD_ARG);  // never configured
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_OPENED);
  ASSERT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &consumed),
            IA_OK);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_CONFIGURED);
  EXPECT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_ERR_BAD_ARG);  // nothing pending
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);  // the same layout: no change
  EXPECT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_ERR_BAD_ARG);
  ia_decoder_set_mix_presentation_id(h.dec, 42);  // not in the stream
  // Applied to a running handle, an unknown id is an error. In the choice test below, an unknown
  // id given to play falls back to the score instead.
  EXPECT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_ERR_INVALID);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_CONFIGURED);  // the presentation plays on
}

TEST(DecodeStates, AFailedSetupLeavesNothingToDecodeWith) {
  // A 20-bit LPCM sample size: the element's decoder cannot be built.
  const BuiltStream stream = build_element_stream(lpcm_stereo(), tones(2, 2880, 16), [](writer::StreamObus& obus) {
    // Changes the descriptor only; the frames keep their 16-bit samples. at() throws on a config
    // that is too short, where plain indexing would write past its end.
    obus.codec_config.decoder_config.at(1) = 20;
  });
  Handle h;
  ia_decoder_set_bit_depth(h.dec, 16);
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
  uint32_t consumed = 0;
  // The whole stream is there, so this is not a request for more data: the descriptors are read,
  // and building the decoder from them fails.
  EXPECT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &consumed),
            IA_ERR_UNINITIALIZED);
  EXPECT_NE(ia_decoder_get_state(h.dec), IA_STATE_CONFIGURED);
  std::vector<uint8_t> pcm(65536);
  consumed = 99;
  // Offset and length are arbitrary, because the state alone has to make the call fail.
  EXPECT_EQ(ia_decoder_decode(h.dec, stream.bytes.data() + 10, 100, &consumed, pcm.data()), IA_ERR_BAD_ARG);
  EXPECT_EQ(consumed, 99u);
}

TEST(DecodeStates, AnOutputLayoutChangeAppliedWithoutDataSwitchesTheChannelsMidStream) {
  const Pcm source = tones(2, 9600, 16);
  const BuiltStream stream = build_element_stream(lpcm_stereo(), source);
  Handle h;
  ia_decoder_disable_limiter(h.dec);
  ia_decoder_set_bit_depth(h.dec, 16);
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
  uint32_t consumed = 0;
  ASSERT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &consumed),
            IA_OK);
  // consumed counts the bytes of one call, so the place in the stream is carried in pos.
  size_t pos = consumed;
  std::vector<uint8_t> pcm(2 * ia_decoder_max_frame_samples(h.dec) * 2);
  ASSERT_EQ(ia_decoder_decode(h.dec, stream.bytes.data() + pos, static_cast<uint32_t>(stream.bytes.size() - pos),
                              &consumed, pcm.data()),
            960);
  pos += consumed;

  ASSERT_EQ(ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_B), IA_OK);
  // Applies the new layout between two units. The stream position is not touched, so pos stays
  // valid.
  ASSERT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_OK);
  ASSERT_EQ(ia_decoder_output_channel_count(h.dec), 6);
  // Six channels take three times the room of two, so the buffer has to grow before the next
  // decode.
  pcm.assign(6 * ia_decoder_max_frame_samples(h.dec) * 2, 0);
  ASSERT_EQ(ia_decoder_decode(h.dec, stream.bytes.data() + pos, static_cast<uint32_t>(stream.bytes.size() - pos),
                              &consumed, pcm.data()),
            960);
  // Stereo on 5.1: L and R on the first two channels, the rest silent.
  int16_t frame[6];
  for (size_t i = 0; i < 960; ++i) {
    // One output frame is 6 channels * 2 bytes = 12 bytes.
    std::memcpy(frame, pcm.data() + i * 12, sizeof(frame));
    // The source index starts at 960 because the first unit was played before the switch; a lost
    // or repeated unit would shift it.
    ASSERT_EQ(frame[0], source.at(0, 960 + i)) << i;
    ASSERT_EQ(frame[1], source.at(1, 960 + i)) << i;
    for (int c = 2; c < 6; ++c) ASSERT_EQ(frame[c], 0) << i;
  }
}

TEST(DecodeUnits, AUnitSplitOverManyCallsPlaysAsTheWholeStreamDoes) {
  const BuiltStream stream = build_element_stream(lpcm_stereo(24), tones(2, 9600, 24));
  // The uncut run is the reference; both runs use the same settings except for the chunk size.
  const Played whole = play(stream.bytes, options_for(SOUND_SYSTEM_A, 24));
  PlayOptions split = options_for(SOUND_SYSTEM_A, 24);
  split.chunk = 37;  // cuts through every OBU
  const Played pieces = play(stream.bytes, split);
  ASSERT_EQ(pieces.configure_status, IA_OK);
  EXPECT_EQ(pieces.samples, whole.samples);
  EXPECT_EQ(positive(pieces.decode_results), positive(whole.decode_results));
  // Calls that end inside a unit deliver nothing and are not errors.
  for (int r : pieces.decode_results) EXPECT_GE(r, 0);
}

TEST(DecodeTrims, AStartTrimOf312MovesTheTimestampBy585AndShortensTheFirstFrame) {
  ElementRecipe recipe = lpcm_stereo();
  const Pcm source = tones(2, 4800, 16);
  const BuiltStream stream = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    // Only the first unit is trimmed. The flag has to go with the count, since the trim fields are
    // part of an OBU header only when it is set.
    for (writer::AudioFrameObu& f : obus.audio_frames[0]) {
      f.header.obu_trimming_status_flag = true;
      f.header.num_samples_to_trim_at_start = 312;
    }
  });
  const Played played = play(stream.bytes, options_for(SOUND_SYSTEM_A, 16));
  ASSERT_EQ(played.configure_status, IA_OK);
  ASSERT_GE(played.delivered.size(), 2u);
  EXPECT_EQ(played.delivered[0].frame_samples, 960u - 312u);
  // Timestamps count in 90 kHz ticks: 312 * 90000 / 48000 = 585.
  EXPECT_EQ(played.delivered[0].pts, 585);
  // The 648 samples left last 1215 ticks, so the second frame starts at 1800, just where it would
  // without a trim (960 samples).
  EXPECT_EQ(played.delivered[1].pts, 585 + (960 - 312) * 90000 / 48000);
  EXPECT_EQ(played.frames, source.frames - 312);
  // Output sample 0 is source sample 312: the trim removes samples from the front and does not
  // silence them.
  for (size_t i = 0; i < played.frames; ++i) ASSERT_EQ(played.at(i, 0), source.at(0, 312 + i)) << i;
}

TEST(DecodeTrims, AFrameWhoseEndTrimIsTheWholeFrameDeliversNothing) {
  const Pcm source = tones(2, 4800, 16);
  const BuiltStream stream = build_element_stream(lpcm_stereo(), source, [](writer::StreamObus& obus) {
    // 4800 samples make five units of 960; this takes the last one.
    for (writer::AudioFrameObu& f : obus.audio_frames.back()) {
      f.header.obu_trimming_status_flag = true;
      f.header.num_samples_to_trim_at_end = 960;
    }
  });
  const Played played = play(stream.bytes, options_for(SOUND_SYSTEM_A, 16));
  ASSERT_EQ(played.decode_results.size(), 6u);  // five units and the flush
  // Index 4 is the fifth unit. 0 is a normal result here, a unit read without samples to deliver.
  EXPECT_EQ(played.decode_results[4], 0);
  EXPECT_EQ(played.frames, 4u * 960u);
}

// The same Opus signal with its pre-skip signalled as a start trim, and as
// some muxers write it: in the codec config only, with no start trim in the
// frames. Both must play the same samples.
struct PreSkipCase {
  const char* name;
  // Decides how many frames the pre-skip of 312 reaches into: one of 960, but two of 240, as 240 +
  // 72.
  uint32_t samples_per_frame;
};

class OpusPreSkip : public ::testing::TestWithParam<PreSkipCase> {};

TEST_P(OpusPreSkip, APreSkipSignalledOnlyInTheCodecConfigIsStillSkipped) {
  ElementRecipe recipe;
  recipe.codec = Codec::kOpus;
  recipe.samples_per_frame = GetParam().samples_per_frame;
  const Pcm source = tones(2, 9600, 16);
  const BuiltStream trimmed = build_element_stream(recipe, source);
  // The case names hold only for this value; another pre-skip could end in a different frame.
  ASSERT_EQ(trimmed.trim_at_start, 312u);
  const BuiltStream untrimmed = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    for (auto& unit : obus.audio_frames) {
      // Cleared in each unit, since at 240 samples per frame the second one carries part of the
      // trim. End trims stay, so both streams end at the same sample.
      for (writer::AudioFrameObu& f : unit) f.header.num_samples_to_trim_at_start = 0;
    }
  });
  const Played a = play(trimmed.bytes, options_for(SOUND_SYSTEM_A, 16));
  const Played b = play(untrimmed.bytes, options_for(SOUND_SYSTEM_A, 16));
  // Both lengths are held against the source, so two runs that are wrong in the same way cannot
  // agree.
  EXPECT_EQ(a.frames, source.frames);
  EXPECT_EQ(b.frames, source.frames);
  EXPECT_EQ(a.samples, b.samples);
  ASSERT_FALSE(b.delivered.empty());
  // Samples dropped because of the codec config have to move the first timestamp just as a
  // signalled trim does.
  EXPECT_EQ(b.delivered.front().pts, a.delivered.front().pts);
}

INSTANTIATE_TEST_SUITE_P(FrameLengths, OpusPreSkip,
                         ::testing::Values(PreSkipCase{"OneFrame", 960}, PreSkipCase{"TwoFrames", 240}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream cut in two, the second half behind a new sequence header with the
// descriptors again.
writer::Bytes resequenced(const writer::StreamObus& obus, size_t cut, bool redundant_descriptors,
                          size_t* second_header_at) {
  writer::StreamBuilder b;
  // Works on copies, so the redundant flag of one set does not leak into the other or into obus.
  auto descriptors = [&](bool redundant) {
    // Keeps its header as it is, also when the rest is marked redundant, for it is what announces
    // the new sequence.
    writer::SequenceHeaderObu sequence = obus.sequence_header;
    writer::CodecConfigObu config = obus.codec_config;
    writer::MixPresentationObu mix = obus.mix_presentation;
    config.header.obu_redundant_copy = redundant;
    mix.header.obu_redundant_copy = redundant;
    b.add(sequence).add(config);
    for (writer::AudioElementObu element : obus.elements) {
      element.header.obu_redundant_copy = redundant;
      b.add(element);
    }
    b.add(mix);
  };
  auto units = [&](size_t from, size_t to) {
    // Both lists are indexed by unit, so parameter_blocks needs an entry, though it may be empty,
    // for each unit of audio_frames.
    for (size_t k = from; k < to; ++k) {
      // Parameter blocks go in front of the audio frames of their unit, so their values are known
      // when the frames are decoded.
      for (const auto& p : obus.parameter_blocks[k]) b.add(p);
      for (const auto& f : obus.audio_frames[k]) b.add(f);
    }
  };
  // The first set is not marked redundant, as there is nothing before it to repeat.
  descriptors(false);
  units(0, cut);
  *second_header_at = b.bytes().size();
  descriptors(redundant_descriptors);
  units(cut, obus.audio_frames.size());
  return b.take();
}

TEST(Reconfiguration, ANewSequenceHeaderStopsTheUnitWalkInFrontOfIt) {
  const BuiltStream stream = build_element_stream(lpcm_stereo(), tones(2, 9600, 16));
  size_t second = 0;
  const writer::Bytes bytes = resequenced(stream.obus, 4, false, &second);
  Handle h;
  ia_decoder_disable_limiter(h.dec);
  ia_decoder_set_bit_depth(h.dec, 16);
  ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
  uint32_t consumed = 0;
  ASSERT_EQ(ia_decoder_configure(h.dec, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed), IA_OK);
  size_t pos = consumed;
  std::vector<uint8_t> pcm(2 * ia_decoder_max_frame_samples(h.dec) * 2);
  int r = 0;
  // The whole rest of the stream is offered each time, yet a call returns after one unit of 960
  // samples.
  for (int unit = 0; unit < 4; ++unit) {
    r = ia_decoder_decode(h.dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &consumed, pcm.data());
    ASSERT_EQ(r, 960);
    pos += consumed;
  }
  r = ia_decoder_decode(h.dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &consumed, pcm.data());
  EXPECT_EQ(r, IA_ERR_INVALID_STATE);
  // The header is left unread, so pos still points at it and the same bytes can go to configure.
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(pos, second);
  EXPECT_EQ(ia_decoder_get_state(h.dec), IA_STATE_RECONFIGURE);
  // Decode refuses until configured again; then the second sequence plays.
  EXPECT_EQ(ia_decoder_decode(h.dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &consumed,
                              pcm.data()),
            IA_ERR_BAD_ARG);
  // Passes the units behind the descriptors too, which lets the decoder see that the new set is
  // complete.
  ASSERT_EQ(ia_decoder_configure(h.dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &consumed),
            IA_OK);
  pos += consumed;
  EXPECT_EQ(ia_decoder_decode(h.dec, bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), &consumed,
                              pcm.data()),
            960);
}

TEST(Reconfiguration, ANewDescriptorSetPlaysOnWithFreshPipelines) {
  const Pcm source = tones(2, 9600, 16);
  const BuiltStream stream = build_element_stream(lpcm_stereo(), source);
  size_t second = 0;
  const writer::Bytes bytes = resequenced(stream.obus, 4, false, &second);
  const Played played = play(bytes, options_for(SOUND_SYSTEM_A, 16));
  EXPECT_EQ(played.reconfigurations, 1);
  // LPCM without the limiter holds no samples back at the cut, so new pipelines lose nothing and
  // the output has the length of the source.
  ASSERT_EQ(played.frames, source.frames);
  for (size_t i = 0; i < played.frames; ++i) ASSERT_EQ(played.at(i, 1), source.at(1, i)) << i;
}

// With the descriptors repeated as redundant copies the element decoders go
// on with their state: an AAC stream cut in two plays exactly as the whole
// one, codec delay and limiter look-ahead included.
TEST(Reconfiguration, RedundantDescriptorsKeepThePipelinesRunning) {
  ElementRecipe recipe;
  recipe.codec = Codec::kAac;
  recipe.samples_per_frame = 1024;
  const BuiltStream stream = build_element_stream(recipe, tones(2, 12000, 16));
  size_t second = 0;
  // 12000 samples fill 11.7 frames of 1024, so a cut in front of unit 6 falls in the middle of the
  // signal.
  const writer::Bytes bytes = resequenced(stream.obus, 6, true, &second);
  for (bool limiter : {false, true}) {
    const Played whole = play(stream.bytes, options_for(SOUND_SYSTEM_A, 16, limiter));
    const Played cut = play(bytes, options_for(SOUND_SYSTEM_A, 16, limiter));
    // The new sequence header still counts as a reconfiguration; the redundant copies only spare
    // the pipelines.
    EXPECT_EQ(cut.reconfigurations, 1);
    EXPECT_EQ(cut.frames, stream.expected_frames) << "limiter " << limiter;
    EXPECT_EQ(cut.samples, whole.samples) << "limiter " << limiter;
  }
}

// Two presentations over two elements: presentation 10 plays element 0,
// presentation 20 element 1, each with one loudness layout.
struct Presented {
  // Layout of the element's single layer, which is what makes an element binaural in the choice
  // test.
  int element_layout;
  // The layout the presentation gives loudness for. It need not match the element's layer, and the
  // choice tests score by it.
  writer::MixLayout loudness_layout;
};

writer::Bytes two_presentations(const Pcm& a, const Pcm& b, const Presented& pa, const Presented& pb) {
  ElementRecipe recipe_a = lpcm_stereo();
  ElementRecipe recipe_b = lpcm_stereo();
  recipe_a.layer_layouts = {pa.element_layout};
  recipe_b.layer_layouts = {pb.element_layout};
  writer::StreamSetup setup;
  EncodedElement first = encode_element(recipe_a, a);
  EncodedElement second = encode_element(recipe_b, b);
  // One codec config serves both elements. The recipes differ only in layer layout, so the second
  // config is left out.
  setup.codec_config = first.codec_config;
  setup.elements = {first.setup, second.setup};
  writer::StreamObus obus = writer::stream_obus(setup);
  // stream_obus gives a presentation that plays both elements; each copy is cut down to one of
  // them.
  writer::MixPresentationObu p10 = obus.mix_presentation;
  writer::MixPresentationObu p20 = obus.mix_presentation;
  p10.mix_presentation_id = 10;
  // resize(1) keeps the first element for presentation 10, while the erase below drops it and
  // leaves the second for 20.
  p10.sub_mixes[0].elements.resize(1);
  p10.sub_mixes[0].layouts = {pa.loudness_layout};
  p20.mix_presentation_id = 20;
  p20.sub_mixes[0].elements.erase(p20.sub_mixes[0].elements.begin());
  p20.sub_mixes[0].layouts = {pb.loudness_layout};
  writer::StreamBuilder out;
  // Presentation 10 is written before 20, which decides the case with equal scores.
  out.add(obus.sequence_header).add(obus.codec_config).add(obus.elements[0]).add(obus.elements[1]).add(p10).add(p20);
  // Each unit carries the frames of both elements, whichever presentation is played, so a and b
  // need the same number of units.
  for (const auto& unit : obus.audio_frames) {
    for (const auto& f : unit) out.add(f);
  }
  return out.take();
}

// Negative, so it cannot clash with a sound system number.
constexpr int kBinauralOutput = -1;

TEST(MixPresentationChoice, TheRequestedIdThenTheBestLayoutScoreChooses) {
  // The levels 0.25 and 0.125 make the elements differ, so the samples tell which presentation was
  // played.
  const Pcm a = tones(2, 4800, 16, 0.25);
  const Pcm b = tones(2, 4800, 16, 0.125);
  const writer::MixLayout stereo{2, SOUND_SYSTEM_A, {}};
  const writer::MixLayout five_one{2, SOUND_SYSTEM_B, {}};
  const writer::Bytes stereo_vs_five_one = two_presentations(a, b, {LL_STEREO, stereo}, {LL_STEREO, five_one});
  const writer::Bytes equal_scores = two_presentations(a, b, {LL_STEREO, stereo}, {LL_STEREO, stereo});
  const writer::Bytes binaural_layer = two_presentations(a, b, {LL_STEREO, stereo}, {LL_BINAURAL, stereo});
  const writer::MixLayout nine_one_six{2, SOUND_SYSTEM_EXT_916, {}};
  const writer::MixLayout seven_one_four{2, SOUND_SYSTEM_J, {}};
  const writer::MixLayout reserved14{2, 14, {}};
  const writer::Bytes stereo_vs_916 = two_presentations(a, b, {LL_STEREO, stereo}, {LL_STEREO, nine_one_six});
  const writer::Bytes stereo_vs_714 = two_presentations(a, b, {LL_STEREO, stereo}, {LL_STEREO, seven_one_four});
  const writer::Bytes stereo_vs_reserved = two_presentations(a, b, {LL_STEREO, stereo}, {LL_STEREO, reserved14});
  struct Case {
    const char* what;
    const writer::Bytes* stream;
    // Without a value the choice is left to the layout scores.
    std::optional<uint64_t> id;
    int output;
    // The source of the presentation that should win: a for 10, b for 20.
    const Pcm* expected;
  };
  // The numbers in brackets are scores for a 9.1.6 output, and the higher one wins. 46 and 36 are
  // 10 apart, as are the 12 channels of 7.1.4 and the 2 of stereo.
  const Case cases[] = {
      {"requested 20", &stereo_vs_five_one, 20, SOUND_SYSTEM_A, &b},
      {"requested 10", &stereo_vs_five_one, 10, SOUND_SYSTEM_B, &a},
      {"stereo output: 10 has the exact layout", &stereo_vs_five_one, std::nullopt, SOUND_SYSTEM_A, &a},
      {"5.1 output: 20 has the exact layout", &stereo_vs_five_one, std::nullopt, SOUND_SYSTEM_B, &b},
      {"an unknown id falls back to the score", &stereo_vs_five_one, 99, SOUND_SYSTEM_B, &b},
      {"the more channels, the better", &stereo_vs_five_one, std::nullopt, SOUND_SYSTEM_J, &b},
      {"equal scores: the earlier one", &equal_scores, std::nullopt, SOUND_SYSTEM_B, &a},
      {"binaural output: the binaural element", &binaural_layer, std::nullopt, kBinauralOutput, &b},
      {"binaural layer on a loudspeaker output scores by layout", &binaural_layer, std::nullopt, SOUND_SYSTEM_B, &a},
      {"9.1.6 output: 20 has the exact layout", &stereo_vs_916, std::nullopt, SOUND_SYSTEM_EXT_916, &b},
      {"7.1.4 output: 9.1.6 has more channels than stereo", &stereo_vs_916, std::nullopt, SOUND_SYSTEM_J, &b},
      {"9.1.6 output: 7.1.4 (46) over stereo (36)", &stereo_vs_714, std::nullopt, SOUND_SYSTEM_EXT_916, &b},
      {"9.1.6 output: reserved 14 (33) under stereo (36)", &stereo_vs_reserved, std::nullopt, SOUND_SYSTEM_EXT_916, &a},
  };
  for (const Case& c : cases) {
    PlayOptions o = options_for(c.output, 16);
    o.mix_presentation_id = c.id;
    const Played played = play(*c.stream, o);
    ASSERT_EQ(played.configure_status, IA_OK) << c.what;
    ASSERT_EQ(played.frames, c.expected->frames) << c.what;
    // Channel 0 is enough, since the left input reaches it unscaled in each of these outputs and
    // differs between a and b.
    for (size_t i = 0; i < played.frames; ++i) ASSERT_EQ(played.at(i, 0), c.expected->at(0, i)) << c.what << " at " << i;
  }
}

// A presentation that names an element the stream never described cannot be
// played as mastered: selection passes it over, also when it is asked for,
// and plays another; alone it leaves nothing to select.
TEST(MixPresentationChoice, APresentationNamingAnUnknownElementIsSkipped) {
  const Pcm source = tones(2, 2880, 16);
  auto with_ghost = [](writer::StreamObus& obus) {
    // Copied before the ghost goes in; taken later, presentation 6 would name the unknown element
    // too.
    writer::MixPresentationObu plain = obus.mix_presentation;
    plain.mix_presentation_id = 6;
    writer::MixElement ghost = obus.mix_presentation.sub_mixes[0].elements[0];
    ghost.audio_element_id = 77;
    // A parameter id of its own keeps the ghost from defining the parameter of the real element's
    // gain a second time.
    ghost.element_mix_gain.base.parameter_id = 7777;
    obus.mix_presentation.mix_presentation_id = 5;
    // The ghost stands in front of the real element here and behind it in the stream with a single
    // presentation, so its place in the list must not matter.
    obus.mix_presentation.sub_mixes[0].elements.insert(obus.mix_presentation.sub_mixes[0].elements.begin(), ghost);
    obus.extra_mix_presentations.push_back(plain);
  };
  const BuiltStream two = build_element_stream(lpcm_stereo(), source, with_ghost);
  // Once with free choice and once asking for 5, the presentation that cannot be played; both
  // times 6 is heard.
  for (std::optional<uint64_t> wanted : {std::optional<uint64_t>{}, std::optional<uint64_t>{5}}) {
    PlayOptions options = options_for(SOUND_SYSTEM_A, 16);
    options.mix_presentation_id = wanted;
    const Played played = play(two.bytes, options);
    ASSERT_EQ(played.configure_status, IA_OK);
    ASSERT_EQ(played.frames, source.frames);
    for (size_t i = 0; i < played.frames; ++i) ASSERT_EQ(played.at(i, 1), source.at(1, i)) << i;
  }
  const BuiltStream alone = build_element_stream(lpcm_stereo(), source, [](writer::StreamObus& obus) {
    writer::MixElement ghost = obus.mix_presentation.sub_mixes[0].elements[0];
    ghost.audio_element_id = 77;
    ghost.element_mix_gain.base.parameter_id = 7777;
    obus.mix_presentation.sub_mixes[0].elements.push_back(ghost);
  });
  const Played played = play(alone.bytes, options_for(SOUND_SYSTEM_A, 16));
  EXPECT_EQ(played.configure_status, IA_ERR_INTERNAL);
  EXPECT_EQ(played.frames, 0u);
}

// A container that carries the descriptors apart from the samples: the set
// is declared complete and set up by a configure call without data, also
// with a mix presentation requested before.
TEST(DeclaredDescriptors, ConfigureWithoutDataSetsUpTheDeclaredSet) {
  const Pcm source = tones(2, 2880, 16);
  const BuiltStream stream = build_element_stream(lpcm_stereo(), source);
  const size_t descriptors = writer::write_obu(stream.obus.sequence_header).size() +
                             writer::write_obu(stream.obus.codec_config).size() +
                             writer::write_obu(stream.obus.elements[0]).size() +
                             writer::write_obu(stream.obus.mix_presentation).size();
  for (bool request_id : {false, true}) {
    Handle h;
    ia_decoder_disable_limiter(h.dec);
    ia_decoder_set_bit_depth(h.dec, 16);
    ia_decoder_set_output_sound_system(h.dec, SOUND_SYSTEM_A);
    // Set before any descriptors arrive, so the request has to be kept until the declared set is
    // put to use.
    if (request_id) ia_decoder_set_mix_presentation_id(h.dec, stream.obus.mix_presentation.mix_presentation_id);
    uint32_t consumed = 0;
    // No OBU behind the descriptors shows that the set is complete, hence this code, but the bytes
    // are taken in.
    ASSERT_EQ(ia_decoder_configure(h.dec, stream.bytes.data(), static_cast<uint32_t>(descriptors), &consumed),
              IA_ERR_BUFFER_TOO_SMALL);
    // Stands in for the first unit as the sign that no more descriptors follow. It comes after the
    // descriptors and before the configure call without data.
    ASSERT_EQ(ia_decoder_declare_descriptors_complete(h.dec), IA_OK);
    ASSERT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_OK) << "request " << request_id;
    std::vector<uint8_t> pcm(2 * ia_decoder_max_frame_samples(h.dec) * 2);
    // The units start right behind the descriptors. The last configure call had no data, so its
    // consumed count is of no use as an offset.
    size_t pos = descriptors, frames = 0;
    while (pos < stream.bytes.size()) {
      const int r = ia_decoder_decode(h.dec, stream.bytes.data() + pos, static_cast<uint32_t>(stream.bytes.size() - pos),
                                      &consumed, pcm.data());
      ASSERT_GT(r, 0);
      int16_t first;
      std::memcpy(&first, pcm.data(), 2);
      // Compares the first left sample of each unit at the running position, which shows a unit
      // dropped or played twice.
      EXPECT_EQ(first, source.at(0, frames));
      frames += static_cast<size_t>(r);
      pos += consumed;
    }
    EXPECT_EQ(frames, source.frames);
  }
}

TEST(Gains, DefaultElementAndOutputMixGainsMultiply) {
  const Pcm source = tones(2, 4800, 24);
  ElementRecipe recipe = lpcm_stereo(24);
  const BuiltStream plain = build_element_stream(recipe, source);
  const BuiltStream gained = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    // Mix gains are stored in steps of 1/256 dB, so -6 * 256 is -6 dB.
    obus.mix_presentation.sub_mixes[0].elements[0].element_mix_gain.default_mix_gain = -6 * 256;
    obus.mix_presentation.sub_mixes[0].output_mix_gain.default_mix_gain = -3 * 256;
  });
  const Played a = play(plain.bytes, options_for(SOUND_SYSTEM_A, 32));
  const Played b = play(gained.bytes, options_for(SOUND_SYSTEM_A, 32));
  // Gains multiply, so their decibels add: -6 and -3 make -9 dB, a factor of about 0.355. At 32
  // bits the rounding of the output stays far below the tolerance.
  expect_scaled(a, b, std::pow(10.0, -9.0 / 20.0), 1e-6);
}

TEST(Gains, AnElementMixGainBlockWeightsTheFrameItCovers) {
  const Pcm source = tones(2, 2880, 24);
  const BuiltStream plain = build_element_stream(lpcm_stereo(24), source);
  const BuiltStream gained = build_element_stream(lpcm_stereo(24), source, [](writer::StreamObus& obus) {
    writer::ParameterBlockObu block;
    // The block finds its gain through this id; with another one it would not reach the element.
    block.parameter_id = obus.mix_presentation.sub_mixes[0].elements[0].element_mix_gain.base.parameter_id;
    block.explicit_timing = true;
    block.duration = 960;
    // One subblock spans the whole duration, and 960 ticks are exactly one frame of this stream.
    block.constant_subblock_duration = 960;
    block.subblocks.push_back({0, writer::MixGainSubblock{0, -6 * 256, 0, 0, 0}});
    // Filed under unit 1, so it covers samples 960 to 1919.
    obus.parameter_blocks[1].push_back(block);
  });
  const Played a = play(plain.bytes, options_for(SOUND_SYSTEM_A, 32));
  const Played b = play(gained.bytes, options_for(SOUND_SYSTEM_A, 32));
  ASSERT_EQ(b.frames, a.frames);
  const double g = std::pow(10.0, -6.0 / 20.0);
  for (size_t i = 0; i < a.frames; ++i) {
    // Samples 959 and 1920 keep their level while 960 and 1919 are scaled by about 0.501: the gain
    // sets in on the frame edge without a ramp and is gone after the block.
    const double want = (i >= 960 && i < 1920) ? g * a.value(i, 0) : a.value(i, 0);
    ASSERT_NEAR(b.value(i, 0), want, 1e-6) << i;
  }
}

TEST(Gains, LoudnessNormalisationScalesByTargetLessMeasuredLoudness) {
  const Pcm source = tones(2, 4800, 24);
  const BuiltStream stream = build_element_stream(lpcm_stereo(24), source, [](writer::StreamObus& obus) {
    // The measured loudness uses the same 1/256 steps, so this declares -18.
    obus.mix_presentation.sub_mixes[0].layouts[0].loudness.integrated_loudness = -18 * 256;
  });
  const Played plain = play(stream.bytes, options_for(SOUND_SYSTEM_A, 32));
  PlayOptions o = options_for(SOUND_SYSTEM_A, 32);
  // Target less measured is -24 - (-18) = -6 dB, the factor 10^(-0.3), about 0.501.
  o.loudness_target = -24.0f;
  const Played normalised = play(stream.bytes, o);
  expect_scaled(plain, normalised, std::pow(10.0, -0.3), 1e-6);
}

TEST(OutputRate, A48kHzStreamPlayedAt44100HasTheConvertedLength) {
  // One second of sound, so the converted length equals the new rate, 44100 samples.
  const Pcm source = tones(2, 48000, 16);
  const BuiltStream stream = build_element_stream(lpcm_stereo(), source);
  for (bool limiter : {false, true}) {
    PlayOptions o = options_for(SOUND_SYSTEM_A, 16, limiter);
    o.sample_rate = 44100;
    const Played played = play(stream.bytes, o);
    ASSERT_EQ(played.configure_status, IA_OK);
    // The resampler's drain gives out what it holds, so nothing is lost.
    EXPECT_NEAR(static_cast<double>(played.frames), 44100.0, 2.0) << "limiter " << limiter;
    // A 220 Hz tone stays a 220 Hz tone: count its rising zero crossings.
    int crossings = 0;
    // Counts one step from below zero to zero or above per period. Cutting the input to 44100
    // samples would leave only about 202 periods, so length and count together prove a conversion.
    for (size_t i = 1; i < played.frames; ++i) crossings += played.at(i - 1, 0) < 0 && played.at(i, 0) >= 0;
    // One crossing may fall off at either end of the signal.
    EXPECT_NEAR(crossings, 220, 1) << "limiter " << limiter;
  }
}

TEST(Metadata, DeliveredFramesDescribeLayoutContentAndDemixingMode) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.layer_layouts = {LL_STEREO, LL_5_1};
  recipe.dmixp_mode = 0;
  // Differs from dmixp_mode, so the value 2 expected below can only come from the frames' own
  // mode.
  recipe.frame_modes = {2};
  const BuiltStream stream = build_element_stream(recipe, tones(6, 2880, 16, 0.2));
  struct Case {
    int sound_system;
    int32_t content_kind;
  };
  // Both outputs play the same stream: the content kind changes with the output, while the
  // loudness layout and the extension do not.
  for (const Case& c : {Case{SOUND_SYSTEM_A, 0}, Case{SOUND_SYSTEM_B, 1}}) {
    const Played played = play(stream.bytes, options_for(c.sound_system, 16));
    // 2880 samples are three frames, and the details must come with each of them, not only the
    // first.
    ASSERT_EQ(played.delivered.size(), 3u);
    for (const FrameInfo& info : played.delivered) {
      EXPECT_EQ(info.sound_system, c.sound_system);
      EXPECT_EQ(info.content_kind, c.content_kind);
      EXPECT_EQ(info.frame_samples, 960u);
      ASSERT_EQ(info.loudness_layouts.size(), 1u);
      // The byte holds the layout type 2 in its top two bits, 2 << 6 = 0x80, with sound system A
      // as 0 below. It is the layout the stream declares, so it stays the same for 5.1 output.
      EXPECT_EQ(info.loudness_layouts[0], 0x80);  // sound system A
      ASSERT_EQ(info.extensions.size(), 1u);
      EXPECT_EQ(info.extensions[0].type, 8u);
      EXPECT_EQ(info.extensions[0].size, 1u);
      // The demixing mode set through frame_modes, handed on in a single byte.
      EXPECT_EQ(info.extensions[0].value, 2u);
    }
  }
}

}  // namespace
}  // namespace iamf::e2e
