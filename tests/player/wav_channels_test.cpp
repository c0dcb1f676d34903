// Output layouts as WAV speaker masks and channel orders, and the layout
// names of the plain command line.
#include "wav_channels.h"

#include <gtest/gtest.h>

#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "options.h"

namespace iamf {
namespace {

TEST(WavChannels, MasksAndOrders) {
  struct Case {
    const char* name;
    OutputLayoutSetting layout;
    int channels;
    uint32_t mask;
    std::vector<int> order;  // decoder channel of each WAV channel
  };
  const Case cases[] = {
      {"stereo", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A}, 2, 0x3, {0, 1}},
      // L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb: back pair before side pair.
      {"7.1.4", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_J}, 12, 0x2D63F, {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
      // FLc FC FRc FL FR SiL SiR BL BR TpFL TpFR TpSiL TpSiR TpBL TpBR LFE:
      // twelve named in mask order, then M+-060 and U+-090 unassigned.
      {"9.1.6", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_916}, 16, 0x2D63F,
       {0, 2, 1, 15, 7, 8, 5, 6, 9, 10, 13, 14, 3, 4, 11, 12}},
      {"22.2 has no mask", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_H}, 24, 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WavChannelMap map = wav_channel_map(c.layout, c.channels);
    EXPECT_EQ(map.mask, c.mask);
    EXPECT_EQ(map.order, c.order);
  }
}

TEST(WavChannels, NineOneSixReordersEveryFrame) {
  const WavChannelMap map = wav_channel_map({LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_916}, 16);
  // Two frames of 16-bit samples whose value is the decoder channel (and
  // 100 + it in the second frame).
  std::vector<uint8_t> in(2 * 16 * 2), out(in.size());
  for (int f = 0; f < 2; ++f) {
    for (int c = 0; c < 16; ++c) in[static_cast<size_t>((f * 16 + c) * 2)] = static_cast<uint8_t>(f * 100 + c);
  }
  wav_reorder(map, in.data(), out.data(), 2, 2);
  for (int f = 0; f < 2; ++f) {
    for (int w = 0; w < 16; ++w) {
      EXPECT_EQ(out[static_cast<size_t>((f * 16 + w) * 2)], f * 100 + map.order[static_cast<size_t>(w)]);
    }
  }
}

TEST(LayoutNames, NineOneSixByNameAndIndex) {
  for (const char* text : {"9.1.6", "13"}) {
    PlayOptions o;
    ASSERT_TRUE(parse_layout_name(text, o)) << text;
    EXPECT_FALSE(o.auto_layout);
    EXPECT_EQ(o.layout.layout_type, LAYOUT_TYPE_SOUND_SYSTEM);
    EXPECT_EQ(o.layout.sound_system, static_cast<uint32_t>(IA_SOUND_SYSTEM_EXT_916));
  }
  PlayOptions o;
  EXPECT_FALSE(parse_layout_name("14", o));
  EXPECT_FALSE(parse_layout_name("9.1.4", o));
}

}  // namespace
}  // namespace iamf
