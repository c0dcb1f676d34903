// The pieces of the plain command line that need no process: option
// parsing, output names, container detection, WAV channel masks and headers,
// the OBU counter of --info, the progress line, and the man page.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container.h"
#include "options.h"
#include "progress.h"
#include "stream_info.h"
#include "wav_channels.h"
#include "wav_writer.h"

namespace iamf {
namespace {

// Takes the arguments without the program name, unlike is_original_command_line below, whose lists
// start with it.
PlayParse parse(std::vector<const char*> args) { return parse_play_options(args); }

// The original mode is picked by an argument made of -o directly followed by digits, at any
// position, or by having no argument after the program name. A detached value, trailing letters
// after the digits, or the same text inside another argument does not pick it.
TEST(OriginalCommandLine, IsChosenByAnOutputModeArgumentOrNoArgument) {
  struct Case {
    std::vector<const char*> args;  // with the program name
    bool original;
  };
  const Case cases[] = {
      {{"spheric"}, true},
      {{"spheric", "-o2", "-s0", "in.iamf"}, true},
      {{"spheric", "-s0", "in.iamf", "-o12"}, true},
      {{"spheric", "in.iamf"}, false},
      {{"spheric", "-h"}, false},
      {{"spheric", "in.iamf", "-o", "2"}, false},
      {{"spheric", "in.iamf", "-o2x"}, false},
      {{"spheric", "in.iamf", "-o"}, false},
      {{"spheric", "--output=-o2"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_original_command_line(c.args), c.original) << c.args.size() << " " << c.args.back();
}

// One command line with its expected outcome. The name becomes part of the test's name, so it has
// to be unique and limited to characters GoogleTest accepts there.
struct ParseCase {
  const char* name;
  std::vector<const char*> args;
  std::string error;  // a text the error holds; empty: no error
  // Inspects the parsed options; null for the cases that look at the error alone.
  std::function<void(const PlayOptions&)> check;
};

class PlayOptionParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PlayOptionParsing, SetsTheOptionsOrNamesTheError) {
  const ParseCase& c = GetParam();
  const PlayParse p = parse(c.args);
  // An expected success demands an exactly empty error, since searching for an empty text would
  // match any message. Expected failures look for a fragment, which leaves the rest of the wording
  // free to change.
  if (c.error.empty()) {
    EXPECT_EQ(p.error, "");
  } else {
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  // A std::function built from nullptr tests false, and calling it would throw.
  if (c.check) c.check(p.options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayOptionParsing,
    ::testing::Values(
        ParseCase{"Defaults", {"in.iamf"}, "",
                  [](const PlayOptions& o) {
                    // These are the values a caller gets when just the input is named: layout
                    // picked automatically, 16-bit integer samples, no chosen mix presentation
                    // (-1) and a peak of -1 dB.
                    EXPECT_EQ(o.input, "in.iamf");
                    EXPECT_FALSE(o.output);
                    EXPECT_TRUE(o.auto_layout);
                    EXPECT_EQ(o.bits, 16u);
                    EXPECT_FALSE(o.float_output);
                    EXPECT_EQ(o.mix_presentation_id, -1);
                    EXPECT_EQ(o.peak_db, -1.0f);
                  }},
        ParseCase{"EverythingGiven",
                  {"--layout", "5.1.4", "--bits=24", "--rate", "44100", "--mix-presentation", "42", "--loudness",
                   "-23.5", "--peak", "-2", "--no-limiter", "--metadata", "-q", "in.iamf", "-o", "out.wav"},
                  "",
                  [](const PlayOptions& o) {
                    // Naming a layout turns the automatic choice off; a later --layout auto turns
                    // it back on, as AutoAfterAName checks.
                    EXPECT_FALSE(o.auto_layout);
                    EXPECT_EQ(o.layout, (OutputLayoutSetting{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_D}));
                    EXPECT_EQ(o.bits, 24u);
                    EXPECT_EQ(o.rate, 44100u);
                    EXPECT_EQ(o.mix_presentation_id, 42);
                    EXPECT_EQ(o.loudness_lkfs, -23.5f);
                    EXPECT_EQ(o.peak_db, -2.0f);
                    EXPECT_TRUE(o.no_limiter && o.metadata && o.quiet);
                    EXPECT_EQ(o.output, "out.wav");
                  }},
        ParseCase{"FloatBits", {"--bits", "float", "x"}, "",
                  [](const PlayOptions& o) {
                    // Float output is carried by a flag plus a width of 32, so bits alone can't
                    // tell it from 32-bit integer output.
                    EXPECT_TRUE(o.float_output);
                    EXPECT_EQ(o.bits, 32u);
                  }},
        ParseCase{"LaterLayoutWins", {"--layout", "7.1", "--layout", "binaural", "x"}, "",
                  [](const PlayOptions& o) { EXPECT_EQ(o.layout.layout_type, LAYOUT_TYPE_BINAURAL); }},
        ParseCase{"LetterAndIndex", {"--layout", "G", "x"}, "",
                  [](const PlayOptions& o) { EXPECT_EQ(o.layout.sound_system, uint32_t{IA_SOUND_SYSTEM_G}); }},
        ParseCase{"Index12", {"--layout", "12", "x"}, "",
                  [](const PlayOptions& o) { EXPECT_EQ(o.layout.sound_system, uint32_t{IA_SOUND_SYSTEM_MONO}); }},
        ParseCase{"AutoAfterAName", {"--layout", "5.1", "--layout", "auto", "x"}, "",
                  [](const PlayOptions& o) { EXPECT_TRUE(o.auto_layout); }},
        ParseCase{"StandardInputAndOutput", {"-", "-o", "-"}, "",
                  [](const PlayOptions& o) {
                    // The parser keeps a lone dash as it stands for both input and output instead
                    // of treating it as an unknown option.
                    EXPECT_EQ(o.input, "-");
                    EXPECT_EQ(o.output, "-");
                  }},
        ParseCase{"DashDashEndsOptions", {"--", "--odd-name"}, "",
                  [](const PlayOptions& o) { EXPECT_EQ(o.input, "--odd-name"); }},
        ParseCase{"HelpNeedsNoInput", {"-h"}, "", [](const PlayOptions& o) { EXPECT_TRUE(o.help); }},
        ParseCase{"UnknownLong", {"--frobnicate", "x"}, "unknown option '--frobnicate'", nullptr},
        ParseCase{"UnknownShort", {"-x", "x"}, "unknown option '-x'", nullptr},
        ParseCase{"UnknownLayout", {"--layout", "quad", "x"}, "unknown layout 'quad'; valid layouts: auto, stereo", nullptr},
        ParseCase{"LayoutIndexTooLarge", {"--layout", "14", "x"}, "unknown layout '14'", nullptr},
        ParseCase{"BitsTwenty", {"--bits", "20", "x"}, "16, 24, 32 or float", nullptr},
        ParseCase{"RateNotANumber", {"--rate", "fast", "x"}, "invalid value 'fast' for --rate", nullptr},
        ParseCase{"NegativeId", {"--mix-presentation", "-1", "x"}, "for --mix-presentation", nullptr},
        ParseCase{"PositiveLoudness", {"--loudness", "3", "x"}, "for --loudness", nullptr},
        ParseCase{"FractionalStart", {"--start", "1.5", "x"}, "whole seconds", nullptr},
        ParseCase{"ValueOnAFlag", {"--quiet=yes", "x"}, "--quiet takes no value", nullptr},
        ParseCase{"MissingValue", {"x", "--rate"}, "--rate needs a value", nullptr},
        ParseCase{"NoInput", {"-q"}, "no input given", nullptr},
        ParseCase{"TwoInputs", {"a", "b"}, "more than one input", nullptr},
        ParseCase{"JsonWithoutInfo", {"--json", "x"}, "--json goes with --info", nullptr},
        ParseCase{"MetadataToStandardOutput", {"--metadata", "x", "-o", "-"}, "--metadata needs an output file",
                  nullptr}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The directory and the last extension are dropped, so archive.tar.iamf keeps its inner .tar. A
// leading dot doesn't start an extension, a trailing one is removed, and a dot in a directory name
// doesn't count. An input without a dot keeps its name here, whereas wav_output_name gives it an
// empty stem.
TEST(DefaultOutputName, IsTheStemInTheCurrentDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"song.iamf", "song.wav"},        {"dir/song.mp4", "song.wav"}, {"a.b/c", "c.wav"},
      {"archive.tar.iamf", "archive.tar.wav"}, {".hidden", ".hidden.wav"}, {"/x/y/z.", "z.wav"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(default_output_name(input), expected) << input;
}

TEST(ContainerDetection, TellsMp4FromIamfFromTheBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    Container expected;
  };
  // An MP4 box starts with a 32-bit big-endian size and a four-letter type. Size 1 means that a
  // 64-bit size follows the type, as in the mdat case, where it is 16. On the IAMF side the first
  // byte holds the type in its upper five bits, so 31 << 3 = 0xF8; 0xF9 also sets the lowest bit,
  // which puts an extension size and its bytes between the OBU size and the payload. The empty
  // vector checks a length of zero, for which data() may be null.
  const Case cases[] = {
      {{0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, Container::kMp4},
      {{0, 0, 0, 0x08, 'm', 'o', 'o', 'v'}, Container::kMp4},
      {{0, 0, 0, 0x01, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0x10}, Container::kMp4},
      {{0, 0, 0, 0x04, 'f', 't', 'y', 'p'}, Container::kUnknown},  // a box cannot be 4 bytes
      {{0xF8, 0x06, 'i', 'a', 'm', 'f', 0, 0}, Container::kIamf},
      {{0xF9, 0x08, 0x01, 0x00, 'i', 'a', 'm', 'f', 0, 0}, Container::kIamf},  // with an extension header
      {{0xF8, 0x06, 'x', 'a', 'm', 'f', 0, 0}, Container::kUnknown},
      {{0xF8, 0x02, 'i', 'a'}, Container::kUnknown},  // a sequence header too short to be one
      {{0x30, 0x00}, Container::kUnknown},              // a temporal delimiter first
      {{}, Container::kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_container(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.size();
}

TEST(WavChannelMask, MaskAndOrderPerLayout) {
  struct Case {
    OutputLayoutSetting layout;
    int channels;
    uint32_t mask;
    // For each WAV channel, the decoder channel it is taken from; empty stands for the identity
    // order.
    std::vector<int> order;
  };
  // WAV wants channels in the order of their mask bits. In 0x63F the back pair has bits 4 and 5
  // and the side pair bits 9 and 10, so the back channels, which the decoder puts at 6 and 7, move
  // ahead of the sides at 4 and 5. With 0x60F there is no back pair and nothing moves. A mask of 0
  // goes with the identity order.
  const Case cases[] = {
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A}, 2, 0x3, {0, 1}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_MONO}, 1, 0x4, {0}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_B}, 6, 0x60F, {0, 1, 2, 3, 4, 5}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_D}, 10, 0x2D60F, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_I}, 8, 0x63F, {0, 1, 2, 3, 6, 7, 4, 5}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_J}, 12, 0x2D63F, {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_712}, 10, 0x563F, {0, 1, 2, 3, 6, 7, 4, 5, 8, 9}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_312}, 6, 0x500F, {0, 1, 2, 3, 4, 5}},
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_H}, 24, 0, {}},
      {{LAYOUT_TYPE_BINAURAL, 0}, 2, 0x3, {0, 1}},
      // A channel count that is not the layout's: no mask, no reordering.
      {{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_J}, 10, 0, {}},
  };
  for (const Case& c : cases) {
    const WavChannelMap map = wav_channel_map(c.layout, c.channels);
    EXPECT_EQ(map.mask, c.mask) << c.layout.sound_system;
    std::vector<int> identity(static_cast<size_t>(c.channels));
    for (int i = 0; i < c.channels; ++i) identity[static_cast<size_t>(i)] = i;
    EXPECT_EQ(map.order, c.order.empty() ? identity : c.order) << c.layout.sound_system;
    // reorders() must be false for the identity order and true for the rest.
    EXPECT_EQ(map.reorders(), map.order != identity);
  }
}

