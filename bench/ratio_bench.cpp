// The decoder's cost against the codec library's own: long multi-substream
// streams decoded through the public API, and the same packets decoded with
// libopus alone (the floor), in one run. Each iteration decodes the whole
// stream both ways and reports decoder time / floor time as `ratio`; under
// `scripts/bench ratios` the same benchmarks give instruction ratios.
//
// SPHERIC_BENCH_SECONDS=N sets the stream length (default 60 s).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "iamf_writer/downmix.h"
#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"
#include "options.h"
#include "render/layouts.h"
#include "streams.h"

namespace spheric_bench {

enum class LongStream {
  kOpus714,        // 7.1.4 Opus, 7 substreams (5 coupled)
  kOpusHoa3,       // third-order ambisonics, 16 mono Opus substreams
  kFlacScalable,   // 24-bit FLAC, stereo -> 5.1.2 -> 7.1.4, demixing and recon gain
};

struct LongStreamData {
  std::vector<uint8_t> stream;
  std::vector<std::vector<std::vector<uint8_t>>> packets;  // [frame][substream]
  int substreams = 0;
  int coupled = 0;
  uint32_t seconds = 0;
};

namespace {

namespace w = iamf::writer;
constexpr uint32_t kRate = 48000;

uint32_t long_seconds() {
  if (const char* s = std::getenv("SPHERIC_BENCH_SECONDS")) {
    const long v = std::strtol(s, nullptr, 10);
    if (v > 0 && v <= 600) return static_cast<uint32_t>(v);
  }
  return 60;
}

std::vector<std::vector<std::vector<uint8_t>>> packets_of(const std::vector<w::EncodedFrame>& frames) {
  std::vector<std::vector<std::vector<uint8_t>>> out;
  out.reserve(frames.size());
  for (const w::EncodedFrame& f : frames) out.push_back(f.packets);
  return out;
}

LongStreamData make_opus(bool ambisonic, uint32_t seconds) {
  const uint32_t total = seconds * kRate;
  w::EncoderConfig config;
  config.codec = w::Codec::kOpus;
  config.sample_rate = kRate;
  config.samples_per_frame = 960;
  if (ambisonic) {
    config.substream_count = 16;
    config.coupled_substream_count = 0;
  } else {
    const auto layers = w::channel_layer_configs(std::vector<int>{iamf::LL_7_1_4});
    config.substream_count = layers[0].substream_count;
    config.coupled_substream_count = layers[0].coupled_substream_count;
  }
  const int channels = config.substream_count + config.coupled_substream_count;
  // Ambisonic components sit lower than the omni one in a real sound field.
  auto encoder = w::make_encoder(config);
  const auto frames =
      w::encode_all(*encoder, w::quantize(bench_signal(channels, total, ambisonic ? 0.5f : 0.9f), 16), total);
  const uint64_t coded = uint64_t{config.samples_per_frame} * frames.size();
  const uint64_t trim_start = encoder->delay();
  const uint64_t trim_end = coded > trim_start + total ? coded - trim_start - total : 0;

  LongStreamData d;
  d.substreams = config.substream_count;
  d.coupled = config.coupled_substream_count;
  d.seconds = seconds;
  d.packets = packets_of(frames);
  if (ambisonic) {
    w::StreamSetup setup;
    setup.codec_config = w::codec_config_obu(*encoder);
    w::ElementSetup element;
    element.ambisonics = w::ambisonics_mono(16);
    element.frames = w::frame_packets(frames);
    setup.elements.push_back(std::move(element));
    setup.trim_at_start = trim_start;
    setup.trim_at_end = trim_end;
    d.stream = w::build_stream(setup);
  } else {
    d.stream = w::build_simple_stream(w::codec_config_obu(*encoder), {iamf::LL_7_1_4}, w::frame_packets(frames),
                                      trim_start, trim_end);
  }
  return d;
}

// Quiet enough that no down-mixed channel clips; loud enough after the
// render for the limiter to work at times.
LongStreamData make_flac_scalable(uint32_t seconds) {
  LongStreamData d;
  d.stream = bench_scalable_stream(false, seconds * kRate, 0.3f);
  d.seconds = seconds;
  return d;
}

}  // namespace

const LongStreamData& long_stream(LongStream which) {
  static std::map<LongStream, LongStreamData> cache;
  auto it = cache.find(which);
  if (it != cache.end()) return it->second;
  const uint32_t seconds = long_seconds();
  LongStreamData d;
  switch (which) {
    case LongStream::kOpus714: d = make_opus(false, seconds); break;
    case LongStream::kOpusHoa3: d = make_opus(true, seconds); break;
    case LongStream::kFlacScalable: d = make_flac_scalable(seconds); break;
  }
  return cache.emplace(which, std::move(d)).first->second;
}

}  // namespace spheric_bench

