/*
 * Renders one audio element to two ears by convolving its channels with filter pairs prepared in
 * advance from an HRTF set. Creation picks a builder by element type; the builder fills the input
 * list and the filters in the same order, and the convolver is then set up from both. Rendering
 * follows that input list into the planar samples and adds the LFE channels afterwards. An element
 * must pass binaural_renders_element before a renderer is created, since the channel-based builder
 * reads its layout without checking that there is one.
 */
#include "render/binaural.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/ambisonic_decoders.h"
#include "render/hrtf_set.h"
#include "render/layouts.h"
#include "render/render_matrices.h"

namespace iamf {
namespace {

constexpr int kMaxBlock = 1024;
constexpr int kMinBlock = 64;
constexpr int kFallbackBlock = 256;
constexpr uint32_t kMonoCode = 0x100;

int ambisonic_order_of(int channels) {
  for (int order = 0; order < kAmbisonicOrders; ++order) {
    // Order N has (N + 1) squared channels, so 9 channels give order 2, while 5 match no order and
    // give -1.
    if ((order + 1) * (order + 1) == channels) return order;
  }
  return -1;
}

// Directions of the element's channels, empty when it has none.
std::span<const SpeakerDirection> channel_directions(const ElementState& e) {
  static constexpr SpeakerDirection kCentre[1] = {{0.0f, 0.0f, false}};
  if (!e.scalable) return {};
  // A lone channel that is not expanded is placed straight ahead, whatever its target layout says.
  if (e.total_channels == 1 && !element_is_expanded(e)) return kCentre;
  const std::span<const SpeakerDirection> directions = layout_directions(e.scalable->target_layout);
  // Directions index the element's channels, so a layout with more of them than are rendered would
  // point past the input; it counts as having none.
  if (directions.size() > static_cast<size_t>(element_render_channels(e))) return {};
  return directions;
}

// Energy gain that makes the element's loudspeakers, through the set (unit
// diffuse-field energy each), as loud in a diffuse field as the stereo
// render makes them: the stereo render's mean energy per loudspeaker.
float stereo_matched_gain(const ElementState& e, std::span<const SpeakerDirection> directions) {
  const LoudspeakerLayoutInfo* layout = loudspeaker_layout_info(e.scalable->target_layout);
  const uint32_t code = (e.total_channels == 1 && !element_is_expanded(e)) || !layout ? kMonoCode : layout->speaker_code;
  const RenderMatrix* matrix = render_matrix_find(code, kBinauralSpeakerCode);
  if (!matrix) return 1.0f;
  double energy = 0.0;
  int speakers = 0;
  for (size_t ch = 0; ch < directions.size(); ++ch) {
    if (directions[ch].lfe) continue;
    ++speakers;
    for (int t = 0; t < matrix->term_count; ++t) {
      if (matrix->terms[t].input == ch) energy += static_cast<double>(matrix->terms[t].gain) * matrix->terms[t].gain;
    }
  }
  if (speakers == 0 || !(energy > 0.0)) return 1.0f;
  // The root turns mean energy into an amplitude factor. One loudspeaker feeding both outputs at
  // 0.5 has energy 0.25 + 0.25, so its gain is about 0.71.
  return static_cast<float>(std::sqrt(energy / speakers));
}

bool build_channel_based(BinauralRenderer& r, const ElementState& e, const HrtfSet& set) {
  const std::span<const SpeakerDirection> directions = channel_directions(e);
  const float gain = stereo_matched_gain(e, directions);
  for (size_t ch = 0; ch < directions.size(); ++ch) {
    if (directions[ch].lfe) {
      // A placed element's LFE2 is a copy of its LFE1: one of them plays.
      if (element_is_expanded(e) && static_cast<int32_t>(ch) == e.scalable->lfe_copy_to) continue;
      r.lfe.push_back(static_cast<int>(ch));
      continue;
    }
    r.inputs.push_back(static_cast<int>(ch));
    r.filters.resize(r.filters.size() + 2 * static_cast<size_t>(r.taps));
    // Taken only after the resize, which may move the storage. The new pair is the last 2 * taps
    // values: left ear first, then right.
    float* pair = r.filters.data() + r.filters.size() - 2 * static_cast<size_t>(r.taps);
    hrtf_set_pair(set, directions[ch].azimuth, directions[ch].elevation, pair, pair + r.taps);
    for (int t = 0; t < 2 * r.taps; ++t) pair[t] *= gain;
  }
  // A layout of LFE channels alone leaves the convolver without inputs and is not rendered this
  // way.
  return !r.inputs.empty();
}

bool build_scene_based(BinauralRenderer& r, const ElementState& e, const HrtfSet& set) {
  const int order = ambisonic_order_of(e.total_channels);
  const AmbisonicDecoder* decoder = virtual_decoder(order);
  const std::span<const VirtualLoudspeaker> speakers = virtual_loudspeakers();
  // Rows are matched to loudspeakers by index below, so the two counts must be equal.
  if (!decoder || static_cast<size_t>(decoder->output_rows) != speakers.size()) return false;
  const int k_count = decoder->input_channels;
  const size_t taps = static_cast<size_t>(r.taps);
  // Has to start at zero because each loudspeaker adds its share. Decoding and filtering are both
  // linear, so they merge into one pair per ambisonic channel: order 1 needs 4 pairs however many
  // virtual loudspeakers there are.
  r.filters.assign(static_cast<size_t>(k_count) * 2 * taps, 0.0f);
  std::vector<float> pair(2 * taps);
  for (size_t s = 0; s < speakers.size(); ++s) {
    hrtf_set_pair(set, speakers[s].azimuth, speakers[s].elevation, pair.data(), pair.data() + taps);
    const float* row = decoder->coefficients + s * k_count;
    // Ambisonic channel k, ear e: the virtual loudspeakers' filters weighted
    // by the decoder's column k.
    for (int k = 0; k < k_count; ++k) {
      if (row[k] == 0.0f) continue;
      float* dst = r.filters.data() + 2 * static_cast<size_t>(k) * taps;
      for (size_t t = 0; t < 2 * taps; ++t) dst[t] += row[k] * pair[t];
    }
  }
  for (int k = 0; k < k_count; ++k) r.inputs.push_back(k);
  return true;
}

}  // namespace

bool binaural_renders_element(const ElementState& e, uint8_t headphones_rendering_mode) {
  if (headphones_rendering_mode != 1) return false;
  if (e.audio_element_type == 1) return ambisonic_order_of(e.total_channels) >= 0;
  if (e.audio_element_type == 0) return !channel_directions(e).empty();
  return false;
}

int binaural_block_for(uint32_t samples_per_frame) {
  int best = 0;
  // The last hit is the largest divisor: 960 gives 960 and 2048 gives 1024. For 1031, a prime
  // above the limit, only 1 divides, so the fallback of 256 applies.
  for (int d = 1; d <= kMaxBlock; ++d) {
    if (samples_per_frame % static_cast<uint32_t>(d) == 0) best = d;
  }
  return best >= kMinBlock ? best : kFallbackBlock;
}

std::unique_ptr<BinauralRenderer> binaural_renderer_create(const ElementState& e, const HrtfSet& set, int block) {
  std::unique_ptr<BinauralRenderer> r(new (std::nothrow) BinauralRenderer);
  if (!r) return nullptr;
  r->taps = set.taps;
  // The nothrow allocation covers only the renderer object; the builders' vectors still throw when
  // memory runs out.
  try {
    const bool built = e.audio_element_type == 1 ? build_scene_based(*r, e, set) : build_channel_based(*r, e, set);
    if (!built) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (r->convolver.setup(static_cast<int>(r->inputs.size()), r->taps, r->filters.data(), block) != IA_OK)
    return nullptr;
  return r;
}

void binaural_render(BinauralRenderer& r, const float* input, float* left, float* right, uint32_t n) {
  const float* in[64];
  const size_t count = std::min<size_t>(r.inputs.size(), 64);
  // Planar input puts channel c at c * n, so n must be the exact spacing of the channels: with n =
  // 960, channel 3 starts at sample 2880.
  for (size_t i = 0; i < count; ++i) in[i] = input + static_cast<size_t>(r.inputs[i]) * n;
  r.convolver.process(in, left, right, n);
  // LFE samples go on top of the convolver's output, without the loudness gain that is built into
  // the other channels' filters.
  for (const int ch : r.lfe) {
    const float* x = input + static_cast<size_t>(ch) * n;
    for (uint32_t i = 0; i < n; ++i) {
      left[i] += x[i];
      right[i] += x[i];
    }
  }
}

}  // namespace iamf