TEST(WavChannelMask, ReorderMovesWholeSamples) {
  // This layout swaps channels 4 and 5 with 6 and 7, so a copy that ignored the map would be
  // noticed.
  const WavChannelMap map = wav_channel_map({LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_I}, 8);
  // Two frames of 24-bit samples: byte = frame * 100 + channel * 10 + byte index.
  std::vector<uint8_t> in(2 * 8 * 3), out(in.size());
  for (size_t f = 0; f < 2; ++f)
    for (size_t c = 0; c < 8; ++c)
      for (size_t b = 0; b < 3; ++b) in[(f * 8 + c) * 3 + b] = static_cast<uint8_t>(f * 100 + c * 10 + b);
  // Two frames of 3-byte samples. The largest input byte is 100 + 70 + 2 = 172, so no value wraps,
  // and since frame 0 ends at 72 each byte of the input is distinct: a misplaced one can't match
  // by chance.
  wav_reorder(map, in.data(), out.data(), 2, 3);
  for (size_t f = 0; f < 2; ++f)
    for (size_t c = 0; c < 8; ++c)
      for (size_t b = 0; b < 3; ++b)
        EXPECT_EQ(out[(f * 8 + c) * 3 + b], in[(f * 8 + static_cast<size_t>(map.order[c])) * 3 + b]);
  // Fixes the direction of the map with a literal, as the loop above reads map.order itself. Byte
  // 12 starts WAV channel 4 of frame 0, and 0 * 100 + 6 * 10 + 0 = 60.
  EXPECT_EQ(out[4 * 3], 60);  // WAV channel 4 (back left) is the decoder's channel 6
}

