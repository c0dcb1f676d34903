/*
 * Turns test PCM into coded streams, plays them back and collects what came out. On the way in,
 * encode_element pads, reorders or downmixes planar samples and encodes them, and
 * build_element_stream wraps the result into OBUs with its trims and the sample count to expect.
 * On the way out, play drives a Host over the decoder API, and Host fills a Played with samples,
 * return codes and metadata. A one-thread play is run again on four threads and compared.
 * run_player and read_wav take the other route, through the player binary and the WAV files it may
 * leave.
 */
#include "e2e/e2e_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "iamf_writer/downmix.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// Scales by 2^(bits-1) and clamps before the cast, since +1.0 has no integer code: with 16 bits,
// 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32768.
int32_t quantize_one(double x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  return static_cast<int32_t>(std::clamp(std::nearbyint(x * scale), -scale, scale - 1.0));
}

// Channels of one substream group in decoded order: the group's coupled
// substreams first. Coded orders list every coupled pair before the mono
// channels, so the order is kept as it is.
struct Grouping {
  int substreams = 0;
  int coupled = 0;
};

// Counts the groups and checks that the pairs lead, because Grouping can only say how many coupled
// substreams come first. Groups of 2, 2, 1, 1 channels give 4 substreams with 2 coupled; 2, 1, 2
// throws.
Grouping grouping_of(std::span<const ChannelLabel> labels) {
  Grouping g;
  bool mono_seen = false;
  for (const writer::SubstreamGroup& group : writer::substream_groups(labels)) {
    ++g.substreams;
    if (group.channels == 2) {
      if (mono_seen) throw std::invalid_argument("coupled substream after a mono one");
      ++g.coupled;
    } else {
      mono_seen = true;
    }
  }
  return g;
}

// The outer index of frames is the frame, which is why its size later serves as the stream's frame
// count.
struct Encoded {
  std::vector<std::vector<Bytes>> frames;
  writer::CodecConfigObu config;
  uint32_t delay = 0;
};

// Encodes n samples per channel. The planar data must already be in coded order with a stride of
// n, pairs first as g describes, because nothing is reordered here.
Encoded encode_group(const ElementRecipe& recipe, const Grouping& g, const std::vector<int32_t>& planar, size_t n) {
  writer::EncoderConfig config;
  config.codec = recipe.codec;
  config.sample_rate = recipe.sample_rate;
  config.samples_per_frame = recipe.samples_per_frame;
  config.substream_count = g.substreams;
  config.coupled_substream_count = g.coupled;
  // The recipe's sample width applies to LPCM and FLAC only; the other codecs are fed 16-bit input
  // whatever recipe.bits says.
  config.bits_per_sample = (recipe.codec == Codec::kLpcm || recipe.codec == Codec::kFlac) ? recipe.bits : 16;
  auto encoder = writer::make_encoder(config);
  Encoded out;
  out.frames = writer::frame_packets(writer::encode_all(*encoder, planar, static_cast<uint32_t>(n)));
  out.config = writer::codec_config_obu(*encoder);
  out.delay = encoder->delay();
  return out;
}

size_t label_index(std::span<const ChannelLabel> order, ChannelLabel label) {
  const auto it = std::find(order.begin(), order.end(), label);
  if (it == order.end()) throw std::invalid_argument("label not in the render order");
  return static_cast<size_t>(it - order.begin());
}

}  // namespace

// The envelope runs between 0.2 and 1.0 once a second, so peaks stay within the amplitude. The
// value depends on i / rate, so rate must match the stream's sample rate for the pitches to hold.
Pcm tones(int channels, size_t frames, int bits, double amplitude, uint32_t rate) {
  Pcm pcm{channels, frames, bits, std::vector<int32_t>(static_cast<size_t>(channels) * frames)};
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * t);
      const double x = amplitude * envelope * std::sin(2 * std::numbers::pi * 220.0 * (c + 1) * t);
      pcm.samples[static_cast<size_t>(c) * frames + i] = quantize_one(x, bits);
    }
  }
  return pcm;
}