// The floor: every packet of every substream through opus_decode_float, one
// libopus state per substream as the decoder keeps them. Returns the samples
// per channel of the first substream, or -1 when libopus fails. Not static
// and not inlined, so that callgrind can count it by name.
extern "C" __attribute__((noinline)) long spheric_bench_floor_run(const spheric_bench::LongStreamData* d) {
  std::vector<std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)>> states;
  for (int s = 0; s < d->substreams; ++s) {
    int err = 0;
    states.emplace_back(opus_decoder_create(48000, s < d->coupled ? 2 : 1, &err), opus_decoder_destroy);
    if (err != OPUS_OK || !states.back()) return -1;
  }
  std::vector<float> pcm(5760 * 2);
  long samples = 0;
  for (const auto& frame : d->packets) {
    for (int s = 0; s < d->substreams; ++s) {
      const auto& p = frame[static_cast<size_t>(s)];
      const int r = opus_decode_float(states[static_cast<size_t>(s)].get(), p.data(), static_cast<opus_int32>(p.size()),
                                      pcm.data(), 5760, 0);
      if (r < 0) return -1;
      if (s == 0) samples += r;
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  return samples;
}

namespace spheric_bench {
namespace {

struct RatioCase {
  const char* name;
  LongStream stream;
  HostSettings settings;
};

constexpr RatioCase kRatioCases[] = {
    {"opus_7_1_4/to_J", LongStream::kOpus714, {IA_SOUND_SYSTEM_J, 16, true, 0}},
    {"opus_7_1_4/to_A", LongStream::kOpus714, {IA_SOUND_SYSTEM_A, 16, true, 0}},
    {"opus_hoa3/to_J", LongStream::kOpusHoa3, {IA_SOUND_SYSTEM_J, 16, true, 0}},
    {"opus_7_1_4/to_J/44100", LongStream::kOpus714, {IA_SOUND_SYSTEM_J, 16, true, 44100}},
    {"flac24_scalable_7_1_4/to_J", LongStream::kFlacScalable, {IA_SOUND_SYSTEM_J, 24, true, 0}},
};

// One whole decode through the public API; false unless exactly the
// stream's samples came out.
bool decode_through_api(const LongStreamData& d, HostSettings settings, uint32_t threads, std::string& error) {
  settings.threads = threads;
  BenchHost host(settings);
  const int status = host.configure(d.stream);
  if (status != IA_OK) {
    error = std::string("configure failed: ") + ia_strerror(status);
    return false;
  }
  if (!host.decode_all()) {
    error = std::string("decode failed: ") + ia_strerror(host.first_error());
    return false;
  }
  const uint32_t rate = settings.sample_rate ? settings.sample_rate : kRate;
  if (host.delivered() != uint64_t{d.seconds} * rate) {
    error = "delivered " + std::to_string(host.delivered()) + " samples per channel";
    return false;
  }
  return true;
}

// The case's stream, or nullptr with the benchmark skipped when the writer fails.
const LongStreamData* stream_or_skip(benchmark::State& state, LongStream which) {
  try {
    return &long_stream(which);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_Ratio(benchmark::State& state, const RatioCase& c) {
  const LongStreamData* d = stream_or_skip(state, c.stream);
  if (d == nullptr) return;
  using clock = std::chrono::steady_clock;
  double decoder_s = 0.0, floor_s = 0.0;
  for (auto _ : state) {
    std::string error;
    const auto t0 = clock::now();
    if (!decode_through_api(*d, c.settings, 1, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const auto t1 = clock::now();
    decoder_s += std::chrono::duration<double>(t1 - t0).count();
    if (d->substreams > 0) {
      if (spheric_bench_floor_run(d) != static_cast<long>(d->packets.size() * 960)) {
        state.SkipWithError("the floor decode failed");
        break;
      }
      floor_s += std::chrono::duration<double>(clock::now() - t1).count();
    }
  }
  state.counters["decoder_s"] = decoder_s / static_cast<double>(state.iterations());
  if (floor_s > 0.0) {
    state.counters["floor_s"] = floor_s / static_cast<double>(state.iterations());
    state.counters["ratio"] = decoder_s / floor_s;
  }
}

// Wall time of one decode on 1 thread and on `threads` threads, in one run:
// `speedup` is the one-thread time over the threaded time. The two decoders
// take turns, a second of the stream each, so that changes in the machine's
// load over the run weigh on both alike; within a turn the units follow one
// another as in a player.
void BM_Threads(benchmark::State& state, const RatioCase& c, uint32_t threads) {
  const LongStreamData* d = stream_or_skip(state, c.stream);
  if (d == nullptr) return;
  using clock = std::chrono::steady_clock;
  constexpr int kUnitsPerTurn = 50;
  double one_s = 0.0, many_s = 0.0;
  for (auto _ : state) {
    HostSettings one_settings = c.settings, many_settings = c.settings;
    many_settings.threads = threads;
    BenchHost one(one_settings), many(many_settings);
    if (one.configure(d->stream) != IA_OK || many.configure(d->stream) != IA_OK) {
      state.SkipWithError("configure failed");
      break;
    }
    // One turn of up to kUnitsPerTurn decode calls (and the flush once the
    // input is used up); its wall time.
    auto turn = [](BenchHost& host, bool& done) {
      const auto t0 = clock::now();
      for (int k = 0; k < kUnitsPerTurn && !host.at_end(); ++k) host.decode_next();
      if (host.at_end()) {
        host.flush();
        done = true;
      }
      return std::chrono::duration<double>(clock::now() - t0).count();
    };
    bool one_done = false, many_done = false;
    while (!one_done || !many_done) {
      if (!one_done) one_s += turn(one, one_done);
      if (!many_done) many_s += turn(many, many_done);
    }
    const uint64_t want = uint64_t{d->seconds} * (c.settings.sample_rate ? c.settings.sample_rate : kRate);
    if (one.first_error() != IA_OK || many.first_error() != IA_OK || one.delivered() != want ||
        many.delivered() != want) {
      state.SkipWithError("a decode failed or delivered other than the stream's samples");
      break;
    }
  }
  state.counters["one_thread_s"] = one_s / static_cast<double>(state.iterations());
  state.counters["threaded_s"] = many_s / static_cast<double>(state.iterations());
  if (many_s > 0.0) {
    state.counters["speedup"] = one_s / many_s;
    state.counters["wall_ratio"] = many_s / one_s;
  }
}

[[maybe_unused]] const bool registered = [] {
  for (uint32_t threads : {2u, 4u}) {
    for (const RatioCase& c : kRatioCases) {
      if (std::string(c.name) != "opus_7_1_4/to_J" && std::string(c.name) != "flac24_scalable_7_1_4/to_J") continue;
      benchmark::RegisterBenchmark(("BM_Threads/" + std::string(c.name) + "/" + std::to_string(threads)).c_str(),
                                   [&c, threads](benchmark::State& s) { BM_Threads(s, c, threads); })
          ->Apply(bench_defaults)
          ->Iterations(1)
          ->UseRealTime();
    }
  }
  for (const RatioCase& c : kRatioCases) {
    benchmark::RegisterBenchmark(("BM_Ratio/" + std::string(c.name)).c_str(),
                                 [&c](benchmark::State& s) { BM_Ratio(s, c); })
        ->Apply(bench_defaults)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace spheric_bench