// Reads a little-endian value. The top byte is widened to unsigned before the shift because it
// could otherwise reach the sign bit of int. The offset isn't checked, so callers need four bytes
// from there on.
uint32_t u32(const std::vector<uint8_t>& h, size_t at) {
  return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
}
// The low word comes first; the high one is widened to 64 bits before shifting by 32.
uint64_t u64(const std::vector<uint8_t>& h, size_t at) { return u32(h, at) | uint64_t{u32(h, at + 4)} << 32; }

TEST(WavFullHeader, FormatFollowsChannelsBitsAndFloat) {
  struct Case {
    WavFormat format;
    size_t size;
    uint32_t tag;
    uint32_t sub_format;
  };
  // 16-bit mono and stereo get the plain format tag 1; 24-bit samples, more than two channels or
  // float get the extensible tag 0xFFFE with a sub-format of 1 for integer and 3 for float. The
  // sizes follow: 12 + 36 for RIFF and JUNK, 8 + 16 or 8 + 40 for fmt, and 8 for the data chunk
  // header, giving 80 or 104.
  const Case cases[] = {
      {{48000, 16, 2, false, 0x3}, 80, 1, 0},
      {{48000, 16, 1, false, 0x4}, 80, 1, 0},
      {{48000, 24, 2, false, 0x3}, 104, 0xFFFE, 1},
      {{48000, 16, 6, false, 0x60F}, 104, 0xFFFE, 1},
      {{44100, 32, 12, true, 0x2D63F}, 104, 0xFFFE, 3},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> h = wav_full_header_bytes(c.format, 1000, false);
    // Fatal, since the reads below index the header up to this size.
    ASSERT_EQ(h.size(), c.size);
    EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the tag and the size field itself, hence the 8: an 80-byte header
    // with 1000 data bytes gives 1072.
    EXPECT_EQ(u32(h, 4), c.size - 8 + 1000);
    EXPECT_EQ(std::memcmp(h.data() + 12, "JUNK", 4), 0);
    // 28 bytes is what a ds64 chunk needs: three 64-bit sizes and a 32-bit table length. The RF64
    // test below finds ds64 at this same offset 12, so the data offset needn't change with the
    // file size.
    EXPECT_EQ(u32(h, 16), 28u);
    EXPECT_EQ(std::memcmp(h.data() + 48, "fmt ", 4), 0);
    EXPECT_EQ(h[56] | h[57] << 8, static_cast<int>(c.tag));
    // Bytes per sample frame: 12 channels of 32 bits give 48, and the byte rate is the sample rate
    // times that.
    const uint32_t align = c.format.channels * c.format.bits_per_sample / 8;
    EXPECT_EQ(u32(h, 60), c.format.sample_rate);
    EXPECT_EQ(u32(h, 64), c.format.sample_rate * align);
    EXPECT_EQ(h[68] | h[69] << 8, static_cast<int>(align));
    if (c.tag == 0xFFFE) {
      // The extension after the basic fmt fields is 22 bytes long: valid bits (2), channel mask
      // (4) and the sub-format GUID (16), whose first two bytes are the format tag.
      EXPECT_EQ(h[72] | h[73] << 8, 22);
      EXPECT_EQ(u32(h, 76), c.format.channel_mask);
      EXPECT_EQ(h[80] | h[81] << 8, static_cast<int>(c.sub_format));
      static constexpr uint8_t kTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      EXPECT_EQ(std::memcmp(h.data() + 82, kTail, 14), 0);
    }
    EXPECT_EQ(std::memcmp(h.data() + c.size - 8, "data", 4), 0);
    EXPECT_EQ(u32(h, c.size - 4), 1000u);
  }
}