Pcm impulses(int channels, size_t frames, int bits, size_t spacing, double value) {
  Pcm pcm{channels, frames, bits, std::vector<int32_t>(static_cast<size_t>(channels) * frames, 0)};
  for (int c = 0; c < channels; ++c) {
    const size_t at = spacing * static_cast<size_t>(c + 1);
    // A channel whose position falls past the end stays silent: with a spacing of 100 and 250
    // frames, channels 0 and 1 sound at 100 and 200, while channel 2 would need sample 300.
    if (at < frames) pcm.samples[static_cast<size_t>(c) * frames + at] = quantize_one(value, bits);
  }
  return pcm;
}

// The first matching case decides the kind of element: ambisonics, then an expanded layout, then a
// single layer, then scalable layers. The source must hold the channels that case expects, since
// they are addressed by position only.
EncodedElement encode_element(const ElementRecipe& recipe, const Pcm& source) {
  const uint32_t spf = recipe.samples_per_frame;
  size_t n = source.frames;
  std::vector<int32_t> padded_source = source.samples;
  // Rounds up to whole frames: 1000 samples at 960 per frame become (1 + 1) * 960 = 1920. The
  // planar stride changes with the length, so channel c has to move from c * 1000 to c * 1920,
  // leaving 920 zeros behind it.
  if (recipe.pad_last_frame && n % spf != 0) {
    const size_t padded = (n / spf + 1) * spf;
    padded_source.assign(static_cast<size_t>(source.channels) * padded, 0);
    for (int c = 0; c < source.channels; ++c)
      std::copy_n(source.samples.begin() + static_cast<ptrdiff_t>(c * source.frames), source.frames,
                  padded_source.begin() + static_cast<ptrdiff_t>(c * padded));
    n = padded;
  }
  // A view into padded_source, not a copy, using the padded n as stride.
  auto channel = [&](size_t c) { return std::span<const int32_t>(padded_source.data() + c * n, n); };

  EncodedElement out;
  writer::ElementSetup& element = out.setup;
  Encoded encoded;
  // foa wins over ambisonic_channels when both are set. Each ambisonics channel becomes a mono
  // substream, hence no coupled ones.
  if (recipe.foa || recipe.ambisonic_channels > 0) {
    const int channels = recipe.foa ? 4 : recipe.ambisonic_channels;
    element.ambisonics = writer::ambisonics_mono(static_cast<uint8_t>(channels));
    encoded = encode_group(recipe, Grouping{channels, 0}, padded_source, n);
    element.frames = encoded.frames;
  } else if (recipe.expanded_layout) {
    // The source is already in coded order here, so it goes to the encoder as it is; the labels
    // only serve to count substreams.
    const std::vector<ChannelLabel> coded = writer::expanded_coded_labels(*recipe.expanded_layout);
    encoded = encode_group(recipe, grouping_of(coded), padded_source, n);
    element.expanded_layout = recipe.expanded_layout;
    element.frames = encoded.frames;
  } else if (recipe.layer_layouts.size() == 1) {
    const int layout = recipe.layer_layouts.front();
    const auto coded = layout_coded_order(layout);
    const auto render = layout_render_order(layout);
    std::vector<int32_t> planar;
    // Rebuilds the planar buffer in coded order by looking up where each coded label sits in
    // render order. If the first coded label is third in render order, samples 2n to 3n are copied
    // first.
    for (ChannelLabel label : coded) {
      const auto ch = channel(label_index(render, label));
      planar.insert(planar.end(), ch.begin(), ch.end());
    }
    encoded = encode_group(recipe, grouping_of(coded), planar, n);
    element.layer_layouts = recipe.layer_layouts;
    element.frames = encoded.frames;
  } else {
    // The downmix works on floats, so samples are scaled to full scale 1.0 by the source's width
    // (16384 at 16 bits is 0.5) and quantized again below with the recipe's width, which may
    // differ.
    const double scale = std::ldexp(1.0, source.bits - 1);
    std::vector<float> full(padded_source.size());
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<float>(padded_source[i] / scale);
    const auto layers = writer::downmix_layers(recipe.layer_layouts, full, n, static_cast<int>(spf), recipe.dmixp_mode,
                                               0, recipe.frame_modes);
    std::vector<std::vector<std::vector<Bytes>>> per_layer;
    for (const writer::LayerPcm& layer : layers) {
      const std::vector<int32_t> planar = writer::quantize(layer.samples, recipe.bits);
      Encoded e = encode_group(recipe, grouping_of(layer.labels), planar, n);
      // The first layer's codec config and delay stand for the whole element. The copy has to be
      // taken before e.frames is moved away on the next line.
      if (per_layer.empty()) encoded = e;
      per_layer.push_back(std::move(e.frames));
    }
    element.layer_layouts = recipe.layer_layouts;
    element.frames = writer::join_layer_frames(per_layer);
    element.demixing = writer::DemixingSetup{std::nullopt, static_cast<uint8_t>(recipe.dmixp_mode), 0, recipe.frame_modes};
    element.recon_gain = writer::ReconGainSetup{};
  }
  out.codec_config = encoded.config;
  out.delay = encoded.delay;
  out.coded_samples = n;
  return out;
}

