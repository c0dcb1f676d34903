/*
 * Checks the resampling stage by feeding it generated signals and comparing frequency, level,
 * length and return codes with what the two rates imply. The signal tests build a planar sine,
 * push it through one helper that processes it frame by frame and then drains the stage, and
 * measure the joined output. Other tests call the stage directly to check how many samples each
 * call returns, which mode it is in and which calls it refuses. The order is fixed throughout:
 * create, process, start the drain, then process once more with zero input samples to fetch the
 * tail.
 */
#include "render/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "element/element_state.h"
#include "render/layouts.h"

namespace iamf {
namespace {

// Planar multichannel signal, channel c at c * samples.
struct Signal {
  int channels = 0;
  size_t samples = 0;
  std::vector<float> data;
  // No bounds check: c must be below channels and i below samples. With 100 samples per channel,
  // at(1, 5) reads data[105].
  float at(int c, size_t i) const { return data[static_cast<size_t>(c) * samples + i]; }
};

// The planes are filled one after another, and sample 0 of channel c already has phase 0.7 * c
// radians, so channel 0 starts at exactly zero while the others do not.
Signal sine(int channels, size_t samples, double rate, double freq, double amplitude) {
  Signal s{channels, samples, std::vector<float>(static_cast<size_t>(channels) * samples)};
  for (int c = 0; c < channels; ++c) {
    const double phase = 0.7 * c;  // channels differ, so a mix-up shows
    for (size_t i = 0; i < samples; ++i) {
      s.data[static_cast<size_t>(c) * samples + i] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate + phase));
    }
  }
  return s;
}

// Feeds `in` frame by frame through the stage, then drains it, with buffers of
// exactly the advertised sizes. Returns the whole output.
Signal run(ResampleStage& stage, const Signal& in, size_t frame) {
  // Sized once from the full frame length, so the shorter last chunk and the drain reuse the same
  // bound.
  const uint32_t per_channel = ia_resample_buffer_samples(stage.input_rate, stage.output_rate,
                                                          static_cast<uint32_t>(frame));
  const size_t ch = static_cast<size_t>(in.channels);
  std::vector<std::vector<float>> chunks(ch);
  for (size_t at = 0; at < in.samples; at += frame) {
    const size_t n = std::min(frame, in.samples - at);
    // The buffer must hold the n input samples of each channel even where the advertised size is
    // smaller, hence the larger of the two.
    std::vector<float> mix(ch * std::max<size_t>(per_channel, n));
    std::vector<float> out(ch * per_channel);
    // Planes are packed n apart, not per_channel apart. A short last chunk therefore moves the
    // start of channel 1, and a fixed stride would feed it the wrong samples.
    for (size_t c = 0; c < ch; ++c)
      for (size_t i = 0; i < n; ++i) mix[c * n + i] = in.at(static_cast<int>(c), at + i);
    const int got = ia_resample_stage_process(&stage, mix, out, static_cast<int>(n));
    EXPECT_GE(got, 0);
    // EXPECT only records the failure, so the loop has to be left by hand: a negative count would
    // wreck the offsets below.
    if (got < 0) return {};
    // The bound is taken for the n samples really fed, which is tighter than the buffer size when
    // the last chunk is short.
    EXPECT_LE(static_cast<uint32_t>(got),
              ia_resample_output_capacity(stage.input_rate, stage.output_rate, static_cast<uint32_t>(n)));
    // Output planes are packed got apart. If a call returns 882 samples, channel 1 starts at 882
    // whatever the buffer size is.
    for (size_t c = 0; c < ch; ++c)
      chunks[c].insert(chunks[c].end(), out.begin() + static_cast<long>(c * static_cast<size_t>(got)),
                       out.begin() + static_cast<long>((c + 1) * static_cast<size_t>(got)));
  }
  // The drain has to be announced first; the call with zero input samples then returns what the
  // stage still holds.
  ia_resample_stage_start_drain(&stage);
  std::vector<float> mix(ch * per_channel), out(ch * per_channel);
  const int tail = ia_resample_stage_process(&stage, mix, out, 0);
  EXPECT_GE(tail, 0);
  // Clamping keeps a negative error code from turning into a huge unsigned value and failing this
  // check as well.
  EXPECT_LE(static_cast<uint32_t>(std::max(tail, 0)), ia_resample_stage_drain_capacity(stage));
  for (size_t c = 0; c < ch && tail > 0; ++c)
    chunks[c].insert(chunks[c].end(), out.begin() + static_cast<long>(c * static_cast<size_t>(tail)),
                     out.begin() + static_cast<long>((c + 1) * static_cast<size_t>(tail)));
  // Each call returns one count for the channels together, so the length of channel 0 stands for
  // them all. At least one channel is required.
  Signal result{in.channels, chunks[0].size(), {}};
  for (const auto& chunk : chunks) result.data.insert(result.data.end(), chunk.begin(), chunk.end());
  return result;
}