TEST(WavFullHeader, Rf64PastFourGibAndUnknownSizesForPipes) {
  const WavFormat format{48000, 24, 12, false, 0x2D63F};
  const uint64_t large = 5'000'000'004ull;  // a whole number of 36-byte frames
  const std::vector<uint8_t> h = wav_full_header_bytes(format, large, false);
  EXPECT_EQ(std::memcmp(h.data(), "RF64", 4), 0);
  // In RF64 the 32-bit size fields hold all ones and the true sizes stand in ds64.
  EXPECT_EQ(u32(h, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(h.data() + 12, "ds64", 4), 0);
  EXPECT_EQ(u64(h, 20), h.size() - 8 + large);  // RIFF size
  EXPECT_EQ(u64(h, 28), large);                 // data size
  // 12 channels of 3 bytes make 36 bytes a frame, so 5,000,000,004 bytes are 138,888,889 frames.
  EXPECT_EQ(u64(h, 36), large / 36);            // sample frames
  EXPECT_EQ(u32(h, h.size() - 4), 0xFFFFFFFFu);
  // Just below the limit it stays RIFF.
  const uint64_t fits = 0xFFFFFFFFull - (h.size() - 8) - 1;
  // The data size is chosen so that the RIFF size comes to 0xFFFFFFFE, one below the all-ones
  // marker; the remainder is taken off to keep the data size even.
  const std::vector<uint8_t> below = wav_full_header_bytes(format, fits - fits % 2, false);
  EXPECT_EQ(std::memcmp(below.data(), "RIFF", 4), 0);
  // A pipe: unknown sizes, never RF64.
  const std::vector<uint8_t> pipe = wav_full_header_bytes(format, 0, true);
  EXPECT_EQ(std::memcmp(pipe.data(), "RIFF", 4), 0);
  // All ones here means unknown. The tag stays RIFF because there is no true size to put into a
  // ds64 chunk.
  EXPECT_EQ(u32(pipe, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32(pipe, pipe.size() - 4), 0xFFFFFFFFu);
}

// Builds one OBU: a header byte, the size, the optional trims and the payload. The trims count
// towards the size, and their presence sets bit 0x02, so type 6 gives 0x30 without them and 0x32
// with them.
std::vector<uint8_t> obu(uint8_t type, std::vector<uint8_t> payload, std::vector<uint8_t> trims = {}) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type << 3 | (trims.empty() ? 0 : 0x02))};
  std::vector<uint8_t> body = trims;
  body.insert(body.end(), payload.begin(), payload.end());
  // A two-byte leb128 size, as writers that reserve room do.
  out.push_back(static_cast<uint8_t>(0x80 | (body.size() & 0x7F)));
  // The first size byte carries the low seven bits and the continuation flag, this one the rest. A
  // body of 302 gives 0xAE 0x02, and one of 20 gives 0x94 0x00. Two bytes reach up to 16383, which
  // is plenty for the bodies used here.
  out.push_back(static_cast<uint8_t>(body.size() >> 7));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(ObuCounting, CountsFramesOfTheFirstSubstreamAcrossAnyChunking) {
  std::vector<uint8_t> stream = obu(31, {'i', 'a', 'm', 'f', 0, 0});
  const auto append = [&](const std::vector<uint8_t>& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  append(obu(0, std::vector<uint8_t>(20, 1)));  // a codec config
  for (int k = 0; k < 7; ++k) {
    const bool last = k == 6;
    // The first substream: seven frames, with a trim of 100 on the first and 40 on the last. The
    // filler has to be skipped by size, because a counter that lost its place would read 0xAB as a
    // header.
    append(obu(6, std::vector<uint8_t>(300, 0xAB), k == 0 ? std::vector<uint8_t>{0, 100} : last ? std::vector<uint8_t>{40, 0} : std::vector<uint8_t>{}));
    append(obu(7, std::vector<uint8_t>(200, 0xCD)));                    // substream 1
    append(obu(5, {3, 9, 9, 9}));                                          // explicit id 3
  }
  // The same stream in one piece, byte by byte so that headers and sizes are split, and in pieces
  // of 7 and 301 that drift against the OBU boundaries. Each pass starts a fresh counter, as its
  // state carries over from one feed to the next.
  for (const size_t chunk : {stream.size(), size_t{1}, size_t{7}, size_t{301}}) {
    ObuCounter counter;
    for (size_t at = 0; at < stream.size(); at += chunk)
      counter.feed(stream.data() + at, std::min(chunk, stream.size() - at));
    // Seven, not 21: the frames of the other two substreams add nothing. The trims sum to 100 + 40
    // = 140.
    EXPECT_EQ(counter.frames(), 7u) << chunk;
    EXPECT_EQ(counter.trimmed(), 140u) << chunk;
  }
}

TEST(ProgressLine, ShowsPositionDurationOrBytesPercentAndSpeed) {
  struct Case {
    RunPosition position;
    double elapsed;
    std::string text;
  };
  // The fields are samples, rate, bytes read, total bytes and duration, with -1 for unknown.
  // 480000 / 48000 is 10 s, which is 17% of 60 s and 5.0x after 2 s; the bytes would say 10%, so a
  // known duration wins. Without it the bytes give the percentage, 3 of 6 MB. With neither total
  // there is no percentage, and an elapsed time of 0.01 s shows no speed.
  const Case cases[] = {
      {{480000, 48000, 1000, 10000, 60.0}, 2.0, "10.0 s / 60.0 s   17%  5.0x"},
      {{96000, 48000, 3'000'000, 6'000'000, -1}, 0.5, "2.0 s  3.0 MB / 6.0 MB   50%  4.0x"},
      {{48000, 48000, 1'500'000, -1, -1}, 0.01, "1.0 s  1.5 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.position, c.elapsed), c.text);
}

TEST(ManPage, DocumentsEveryOptionOfTheHelp) {
  std::ifstream in(std::string(SPHERIC_SOURCE_DIR) + "/player/spheric.1");
  const std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that couldn't be opened reads as empty, so this stops the test before each option is
  // reported as missing.
  ASSERT_FALSE(man.empty());
  const std::string help = play_help_text("spheric");
  size_t options = 0;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // If no delimiter follows, end is npos and the length below is still huge, so substr stops at
    // the end of the text.
    const size_t end = help.find_first_of(" =\n:,;)", at);
    const std::string name = help.substr(at + 2, end - at - 2);
    std::string escaped = "\\-\\-";
    // The man page source writes a hyphen as \-, so --no-limiter is looked up as \-\-no\-limiter.
    for (const char ch : name) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(man.find(escaped), std::string::npos) << name;
    ++options;
  }
  // Without a lower bound the test would pass when the loop found no options at all. Repeated
  // mentions in the help count again.
  EXPECT_GE(options, 15u);
}

}  // namespace
}  // namespace iamf