// Lays out trims, OBUs and bytes in that order. The trims go into the setup before the OBUs are
// made from it, and the returned expected_frames follows from those trims.
BuiltStream build_element_stream(const ElementRecipe& recipe, const Pcm& source, void (*edit)(writer::StreamObus&)) {
  const uint32_t spf = recipe.samples_per_frame;
  EncodedElement encoded = encode_element(recipe, source);
  writer::StreamSetup setup;
  setup.codec_config = encoded.codec_config;
  setup.sample_rate = recipe.sample_rate;
  setup.elements.push_back(std::move(encoded.setup));
  // Read from the setup because encoded.setup has just been moved from.
  const size_t frame_count = setup.elements.front().frames.size();
  const bool lossy = recipe.codec == Codec::kOpus || recipe.codec == Codec::kAac;
  BuiltStream built;
  built.trim_at_start = encoded.delay;
  if (lossy) {
    // What remains after the delay and the real input is trimmed. With 51 frames of 960, a delay
    // of 312 and 48000 input samples, that is 48960 - 312 - 48000 = 648. Using source.frames, not
    // coded_samples, makes any padding part of the trim. The arithmetic is unsigned, so the frames
    // must cover delay plus input.
    built.trim_at_end = frame_count * spf - encoded.delay - source.frames;
  } else if (recipe.pad_last_frame) {
    // Only the added zeros are trimmed: 1920 - 1000 = 920 in the case of 1000 samples at 960 per
    // frame.
    built.trim_at_end = encoded.coded_samples - source.frames;
  }
  setup.trim_at_start = built.trim_at_start;
  setup.trim_at_end = built.trim_at_end;
  built.obus = writer::stream_obus(setup);
  // Runs after the trims are set and before serialization, so the edit reaches both obus and
  // bytes. The trims, frame_count and expected_frames in the result do not follow it.
  if (edit) edit(built.obus);
  built.bytes = writer::write_stream(built.obus);
  built.frame_count = frame_count;
  built.samples_per_frame = spf;
  // Without padding, 1000 lossless samples at 960 per frame end in a 40-sample frame. Counting two
  // full frames would expect 1920, so the input length is used instead.
  const bool short_last = !lossy && !recipe.pad_last_frame && source.frames % spf != 0;
  built.expected_frames = short_last ? source.frames : frame_count * spf - built.trim_at_start - built.trim_at_end;
  return built;
}

double Played::value(size_t frame, int c) const {
  return static_cast<double>(at(frame, c)) / std::ldexp(1.0, bit_depth - 1);
}

namespace {

// Filler for the PCM buffer before every decode; a changed byte in the kCanaryBytes tail reveals a
// write beyond the promised size.
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 64;

// Assembles a little-endian sample of 1 to 4 bytes, then shifts its sign bit up to bit 31 and back
// to extend it. The 24-bit bytes 00 00 80 give 0x800000, shifted by 8 to 0x80000000, and back to
// -8388608.
int32_t read_sample(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(p[b]) << (8 * b);
  const int shift = 32 - 8 * bytes;
  return static_cast<int32_t>(v << shift) >> shift;
}

// Plays one stream through one decoder handle. It keeps references to the stream, the options and
// the result, so all three must outlive it.
class Host {
 public:
  Host(const Bytes& stream, const PlayOptions& options, Played& out)
      : data_(stream), options_(options), out_(out) {}