// Frequency from interpolated upward zero crossings, amplitude from the RMS
// over whole periods, both on [from, to).
void measure(const Signal& s, int c, size_t from, size_t to, double rate, double* freq, double* amplitude) {
  std::vector<double> crossings;
  for (size_t i = from; i + 1 < to; ++i) {
    const double a = s.at(c, i), b = s.at(c, i + 1);
    // Linear interpolation between two samples: a = -0.25 and b = 0.75 give a / (a - b) = 0.25, a
    // crossing at i + 0.25. The strict test on a and the loose one on b count a sample of exactly
    // zero once.
    if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(i) + a / (a - b));
  }
  // ASSERT leaves only this helper. The caller goes on with its initial zeros, so its own
  // frequency and level checks fail too.
  ASSERT_GE(crossings.size(), 10u);
  // N crossings enclose N - 1 periods.
  const double periods = static_cast<double>(crossings.size() - 1);
  *freq = periods * rate / (crossings.back() - crossings.front());
  double sum = 0;
  size_t count = 0;
  // Summing from the first to the last crossing covers whole periods, where the mean square of a
  // sine is half its squared amplitude. That is where the factor 2 under the root comes from.
  for (size_t i = static_cast<size_t>(std::ceil(crossings.front())); i < static_cast<size_t>(crossings.back()); ++i) {
    sum += static_cast<double>(s.at(c, i)) * s.at(c, i);
    ++count;
  }
  *amplitude = std::sqrt(2.0 * sum / static_cast<double>(count));
}

struct RatePair {
  uint32_t in;
  uint32_t out;
};

TEST(Resampler, SineKeepsFrequencyAndAmplitude) {
  const RatePair pairs[] = {{48000, 8000},  {48000, 12000}, {48000, 16000}, {48000, 24000},
                            {48000, 32000}, {48000, 44100}, {44100, 48000}};
  for (const RatePair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out));
    auto stage = ia_resample_stage_create(2, p.in, p.out, 960);
    ASSERT_NE(stage, nullptr);
    // Two seconds of signal. 1000 Hz lies well below half of the lowest output rate, 4000 Hz, so
    // each pair must pass it unchanged.
    const Signal in = sine(2, 2 * p.in, p.in, 1000.0, 0.5);
    const Signal out = run(*stage, in, 960);
    ASSERT_EQ(out.channels, 2);
    // Steady state: leave out the first and last 0.1 s.
    const size_t from = p.out / 10, to = out.samples - p.out / 10;
    for (int c = 0; c < 2; ++c) {
      double freq = 0, amplitude = 0;
      measure(out, c, from, to, p.out, &freq, &amplitude);
      EXPECT_NEAR(freq, 1000.0, 0.05) << "channel " << c;
      // 0.1 dB is a factor of about 1.012, so an amplitude of 0.5 may come out between roughly
      // 0.494 and 0.506.
      EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1) << "channel " << c;
    }
    // The drain brings the length to the input's duration, within the
    // filter's latency.
    const double want = static_cast<double>(in.samples) * p.out / p.in;
    EXPECT_NEAR(static_cast<double>(out.samples), want, ia_resample_stage_drain_capacity(*stage));
  }
}

