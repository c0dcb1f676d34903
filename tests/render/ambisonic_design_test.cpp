// The designed ambisonic decoders, judged as decoders: plane waves from every
// loudspeaker land on or next to it, horizontal energy stays even, every
// decoder is left/right symmetric, loudness is consistent, and the rows map
// onto the loudspeakers of each output order around its LFE channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "render/ambisonic_decoders.h"
#include "render/layouts.h"
#include "render/render.h"

namespace iamf {
namespace {

// One output channel: a loudspeaker direction (azimuth positive to the left,
// elevation positive up, degrees) or an LFE channel.
struct Channel {
  const char* name;
  double az;
  double el;
  bool lfe = false;
};
// The zero angles are only fillers: the geometry checks below test lfe first and skip these
// channels, otherwise an LFE would pass for a front centre loudspeaker.
constexpr Channel kLfe{"LFE", 0, 0, true};
// Elevations shared by all the tables below. Using the same constants lets mirror_of compare
// elevations with == and no tolerance.
constexpr double Mid = 0, Up = 30, Top = 90, Bot = -30;

// The two keys serve different lookups: sound_system goes to the layout functions, code to
// ambisonic_decoder_find. The order of channels carries meaning, because decoder rows and LFE
// positions are both counted from it.
struct Layout {
  const char* name;
  int sound_system;
  uint32_t code;
  std::vector<Channel> channels;  // output order
};

std::vector<Channel> concat(std::vector<Channel> a, const std::vector<Channel>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built once, on first use, so references handed out by layout_named stay valid for the whole run.
// Larger layouts extend smaller ones by appending: b has 6 channels, c adds 2, d adds 2 more and E
// one more, 11 in all. A change to b or i therefore reaches each layout built on it.
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = [] {
    const std::vector<Channel> b = {{"M+030", 30, Mid}, {"M-030", -30, Mid}, {"M+000", 0, Mid},
                                    kLfe, {"M+110", 110, Mid}, {"M-110", -110, Mid}};
    const std::vector<Channel> c = concat(b, {{"U+030", 30, Up}, {"U-030", -30, Up}});
    const std::vector<Channel> d = concat(c, {{"U+110", 110, Up}, {"U-110", -110, Up}});
    const std::vector<Channel> i = {{"M+030", 30, Mid},  {"M-030", -30, Mid},  {"M+000", 0, Mid},
                                    kLfe,                {"M+090", 90, Mid},   {"M-090", -90, Mid},
                                    {"M+135", 135, Mid}, {"M-135", -135, Mid}};
    return std::vector<Layout>{
        {"A", SOUND_SYSTEM_A, 0x020, {{"M+030", 30, Mid}, {"M-030", -30, Mid}}},
        {"B", SOUND_SYSTEM_B, 0x050, b},
        {"C", SOUND_SYSTEM_C, 0x250, c},
        {"D", SOUND_SYSTEM_D, 0x450, d},
        {"E", SOUND_SYSTEM_E, 0x451, concat(d, {{"B+000", 0, Bot}})},
        {"F", SOUND_SYSTEM_F, 0x370,
         {{"M+000", 0, Mid}, {"M+030", 30, Mid}, {"M-030", -30, Mid}, {"U+045", 45, Up},
          {"U-045", -45, Up}, {"M+090", 90, Mid}, {"M-090", -90, Mid}, {"M+135", 135, Mid},
          {"M-135", -135, Mid}, {"U+180", 180, Up}, kLfe, kLfe}},
        {"G", SOUND_SYSTEM_G, 0x490,
         {{"M+030", 30, Mid}, {"M-030", -30, Mid}, {"M+000", 0, Mid}, kLfe, {"M+090", 90, Mid},
          {"M-090", -90, Mid}, {"M+135", 135, Mid}, {"M-135", -135, Mid}, {"U+045", 45, Up},
          {"U-045", -45, Up}, {"U+135", 135, Up}, {"U-135", -135, Up}, {"M+SC", 15, Mid},
          {"M-SC", -15, Mid}}},
        {"H", SOUND_SYSTEM_H, 0x9A3,
         {{"M+060", 60, Mid},  {"M-060", -60, Mid},  {"M+000", 0, Mid},   kLfe,
          {"M+135", 135, Mid}, {"M-135", -135, Mid}, {"M+030", 30, Mid},  {"M-030", -30, Mid},
          {"M+180", 180, Mid}, kLfe,                 {"M+090", 90, Mid},  {"M-090", -90, Mid},
          {"U+045", 45, Up},   {"U-045", -45, Up},   {"U+000", 0, Up},    {"T+000", 0, Top},
          {"U+135", 135, Up},  {"U-135", -135, Up},  {"U+090", 90, Up},   {"U-090", -90, Up},
          {"U+180", 180, Up},  {"B+000", 0, Bot},    {"B+045", 45, Bot},  {"B-045", -45, Bot}}},
        {"I", SOUND_SYSTEM_I, 0x070, i},
        {"J", SOUND_SYSTEM_J, 0x470,
         concat(i, {{"U+045", 45, Up}, {"U-045", -45, Up}, {"U+135", 135, Up},
                    {"U-135", -135, Up}})},
        {"EXT 712", SOUND_SYSTEM_EXT_712, 0x712, concat(i, {{"U+045", 45, Up}, {"U-045", -45, Up}})},
        {"EXT 312", SOUND_SYSTEM_EXT_312, 0x312,
         {{"M+030", 30, Mid}, {"M-030", -30, Mid}, {"M+000", 0, Mid}, kLfe, {"U+045", 45, Up},
          {"U-045", -45, Up}}},
        {"MONO", SOUND_SYSTEM_MONO, 0x100, {{"M+000", 0, Mid}}},
        {"EXT 916", SOUND_SYSTEM_EXT_916, 0x916,
         {{"M+030", 30, Mid},  {"M+000", 0, Mid},    {"M-030", -30, Mid}, {"M+060", 60, Mid},
          {"M-060", -60, Mid}, {"M+090", 90, Mid},   {"M-090", -90, Mid}, {"M+135", 135, Mid},
          {"M-135", -135, Mid}, {"U+045", 45, Up},   {"U-045", -45, Up},  {"U+090", 90, Up},
          {"U-090", -90, Up},  {"U+135", 135, Up},   {"U-135", -135, Up}, kLfe}},
    };
  }();
  return all;
}

const Layout& layout_named(const std::string& name) {
  for (const Layout& l : layouts()) {
    if (name == l.name) return l;
  }
  // Throwing makes a misspelt name fail the calling test instead of letting it run on a wrong
  // layout.
  throw std::invalid_argument(name);
}

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Real SN3D spherical harmonics in ACN order up to order 3, no
// Condon-Shortley phase: the plane-wave encoding of a direction.
std::vector<double> encode(int order, double az_deg, double el_deg) {
  const double a = rad(az_deg), e = rad(el_deg);
  const double ce = std::cos(e), se = std::sin(e);
  const double s3 = std::sqrt(3.0) / 2.0;
  const std::vector<double> all = {
      1.0,
      ce * std::sin(a), se, ce * std::cos(a),
      s3 * ce * ce * std::sin(2 * a), s3 * std::sin(2 * e) * std::sin(a),
      0.5 * (3 * se * se - 1), s3 * std::sin(2 * e) * std::cos(a),
      s3 * ce * ce * std::cos(2 * a),
      std::sqrt(5.0 / 8.0) * ce * ce * ce * std::sin(3 * a),
      std::sqrt(15.0) / 2.0 * se * ce * ce * std::sin(2 * a),
      std::sqrt(3.0 / 8.0) * ce * (5 * se * se - 1) * std::sin(a),
      0.5 * se * (5 * se * se - 3),
      std::sqrt(3.0 / 8.0) * ce * (5 * se * se - 1) * std::cos(a),
      std::sqrt(15.0) / 2.0 * se * ce * ce * std::cos(2 * a),
      std::sqrt(5.0 / 8.0) * ce * ce * ce * std::cos(3 * a),
  };
  // Orders nest, so a lower order is a prefix of the full list: order 1 keeps 4 values, order 2
  // keeps 9, order 3 all 16. The order must lie in 0 to 3, as a higher one would read past the
  // end. A wave from the left (azimuth 90, elevation 0) at order 1 gives 1, 1, 0, 0 up to
  // rounding.
  return {all.begin(), all.begin() + (order + 1) * (order + 1)};
}

// Degree n covers the channels n * n to n * n + 2n, so the truncated square root finds it:
// channels 4 to 8 all give 2.
int degree_of(int acn) { return static_cast<int>(std::sqrt(static_cast<double>(acn))); }
// Signed position within the degree, from -n to n: channel 4 gives 4 - 4 - 2 = -2, channel 6 gives
// 0 and channel 8 gives 2. Negative values are the sine terms in azimuth, which the symmetry test
// relies on.
int index_of(int acn) {
  const int n = degree_of(acn);
  return acn - n * n - n;
}

const AmbisonicDecoder& decoder_for(int order, const Layout& layout) {
  const AmbisonicDecoder* d = ambisonic_decoder_find(order, layout.code);
  if (!d) throw std::invalid_argument(layout.name);
  return *d;
}

// Renders one sample of the ACN signal through the decoder to every output
// channel of the layout, LFE channels included.
std::vector<float> render(const AmbisonicDecoder& d, const Layout& layout,
                          const std::vector<double>& acn) {
  std::vector<float> in(acn.begin(), acn.end());
  // Filled with 99 so that a channel the renderer leaves unwritten shows up as a wrong value; a
  // zero fill would let the LFE test pass by accident.
  std::vector<float> out(layout.channels.size(), 99.0f);
  std::vector<const float*> in_ptrs;
  std::vector<float*> out_ptrs;
  // Pointers are taken only after both vectors have their final size; growing them later would
  // leave the pointers dangling.
  for (float& x : in) in_ptrs.push_back(&x);
  for (float& x : out) out_ptrs.push_back(&x);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(ia_render_ambisonics(d, in_ptrs, out_ptrs, 1), IA_OK);
  return out;
}

double angle_between(const Channel& a, const Channel& b) {
  // Spherical law of cosines: M+030 and M-030 share elevation 0, so c is cos 60 and the result 60
  // degrees. Rounding can push c slightly past 1 for equal directions, where acos would return
  // NaN, hence the clamp.
  const double c = std::sin(rad(a.el)) * std::sin(rad(b.el)) +
                   std::cos(rad(a.el)) * std::cos(rad(b.el)) * std::cos(rad(a.az - b.az));
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// Output channel of the left/right mirror image of channel `ch`.
int mirror_of(const Layout& layout, int ch) {
  const Channel& c = layout.channels[ch];
  if (c.lfe) return ch;
  for (size_t j = 0; j < layout.channels.size(); ++j) {
    const Channel& m = layout.channels[j];
    // Mirroring negates the azimuth, so a twin's azimuths add up to zero, or to a full turn at the
    // back: 180 + 180 = 360 leaves remainder 0. Loudspeakers at 0 or 180 degrees are thus their
    // own twins.
    if (!m.lfe && m.el == c.el && std::fabs(std::remainder(m.az + c.az, 360.0)) < 1e-9) {
      return static_cast<int>(j);
    }
  }
  return -1;
}

// Non-LFE row of each output channel, -1 for LFE channels.
std::vector<int> rows_of(const Layout& layout) {
  std::vector<int> rows;
  int r = 0;
  // Decoders have no rows for LFE channels, so r advances only on loudspeakers. Layout B gives 0,
  // 1, 2, -1, 3, 4: output channel 4 is row 3.
  for (const Channel& c : layout.channels) rows.push_back(c.lfe ? -1 : r++);
  return rows;
}

TEST(AmbisonicDesign, RowsFollowTheLoudspeakersOfEachOutputOrder) {
  for (const Layout& layout : layouts()) {
    const SoundSystemInfo* info = sound_system_info(layout.sound_system);
    ASSERT_NE(info, nullptr);
    // Fatal, because the later checks index by channel and mean nothing if the table here and the
    // library disagree on the count.
    ASSERT_EQ(static_cast<int>(layout.channels.size()), info->non_lfe_channels + info->lfe_channels)
        << layout.name;
    // Starts at -1, the value the decoder fields are expected to hold for an LFE that does not
    // exist.
    int lfe_expected[2] = {-1, -1};
    sound_system_lfe_positions(layout.sound_system, lfe_expected);
    std::vector<int> lfe_here;
    for (size_t j = 0; j < layout.channels.size(); ++j) {
      if (layout.channels[j].lfe) lfe_here.push_back(static_cast<int>(j));
    }
    // Pads to two entries so both can be read below: B gives 3 and -1, H gives 3 and 9, and A
    // gives -1 and -1.
    lfe_here.resize(2, -1);
    for (int order = 0; order < 4; ++order) {
      const AmbisonicDecoder& d = decoder_for(order, layout);
      EXPECT_EQ(d.output_rows, info->non_lfe_channels) << layout.name;
      EXPECT_EQ(d.input_channels, (order + 1) * (order + 1)) << layout.name;
      EXPECT_EQ(d.lfe1, lfe_here[0]) << layout.name;
      EXPECT_EQ(d.lfe2, lfe_here[1]) << layout.name;
      EXPECT_EQ(d.lfe1, lfe_expected[0]) << layout.name;
      EXPECT_EQ(d.lfe2, lfe_expected[1]) << layout.name;
      // No dead or inverted row: every loudspeaker takes a share of the
      // omni part of the field in phase with the others.
      for (int r = 0; r < d.output_rows; ++r) {
        // Coefficients are stored row by row, input_channels to a row, so the first one of each
        // row is the gain of the omni channel, ACN 0.
        EXPECT_GT(d.coefficients[r * d.input_channels], 0.02f)
            << layout.name << " order " << order << " row " << r;
      }
    }
  }
  for (int order = 0; order < 4; ++order) {
    // Compares addresses, not values: the binaural code has to lead to the very table of layout A,
    // and an equal copy would fail.
    EXPECT_EQ(ambisonic_decoder_find(order, kBinauralSpeakerCode)->coefficients,
              decoder_for(order, layout_named("A")).coefficients);
  }
}

TEST(AmbisonicDesign, LfeChannelsStaySilent) {
  for (const Layout& layout : layouts()) {
    for (int order = 0; order < 4; ++order) {
      const AmbisonicDecoder& d = decoder_for(order, layout);
      for (double az = -180; az < 180; az += 45) {
        for (double el : {-60.0, 0.0, 45.0}) {
          const std::vector<float> out = render(d, layout, encode(order, az, el));
          for (size_t j = 0; j < out.size(); ++j) {
            if (layout.channels[j].lfe) {
              // Exact zero, with no tolerance, since an LFE output should be cleared and not mixed
              // from small gains. Each decoder is tried with 8 azimuths at 3 elevations, 24 waves.
              EXPECT_EQ(out[j], 0.0f) << layout.name << " channel " << j;
            }
          }
        }
      }
    }
  }
}

TEST(AmbisonicDesign, PlaneWavesLandOnOrNextToTheirLoudspeaker) {
  int worst_position = 0;
  std::string worst_case = "every wave on its own loudspeaker";
  for (const char* name : {"B", "D", "J", "H", "EXT 916"}) {
    const Layout& layout = layout_named(name);
    // Order 0 is left out because an omni signal carries no direction to find again.
    for (int order = 1; order <= 3; ++order) {
      const AmbisonicDecoder& d = decoder_for(order, layout);
      for (size_t src = 0; src < layout.channels.size(); ++src) {
        const Channel& s = layout.channels[src];
        if (s.lfe) continue;
        const std::vector<float> out = render(d, layout, encode(order, s.az, s.el));
        // The largest signed sample wins, not the largest magnitude, so a loud output in opposite
        // phase does not count as a hit. On a tie the first channel is taken.
        const size_t loudest =
            static_cast<size_t>(std::max_element(out.begin(), out.end()) - out.begin());
        ASSERT_FALSE(layout.channels[loudest].lfe);
        // Loudspeakers strictly closer to the source than the loudest one.
        const double reach = angle_between(s, layout.channels[loudest]);
        int closer = 0;
        for (size_t j = 0; j < layout.channels.size(); ++j) {
          if (j == src || layout.channels[j].lfe) continue;
          // The small margin keeps loudspeakers at the same distance from counting as closer. In
          // layout B, a wave from M+000 that is loudest on M+030 has reach 30; M-030 only ties, so
          // closer is 0 and position 1.
          if (angle_between(s, layout.channels[j]) < reach - 1e-6) ++closer;
        }
        // 0 means the wave's own loudspeaker, 1 its nearest neighbour, 2 the next one out. In
        // layout B, a front wave loudest on M+110 would have both M+030 and M-030 closer, giving 3
        // and a failure.
        const int position = loudest == src ? 0 : closer + 1;
        EXPECT_LE(position, 2) << name << " order " << order << ": wave from " << s.name
                               << " loudest on " << layout.channels[loudest].name;
        // Strictly greater, so the first case to reach the worst position is the one reported.
        if (position > worst_position) {
          worst_position = position;
          worst_case = std::string(name) + " order " + std::to_string(order) + ": " + s.name +
                       " -> " + layout.channels[loudest].name;
        }
      }
    }
  }
  std::printf("[ measured ] worst localisation: neighbour %d (%s)\n", worst_position,
              worst_case.c_str());
  RecordProperty("worst_localisation", worst_case);
}

// Turns a plane wave round the horizon in 72 steps of 5 degrees, sums the squared outputs at each
// step and returns the ratio of the strongest to the weakest in decibels. Perfectly even energy
// gives 0, and a factor of two about 3 dB.
double horizontal_spread_db(const AmbisonicDecoder& d, const Layout& layout, int order) {
  double lo = 1e300, hi = 0;
  for (int step = 0; step < 72; ++step) {
    const std::vector<float> out = render(d, layout, encode(order, 5.0 * step, 0.0));
    double energy = 0;
    for (float x : out) energy += double{x} * x;
    lo = std::min(lo, energy);
    hi = std::max(hi, energy);
  }
  return 10.0 * std::log10(hi / lo);
}

TEST(AmbisonicDesign, HorizontalEnergyIsEvenAtThirdOrder) {
  for (const Layout& layout : layouts()) {
    std::string line;
    for (int order = 0; order < 4; ++order) {
      const double spread = horizontal_spread_db(decoder_for(order, layout), layout, order);
      char cell[32];
      std::snprintf(cell, sizeof cell, " %5.2f", spread);
      line += cell;
      if (order == 0) {
        // At order 0 encode returns the single value 1 for any direction, so all 72 renders get
        // the same input.
        EXPECT_LT(spread, 1e-3) << layout.name;  // an omni feed
      }
      // Only B, J and EXT 916 are held to a limit, and only at third order. The other layouts and
      // orders are measured and printed without being judged.
      if (order == 3 && (layout.code == 0x050 || layout.code == 0x470 || layout.code == 0x916)) {
        EXPECT_LE(spread, 3.0) << layout.name;
      }
    }
    std::printf("[ measured ] %-7s horizontal energy spread, orders 0-3 (dB):%s\n", layout.name,
                line.c_str());
  }
}

TEST(AmbisonicDesign, DecodersAreLeftRightSymmetric) {
  for (const Layout& layout : layouts()) {
    const std::vector<int> rows = rows_of(layout);
    for (int order = 0; order < 4; ++order) {
      const AmbisonicDecoder& d = decoder_for(order, layout);
      for (size_t ch = 0; ch < layout.channels.size(); ++ch) {
        if (layout.channels[ch].lfe) continue;
        const int twin = mirror_of(layout, static_cast<int>(ch));
        ASSERT_GE(twin, 0) << layout.name << " " << layout.channels[ch].name;
        // Channel numbers must go through rows to reach the right coefficients, as an LFE in
        // between shifts the later loudspeakers down by one row.
        const float* a = d.coefficients + rows[ch] * d.input_channels;
        const float* b = d.coefficients + rows[twin] * d.input_channels;
        for (int k = 0; k < d.input_channels; ++k) {
          // Swapping left and right flips the sine terms and keeps the cosine terms. For layout A
          // at order 1, ACN 1 is 0.572104 on the left and -0.572096 on the right, which agree once
          // the sign is turned. A loudspeaker on the centre line is its own twin, so its sine
          // terms must be almost zero.
          const float sign = index_of(k) < 0 ? -1.0f : 1.0f;
          EXPECT_NEAR(a[k], sign * b[k], 1e-4)
              << layout.name << " order " << order << " " << layout.channels[ch].name << " ACN " << k;
        }
      }
    }
  }
}

// Compares exactly, so the smallest change in a decoder table shows up here even if it still meets
// the tolerances of the other tests. Row numbers skip LFE channels: row 3 of layout B is M+110,
// not the LFE at output channel 3.
TEST(AmbisonicDesign, ReferenceRowsArePinned) {
  struct Row {
    int order;
    const char* layout;
    int row;
    std::vector<float> c;
  };
  const Row rows[] = {
      {0, "MONO", 0, {1.0f}},
      {0, "A", 0, {0.707101f}},
      {0, "A", 1, {0.707113f}},
      {0, "B", 2, {0.215132f}},
      {0, "B", 3, {0.608578f}},
      {1, "A", 0, {0.623753f, 0.572104f, -0.000001f, 0.074014f}},
      {1, "A", 1, {0.623763f, -0.572096f, 0.000000f, 0.074042f}},
      {1, "MONO", 0, {0.623758f, 0.000004f, 0.000000f, 0.074028f}},
      {1, "B", 0, {0.250622f, 0.310683f, 0.000017f, 0.307552f}},
      {1, "B", 3, {0.467380f, 0.451128f, -0.000004f, -0.430613f}},
  };
  for (const Row& r : rows) {
    const AmbisonicDecoder& d = decoder_for(r.order, layout_named(r.layout));
    for (size_t k = 0; k < r.c.size(); ++k) {
      EXPECT_EQ(d.coefficients[r.row * d.input_channels + k], r.c[k])
          << r.layout << " order " << r.order << " row " << r.row << " ACN " << k;
    }
  }
}

// Order 0 feeds every loudspeaker the omni signal with unit total energy; the
// higher orders give a diffuse field unit energy too (SN3D: channel k of
// degree n has mean square 1 / (2n + 1) over the sphere), so an element keeps
// its loudness from layout to layout. MONO above order 0 is a stereo fold-down
// and is left out.
TEST(AmbisonicDesign, DiffuseFieldEnergyIsOne) {
  for (const Layout& layout : layouts()) {
    for (int order = 0; order < 4; ++order) {
      if (order > 0 && layout.code == 0x100) continue;
      const AmbisonicDecoder& d = decoder_for(order, layout);
      double energy = 0;
      for (int r = 0; r < d.output_rows; ++r) {
        for (int k = 0; k < d.input_channels; ++k) {
          const double c = d.coefficients[r * d.input_channels + k];
          // Layout A at order 1: row 0 gives 0.3891 + (0.3273 + 0.0000 + 0.0055) / 3 = 0.5000, row
          // 1 the same, so the total is about 1, or 0 dB.
          energy += c * c / (2 * degree_of(k) + 1);
        }
      }
      EXPECT_NEAR(10 * std::log10(energy), 0.0, order == 0 ? 1e-3 : 0.25)
          << layout.name << " order " << order;
    }
  }
}

// The dense virtual layout binaural output decodes to: energy the same from
// every direction of the sphere (below the listener too) within 0.5 dB, unit
// diffuse-field energy, plane waves from each virtual loudspeaker loudest on
// it, and a layout that is its own mirror image.
TEST(AmbisonicDesign, VirtualLayoutDecodersAreEvenEverywhere) {
  const std::span<const VirtualLoudspeaker> speakers = virtual_loudspeakers();
  ASSERT_GE(speakers.size(), 32u);
  for (const VirtualLoudspeaker& s : speakers) {
    // A loudspeaker on the centre line finds itself here, so it needs no partner.
    const bool mirrored = std::any_of(speakers.begin(), speakers.end(), [&](const VirtualLoudspeaker& t) {
      return std::fabs(t.elevation - s.elevation) < 1e-3 &&
             std::fabs(std::remainder(t.azimuth + s.azimuth, 360.0)) < 1e-3;
    });
    EXPECT_TRUE(mirrored) << s.azimuth << " " << s.elevation;
  }
  EXPECT_EQ(virtual_decoder(-1), nullptr);
  EXPECT_EQ(virtual_decoder(4), nullptr);
  for (int order = 0; order < 4; ++order) {
    const AmbisonicDecoder* d = virtual_decoder(order);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->output_rows, static_cast<int>(speakers.size()));
    ASSERT_EQ(d->input_channels, (order + 1) * (order + 1));
    // Multiplies the matrix out directly instead of calling render, which needs a Layout with
    // output channels; here the rows are taken as they are.
    auto energy_from = [&](double az, double el) {
      const std::vector<double> y = encode(order, az, el);
      double e = 0;
      for (int r = 0; r < d->output_rows; ++r) {
        double out = 0;
        for (int k = 0; k < d->input_channels; ++k) out += d->coefficients[r * d->input_channels + k] * y[k];
        e += out * out;
      }
      return e;
    };
    double lo = 1e300, hi = 0;
    // A grid of 13 elevations by 18 azimuths, 234 directions from straight below to straight
    // above. At the two poles the azimuth makes no difference.
    for (double el = -90; el <= 90; el += 15) {
      for (double az = -180; az < 180; az += 20) {
        const double e = energy_from(az, el);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
    }
    EXPECT_LE(10 * std::log10(hi / lo), 0.5) << "order " << order;
    double diffuse = 0;
    for (int r = 0; r < d->output_rows; ++r)
      for (int k = 0; k < d->input_channels; ++k)
        diffuse += std::pow(d->coefficients[r * d->input_channels + k], 2) / (2 * degree_of(k) + 1);
    EXPECT_NEAR(10 * std::log10(diffuse), 0.0, 1e-3) << "order " << order;
    // Finding each loudspeaker again is asked of third order only; the lower orders are checked
    // just for energy.
    if (order < 3) continue;
    for (size_t s = 0; s < speakers.size(); ++s) {
      const std::vector<double> y = encode(order, speakers[s].azimuth, speakers[s].elevation);
      int loudest = -1;
      double best = -1e300;
      for (int r = 0; r < d->output_rows; ++r) {
        double out = 0;
        for (int k = 0; k < d->input_channels; ++k) out += d->coefficients[r * d->input_channels + k] * y[k];
        if (out > best) {
          best = out;
          loudest = r;
        }
      }
      // Also fixes the row order: row s must belong to entry s of virtual_loudspeakers(), so
      // reordering one without the other fails here.
      EXPECT_EQ(loudest, static_cast<int>(s)) << speakers[s].azimuth << " " << speakers[s].elevation;
    }
  }
}

}  // namespace
}  // namespace iamf