  // Opens the decoder, applies the options before the first configure, then alternates between
  // decoding and reconfiguring until the input runs out. Results land in out_ as they arrive, so a
  // failed configure still leaves its status and message there.
  void run() {
    dec_ = ia_decoder_open();
    if (!dec_) throw std::runtime_error("no decoder");
    if (options_.threads != 1 && ia_decoder_set_threads(dec_, options_.threads) != IA_OK)
      throw std::runtime_error("no threads");
    if (!options_.limiter) ia_decoder_disable_limiter(dec_);
    ia_decoder_set_bit_depth(dec_, static_cast<uint32_t>(options_.bit_depth));
    ia_decoder_set_normalization_loudness(dec_, options_.loudness_target);
    if (options_.sample_rate) ia_decoder_set_sample_rate(dec_, options_.sample_rate);
    if (options_.sound_system < 0) {
      ia_decoder_set_output_binaural(dec_);
      ia_decoder_set_binaural_renderer(dec_, options_.binaural_renderer);
      if (!options_.hrtf_file.empty()) ia_decoder_set_hrtf_file(dec_, options_.hrtf_file.c_str());
    } else {
      ia_decoder_set_output_sound_system(dec_, options_.sound_system);
    }
    ia_decoder_set_pts(dec_, 0, 90000);
    if (options_.mix_presentation_id) ia_decoder_set_mix_presentation_id(dec_, *options_.mix_presentation_id);
    out_.bit_depth = options_.bit_depth;
    // Only the bytes up to fed_ are shown to the decoder; a chunk of 0 shows them all from the
    // start.
    fed_ = options_.chunk ? std::min(options_.chunk, data_.size()) : data_.size();

    if (!configure()) return finish();
    for (;;) {
      // Everything shown has been consumed, so the loop goes on only if more input can be shown.
      if (pos_ == fed_ && !more()) break;
      uint32_t consumed = 0;
      const int r = decode(data_.data() + pos_, static_cast<uint32_t>(fed_ - pos_), &consumed);
      pos_ += consumed;
      // The decoder wants a new configuration. pos_ has already moved by the consumed bytes, so
      // configure picks up exactly where decoding stopped.
      if (r == IA_ERR_INVALID_STATE) {
        ++out_.reconfigurations;
        if (!configure()) return finish();
        continue;
      }
      // No bytes taken and no samples delivered means the decoder needs more input; without this
      // exit a truncated tail would loop forever. A call that consumes nothing but delivers
      // samples is progress and carries on.
      if (consumed == 0 && r <= 0 && !more()) break;
    }
    uint32_t consumed = 0;
    // The flush passes no data and is recorded like other calls, so its result is the last entry
    // in decode_results.
    decode(nullptr, 0, &consumed);
    finish();
  }

 private:
  // Widens the window without dropping unread bytes, so a unit split across chunks is offered
  // again as a whole. With 2500 bytes in chunks of 1000, fed_ goes 1000, 2000, 2500, and then this
  // returns false.
  bool more() {
    if (fed_ >= data_.size()) return false;
    fed_ = std::min(fed_ + (options_.chunk ? options_.chunk : data_.size()), data_.size());
    return true;
  }

  // Retries with a wider window as long as the decoder reports too little data; other errors, or
  // the end of the input, give false. Each attempt overwrites the status and message, so the last
  // one remains.
  bool configure() {
    for (;;) {
      uint32_t consumed = 0;
      const int st = ia_decoder_configure(dec_, data_.data() + pos_, static_cast<uint32_t>(fed_ - pos_), &consumed);
      pos_ += consumed;
      out_.configure_status = st;
      out_.error_message = ia_decoder_error_message(dec_);
      if (st == IA_OK) break;
      if (st != IA_ERR_BUFFER_TOO_SMALL || !more()) return false;
    }
    out_.channels = ia_decoder_output_channel_count(dec_);
    // Keeps the largest value over all configurations, since the buffer and the checks in decode
    // are both sized from it.
    out_.max_frame_samples = std::max(out_.max_frame_samples, ia_decoder_max_frame_samples(dec_));
    bytes_ = out_.bit_depth / 8;
    // Stereo at 24 bits with 960 samples takes 2 * 960 * 3 = 5760 bytes, followed by the 64 guard
    // bytes.
    pcm_.assign(static_cast<size_t>(out_.channels) * out_.max_frame_samples * bytes_ + kCanaryBytes, kCanary);
    return true;
  }