TEST(Resampler, FrameByFrameEqualsOneLongRun) {
  const RatePair pairs[] = {{48000, 44100}, {44100, 48000}, {48000, 8000}, {16000, 48000}};
  for (const RatePair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out));
    const Signal in = sine(3, p.in / 2, p.in, 1234.5, 0.8);
    auto framed = ia_resample_stage_create(3, p.in, p.out, 960);
    // The capacity is the whole signal, so run() hands it over in a single process call, while the
    // other stage gets chunks of 960.
    auto whole = ia_resample_stage_create(3, p.in, p.out, static_cast<uint32_t>(in.samples));
    ASSERT_NE(framed, nullptr);
    ASSERT_NE(whole, nullptr);
    const Signal a = run(*framed, in, 960);
    const Signal b = run(*whole, in, in.samples);
    ASSERT_EQ(a.samples, b.samples);
    // Without this, two empty outputs would compare as equal and the loop below would check
    // nothing.
    ASSERT_GT(a.samples, 0u);
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < a.samples; ++i) ASSERT_NEAR(a.at(c, i), b.at(c, i), 1e-6) << c << " @" << i;
  }
}

// The element and output rates that the capacity and delivery tests pair.
constexpr uint32_t kElementRates[] = {8000,  11025, 12000, 16000, 22050, 24000,  32000,
                                      44100, 48000, 64000, 88200, 96000, 176400, 192000};
constexpr uint32_t kOutputRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};

TEST(Resampler, BuffersSizedFromTheCapacityHoldEveryPair) {
  for (uint32_t in_rate : kElementRates) {
    for (uint32_t out_rate : kOutputRates) {
      if (in_rate == out_rate) continue;  // no stage for equal rates
      SCOPED_TRACE(std::to_string(in_rate) + " -> " + std::to_string(out_rate));
      for (uint32_t frame : {960u, 1024u, 4096u}) {
        auto stage = ia_resample_stage_create(2, in_rate, out_rate, frame);
        ASSERT_NE(stage, nullptr);
        // Five full frames and a last call of 17 samples. At 192000 to 8000 those 17 are worth
        // less than one output sample.
        const Signal in = sine(2, 5 * frame + 17, in_rate, 440.0, 0.9);
        const Signal out = run(*stage, in, frame);  // exact-size buffers: ASan sees any overrun
        const double want = static_cast<double>(in.samples) * out_rate / in_rate;
        EXPECT_NEAR(static_cast<double>(out.samples), want, ia_resample_stage_drain_capacity(*stage) + 1.0);
      }
    }
  }
}

// Every call returns what its input so far is worth at the output rate less
// the stage's lag, and the drain the rest: the whole output has exactly the
// input's duration at the output rate, whatever the pair and frame length.
TEST(Resampler, EveryCallDeliversWhatItsInputIsWorthAndTheDrainTheRest) {
  for (uint32_t in_rate : kElementRates) {
    for (uint32_t out_rate : kOutputRates) {
      if (in_rate == out_rate) continue;
      for (uint32_t frame : {960u, 1024u, 4096u}) {
        SCOPED_TRACE(std::to_string(in_rate) + " -> " + std::to_string(out_rate) + " in frames of " +
                     std::to_string(frame));
        auto stage = ia_resample_stage_create(1, in_rate, out_rate, frame);
        ASSERT_NE(stage, nullptr);
        const uint32_t size = ia_resample_buffer_samples(in_rate, out_rate, frame);
        // The input stays silent because only the returned counts matter here, not the sample
        // values.
        std::vector<float> mix(std::max(size, frame)), out(size);
        // A second and a bit, so that the last frame is a short one.
        const uint64_t samples = in_rate + frame / 3;
        // 64 bits are needed for the product below: 192000 * 48000 is about 9.2e9, beyond 32 bits.
        uint64_t fed = 0, delivered = 0;
        while (fed < samples) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frame, samples - fed));
          const int got = ia_resample_stage_process(stage.get(), mix, out, static_cast<int>(n));
          fed += n;
          const uint64_t worth = fed * out_rate / in_rate;
          // Unsigned arithmetic: as long as the input is worth less than the lag, nothing is due,
          // and a plain subtraction would wrap.
          const uint64_t due = worth > stage->lag ? worth - stage->lag : 0;
          // The due amount is computed from the running total, so rounding does not add up over
          // calls. 960 samples from 44100 to 48000 are worth 1044.9, counted as 1044, and the lost
          // fraction returns in later calls.
          ASSERT_EQ(static_cast<uint64_t>(got), due - delivered) << "after " << fed << " input samples";
          delivered += static_cast<uint64_t>(got);
        }
        ia_resample_stage_start_drain(stage.get());
        const int tail = ia_resample_stage_process(stage.get(), mix, out, 0);
        ASSERT_GE(tail, 0);
        EXPECT_LE(static_cast<uint32_t>(tail), ia_resample_stage_drain_capacity(*stage));
        const double exact = static_cast<double>(samples) * out_rate / in_rate;
        // Half a sample either way means the total is the exact duration rounded to a whole
        // sample.
        EXPECT_NEAR(static_cast<double>(delivered + static_cast<uint64_t>(tail)), exact, 0.5);
      }
    }
  }
}

TEST(Resampler, EightKilohertzElementToFortyEightKilohertzOutput) {
  auto stage = ia_resample_stage_create(6, 8000, 48000, 160);
  ASSERT_NE(stage, nullptr);
  // The rate ratio is 6, but the bound is one frame higher: 160 * (48000 / 8000 + 1) = 1120.
  EXPECT_EQ(ia_resample_output_capacity(8000, 48000, 160), 7u * 160);
  const Signal in = sine(6, 8000, 8000, 500.0, 0.5);
  const Signal out = run(*stage, in, 160);
  EXPECT_NEAR(static_cast<double>(out.samples), 48000.0, ia_resample_stage_drain_capacity(*stage));
  double freq = 0, amplitude = 0;
  // Measures the last of the six channels, so a slip in the plane offsets would show; 4800 samples
  // cut 0.1 s from each end.
  measure(out, 5, 4800, out.samples - 4800, 48000, &freq, &amplitude);
  EXPECT_NEAR(freq, 500.0, 0.05);
  EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1);
}

TEST(Resampler, Capacities) {
  // The bounds here fit frame * (out / in + 1) with integer division: 44100 to 48000 gives a
  // factor of 2, and 48000 to 8000 a factor of 1.
  EXPECT_EQ(ia_resample_output_capacity(44100, 48000, 960), 1920u);
  EXPECT_EQ(ia_resample_output_capacity(48000, 8000, 960), 960u);
  EXPECT_EQ(ia_resample_output_capacity(8000, 48000, 960), 6720u);
  // A zero rate gives capacity 0 instead of a division by zero.
  EXPECT_EQ(ia_resample_output_capacity(0, 48000, 960), 0u);
  // One frame of input per call: the buffer holds exactly a frame.
  EXPECT_EQ(ia_resample_input_capacity(960), 960u);
  EXPECT_EQ(ia_resample_input_capacity(65536), 65536u);
  EXPECT_GT(ia_resample_drain_capacity(48000, 44100), 0u);
  EXPECT_EQ(ia_resample_drain_capacity(0, 44100), 0u);
  EXPECT_EQ(ia_resample_buffer_samples(8000, 48000, 960), 6720u);
  // Downsampling by 24 lengthens the filter; the drain still fits.
  EXPECT_GE(ia_resample_buffer_samples(192000, 8000, 960), ia_resample_drain_capacity(192000, 8000));
}