  // Makes one decode call, records its result, checks the guard bytes even when the call failed,
  // and only then reads samples. Zero or negative results add no samples and no FrameInfo.
  int decode(const uint8_t* data, uint32_t size, uint32_t* consumed) {
    std::fill(pcm_.begin(), pcm_.end(), kCanary);
    const int r = ia_decoder_decode(dec_, data, size, consumed, pcm_.data());
    out_.decode_results.push_back(r);
    const size_t limit = static_cast<size_t>(out_.channels) * out_.max_frame_samples * bytes_;
    for (size_t i = limit; i < pcm_.size(); ++i) {
      if (pcm_[i] != kCanary) throw std::runtime_error("decode wrote past max_frame_samples");
    }
    if (r <= 0) return r;
    if (static_cast<uint32_t>(r) > out_.max_frame_samples) throw std::runtime_error("delivery above max_frame_samples");
    const size_t values = static_cast<size_t>(r) * out_.channels;
    for (size_t i = 0; i < values; ++i) out_.samples.push_back(read_sample(pcm_.data() + i * bytes_, bytes_));
    out_.frames += static_cast<size_t>(r);
    FrameInfo info;
    IaOutputMetadata md{};
    if (ia_decoder_get_output_info(dec_, &info.pts, &md) == IA_OK) {
      info.frame_samples = md.frame_samples;
      info.content_kind = md.content_kind;
      info.sound_system = md.sound_system;
      if (md.loudness_layouts)
        info.loudness_layouts.assign(md.loudness_layouts, md.loudness_layouts + md.loudness_layout_count);
      if (md.extensions) info.extensions.assign(md.extensions, md.extensions + md.extension_count);
    }
    // Comes after the copies above: info has its own vectors by now, and md's pointers are not
    // used past this call.
    ia_metadata_clear(&md);
    // Added even when the output info could not be read, with FrameInfo's defaults, so delivered
    // has one entry per decode that returned samples.
    out_.delivered.push_back(std::move(info));
    return r;
  }

  void finish() {
    ia_decoder_close(dec_);
    dec_ = nullptr;
  }

  const Bytes& data_;
  const PlayOptions& options_;
  Played& out_;
  IaDecoder* dec_ = nullptr;
  // pos_ is the next unread byte and fed_ the end of what the decoder may see; pos_ <= fed_ <=
  // data_.size() must hold for the sizes passed on.
  size_t pos_ = 0;
  size_t fed_ = 0;
  int bytes_ = 0;
  std::vector<uint8_t> pcm_;
};

// Single-quotes a string for the shell. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// With SPHERIC_DUMP_STREAMS naming a directory, every stream a test plays
// is also written there with the player arguments that play it the same way
// (NAME.iamf, NAME.args one argument a line), so scripts/compare-outputs can
// run two builds of the player over exactly the streams the tests use.
void dump_stream(const Bytes& stream, const std::vector<std::string>& args) {
  const char* dir = std::getenv("SPHERIC_DUMP_STREAMS");
  if (!dir || !*dir) return;
  // Counts over the whole process, so a test that plays several streams gets a separate name for
  // each.
  static int count = 0;
  std::string name = "stream";
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterized test names contain slashes, which would otherwise be taken as directories:
  // A/B.C/0 becomes A_B.C_0.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  name += "-" + std::to_string(++count);
  const std::filesystem::path base = std::filesystem::path(dir) / name;
  write_file(base.string() + ".iamf", stream);
  std::ofstream list(base.string() + ".args");
  for (const std::string& a : args) list << a << "\n";
}

// The output and bit depth are always spelled out, so sound system 0 at 24 bits gives -s0 -d 24,
// and a negative one gives -sb. The later arguments appear only when their option is set.
std::vector<std::string> player_args(const PlayOptions& options) {
  std::vector<std::string> args = {"-o2", "-i0"};
  args.push_back(options.sound_system < 0 ? "-sb" : "-s" + std::to_string(options.sound_system));
  args.insert(args.end(), {"-d", std::to_string(options.bit_depth)});
  if (!options.limiter) args.push_back("-disable_limiter");
  if (options.sample_rate) args.insert(args.end(), {"-r", std::to_string(options.sample_rate)});
  if (options.loudness_target != 0.0f) args.insert(args.end(), {"-l", std::to_string(options.loudness_target)});
  if (options.mix_presentation_id) args.insert(args.end(), {"-mp", std::to_string(*options.mix_presentation_id)});
  return args;
}

}  // namespace

namespace {

void expect_same_play(const Played& one, const Played& many) {
  EXPECT_EQ(many.configure_status, one.configure_status) << "on 4 threads";
  EXPECT_EQ(many.reconfigurations, one.reconfigurations) << "on 4 threads";
  EXPECT_EQ(many.decode_results, one.decode_results) << "on 4 threads";
  EXPECT_EQ(many.channels, one.channels) << "on 4 threads";
  EXPECT_EQ(many.frames, one.frames) << "on 4 threads";
  // Compared as a bool so that a mismatch does not print whole sample vectors.
  EXPECT_TRUE(many.samples == one.samples) << "4 threads deliver other samples than 1 thread";
  // Must be an ASSERT: it leaves the function on a size mismatch, before the loop indexes both
  // vectors.
  ASSERT_EQ(many.delivered.size(), one.delivered.size()) << "on 4 threads";
  for (size_t i = 0; i < one.delivered.size(); ++i) {
    EXPECT_EQ(many.delivered[i].pts, one.delivered[i].pts) << "frame " << i << " on 4 threads";
    EXPECT_EQ(many.delivered[i].frame_samples, one.delivered[i].frame_samples) << "frame " << i << " on 4 threads";
  }
}

}  // namespace

// The dump comes first, so the stream is on disk even if playing it throws. The returned result is
// that of the run with the caller's own options; the four-thread run only feeds the comparison.
Played play(const Bytes& stream, const PlayOptions& options) {
  dump_stream(stream, player_args(options));
  Played out;
  Host(stream, options, out).run();
  if (options.threads == 1) {
    PlayOptions threaded = options;
    threaded.threads = 4;
    Played many;
    Host(stream, threaded, many).run();
    expect_same_play(out, many);
  }
  return out;
}

// Builds one shell command that changes into dir first, so a relative input path is resolved
// there. The status is the shell's, so a failing cd also comes back as a nonzero exit code.
int run_player(const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::filesystem::path& input, std::string* err) {
  if (std::getenv("SPHERIC_DUMP_STREAMS")) {
    std::ifstream in(dir / input, std::ios::binary);
    dump_stream(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), args);
  }
  std::string command = "cd " + quoted(dir.string()) + " && " + quoted(SPHERIC_PLAYER_PATH);
  for (const std::string& a : args) command += " " + quoted(a);
  const std::filesystem::path err_path = dir / "player_stderr.txt";
  // Standard output is redirected first, so 2>&1 sends standard error to /dev/null as well when
  // the caller does not want it.
  command += " " + quoted(input.string()) + " >/dev/null 2>" + (err ? quoted(err_path.string()) : "&1");
  const int status = std::system(command.c_str());
  if (err) {
    std::ifstream in(err_path, std::ios::binary);
    *err = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Returns with ok false unless a format chunk and a complete data chunk were found; a file that
// cannot be opened reads as empty and ends the same way. Fields filled before an early return may
// stay set, so check ok first.
WavFile read_wav(const std::filesystem::path& path) {
  WavFile wav;
  std::ifstream in(path, std::ios::binary);
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return wav;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16)); };
  // The chunks in order: "fmt " (plain or extensible) before "data"; others
  // are stepped over.
  size_t at = 12;
  bool have_format = false, have_data = false;
  while (at + 8 <= b.size()) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
      wav.channels = u16(body + 2);
      wav.rate = u32(body + 4);
      wav.bits = u16(body + 14);
      have_format = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      const int bytes = wav.bits / 8;
      // The sample width and channel count must be known and nonzero here, as they set the loop's
      // step below and the divisor for frames.
      if (!have_format || wav.channels == 0 || bytes == 0 || body + static_cast<size_t>(size) > b.size()) return wav;
      for (size_t s = body; s + bytes <= body + static_cast<size_t>(size); s += static_cast<size_t>(bytes))
        wav.samples.push_back(read_sample(b.data() + s, bytes));
      have_data = true;
      break;
    }
    // RIFF chunks are padded to even length: a chunk of 5 bytes with its body at 20 is followed by
    // the next header at 26.
    at = body + size + (size & 1);
  }
  if (!have_data) return wav;
  wav.frames = wav.samples.size() / wav.channels;
  wav.ok = true;
  return wav;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// mkdtemp replaces the XXXXXX in the string itself, so path_ is taken from pattern afterwards. If
// it fails, path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "spheric_e2e_XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  // Takes the error instead of an exception, which must not leave a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace iamf::e2e