TEST(Resampler, FrameOf960At48000To44100) {
  auto stage = ia_resample_stage_create(1, 48000, 44100, 960);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->mode, RESAMPLE_CREATED);
  const uint32_t size = ia_resample_buffer_samples(48000, 44100, 960);
  std::vector<float> mix(size), out(size);
  int total = 0;
  for (int frame = 0; frame < 50; ++frame) {
    const int got = ia_resample_stage_process(stage.get(), mix, out, 960);
    EXPECT_EQ(stage->mode, RESAMPLE_RUNNING);
    // The first call returns less because the lag is held back. After that, 960 * 44100 / 48000 is
    // exactly 882 per frame.
    if (frame > 0) {
      EXPECT_NEAR(got, 882, 1) << frame;
    }
    total += got;
  }
  ia_resample_stage_start_drain(stage.get());
  const int tail = ia_resample_stage_process(stage.get(), mix, out, 0);
  EXPECT_EQ(stage->mode, RESAMPLE_DRAINING);
  EXPECT_GT(tail, 0);
  EXPECT_LE(static_cast<uint32_t>(tail), ia_resample_stage_drain_capacity(*stage));
  // 50 frames are one second at 48000, so calls and drain together come to 44100 samples, which is
  // 50 * 882.
  EXPECT_NEAR(total + tail, 50 * 882, 1);
}

TEST(Resampler, RejectsWhatItCannotHold) {
  auto stage = ia_resample_stage_create(2, 48000, 44100, 960);
  ASSERT_NE(stage, nullptr);
  // Large enough for 6145 samples on both channels, so the first refusal comes from the stage's
  // capacity of 960 and not from the buffers.
  std::vector<float> mix(2 * 6145 * 2), out(2 * 6145 * 2);
  EXPECT_EQ(ia_resample_stage_process(stage.get(), mix, out, 6145), -2);  // above the input capacity
  // One sample per channel short of 960. As output it is refused too, although such a frame yields
  // at most about 882 samples: the check uses the capacity, not the actual count.
  std::vector<float> small(2 * 959);
  EXPECT_EQ(ia_resample_stage_process(stage.get(), small, out, 960), -2);
  EXPECT_EQ(ia_resample_stage_process(stage.get(), mix, small, 960), -2);
  EXPECT_EQ(ia_resample_stage_process(stage.get(), mix, out, -1), -1);
  EXPECT_EQ(ia_resample_stage_process(nullptr, mix, out, 960), -1);
  // Refused calls leave the stage as it was created, so a caller can retry with proper arguments.
  EXPECT_EQ(stage->mode, RESAMPLE_CREATED);  // nothing was processed
  ia_resample_stage_start_drain(stage.get());
  std::vector<float> tiny(1);
  EXPECT_EQ(ia_resample_stage_process(stage.get(), tiny, tiny, 0), -2);
}

TEST(Resampler, CreationFailures) {
  EXPECT_EQ(ia_resample_stage_create(0, 48000, 44100, 960), nullptr);
  EXPECT_EQ(ia_resample_stage_create(2, 0, 44100, 960), nullptr);
  EXPECT_EQ(ia_resample_stage_create(2, 48000, 0, 960), nullptr);
  ElementState element;
  element.element_rate = 48000;
  // This overload takes the frame length before the output rate; channel count and input rate come
  // from the element.
  EXPECT_EQ(ia_resample_stage_create(element, 960, 44100), nullptr);  // no layout
  OutputLayoutPtr layout(ia_output_layout_create(SOUND_SYSTEM_B));
  // The element holds a plain pointer, while ownership stays with the smart pointer here.
  element.layout = layout.get();
  auto stage = ia_resample_stage_create(element, 960, 44100);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->channels, 6);
  EXPECT_EQ(stage->input_rate, 48000u);
  EXPECT_EQ(stage->output_rate, 44100u);
  EXPECT_EQ(stage->input_capacity, 960u);  // one frame per call
  // release() gives up ownership first, otherwise the smart pointer would destroy the stage a
  // second time.
  ia_resample_stage_destroy(stage.release());
}

}  // namespace
}  // namespace iamf
