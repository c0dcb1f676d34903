#include "render/render.h"

#include <algorithm>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/layouts.h"

namespace iamf {
namespace {

constexpr uint32_t kMonoSpeakerCode = 0x100;

void fill_silence(std::span<float* const> channels, uint32_t n) {
  for (float* c : channels) std::fill_n(c, n, 0.0f);
}

int ambisonic_order(int channels) {
  switch (channels) {
    case 1: return 0;
    case 4: return 1;
    case 9: return 2;
    case 16: return 3;
    default: return -1;
  }
}

int render_scene_based(const ElementState& e, const float* input, std::span<float* const> out,
                       uint32_t n) {
  const int order = ambisonic_order(e.total_channels);
  if (order < 0) return IA_ERR_INVALID;
  const AmbisonicDecoder* decoder =
      ambisonic_decoder_find(order, e.layout->loudspeakers.speaker_code);
  if (!decoder) {
    fill_silence(out, n);
    return IA_OK;
  }
  const float* in[16];
  for (int k = 0; k < e.total_channels; ++k) in[k] = input + size_t{n} * k;
  return ia_render_ambisonics(*decoder, {in, static_cast<size_t>(e.total_channels)}, out, n);
}

void render_downmix(ElementRenderState& state, const ElementState& e, const float* input,
                    float* output, std::span<float* const> out, uint32_t n) {
  Downmixer* dmx = state.downmixer.get();
  // Samples before the switch point still belong to the previous values.
  if (state.switch_offset > 0) ia_downmixer_render(dmx, input, output, 0, state.switch_offset, n);
  if (e.scalable && e.scalable->dmixp_mode >= 0) {
    ia_downmixer_set_mode(dmx, e.scalable->dmixp_mode, -1);
  }
  if (state.switch_offset < n) {
    ia_downmixer_render(dmx, input, output, state.switch_offset, n - state.switch_offset, n);
  }
  if (out.size() > static_cast<size_t>(dmx->out_count)) fill_silence(out.subspan(dmx->out_count), n);
}

int render_channel_based(const ElementState& e, const float* input, std::span<float* const> out,
                         uint32_t n) {
  const RenderMatrix* matrix = nullptr;
  if (e.scalable && e.layout->kind == 0) {
    const LoudspeakerLayoutInfo* layout = loudspeaker_layout_info(e.scalable->target_layout);
    if (layout) {
      // A single decoded channel is mono, except an expanded element's (the
      // LFE-only layout), which renders from its reference layout.
      const uint32_t input_code =
          e.total_channels == 1 && !element_is_expanded(e) ? kMonoSpeakerCode : layout->speaker_code;
      matrix = render_matrix_find(input_code, e.layout->loudspeakers.speaker_code);
    }
  }
  // No matrix for this layout, or a layout wider than the channels the
  // element decodes (a malformed element): it contributes silence.
  if (!matrix || matrix->input_channels > element_render_channels(e)) {
    fill_silence(out, n);
    return IA_OK;
  }
  const float* in[kMaxReferenceChannels];
  for (int j = 0; j < matrix->input_channels; ++j) in[j] = input + size_t{n} * j;
  return ia_render_matrix(*matrix, {in, static_cast<size_t>(matrix->input_channels)}, out, n);
}

}  // namespace

int ia_render_element(ElementRenderState* state, const float* input, float* output, uint32_t n) {
  if (!state || !state->element || !input || !output) return IA_ERR_BAD_ARG;
  const ElementState& e = *state->element;
  if (!e.layout) return IA_ERR_BAD_ARG;
  const int channels = e.layout->channel_count;
  if (channels < 0 || channels > kMaxOutputChannels) return IA_ERR_INVALID;
  if (n == 0) return IA_OK;  // an empty frame: nothing to write, no weight step

  // Per-channel views on the stack: nothing is allocated per frame.
  float* out_ptrs[kMaxOutputChannels];
  for (int k = 0; k < channels; ++k) out_ptrs[k] = output + size_t{n} * k;
  const std::span<float* const> out(out_ptrs, static_cast<size_t>(channels));

  if (state->binaural && channels == 2) {
    binaural_render(*state->binaural, input, out_ptrs[0], out_ptrs[1], n);
    return IA_OK;
  }

  switch (e.audio_element_type) {
    case 1:
      return render_scene_based(e, input, out, n);
    case 0:
      if (state->downmixer && state->downmixer->in_count <= e.total_channels) {
        render_downmix(*state, e, input, output, out, n);
        return IA_OK;
      }
      return render_channel_based(e, input, out, n);
    default:
      fill_silence(out, n);
      return IA_OK;
  }
}

int ia_render_matrix(const RenderMatrix& matrix, std::span<const float* const> input,
                     std::span<float* const> output, uint32_t n) {
  if (input.size() < static_cast<size_t>(matrix.input_channels)) return IA_ERR_BAD_ARG;
  // Terms run row by row, so each output still sums its inputs in order.
  // The first term of an output writes it instead of adding to zeros (an
  // identity render is then one multiply per channel); outputs without a
  // term are silent.
  bool written[kMaxOutputChannels] = {};
  const bool flagged = output.size() <= std::size(written);
  if (!flagged) fill_silence(output, n);
  for (int t = 0; t < matrix.term_count; ++t) {
    const MatrixTerm& term = matrix.terms[t];
    if (term.output >= output.size()) continue;
    const float* in = input[term.input];
    float* out = output[term.output];
    const float g = term.gain;
    if (flagged && !written[term.output]) {
      written[term.output] = true;
      // + 0.0f: the same result as adding to zeros (-0 becomes +0).
      for (uint32_t i = 0; i < n; ++i) out[i] = in[i] * g + 0.0f;
    } else {
      for (uint32_t i = 0; i < n; ++i) out[i] += in[i] * g;
    }
  }
  if (flagged)
    for (size_t c = 0; c < output.size(); ++c)
      if (!written[c]) std::fill_n(output[c], n, 0.0f);
  return IA_OK;
}

int ia_render_ambisonics(const AmbisonicDecoder& decoder, std::span<const float* const> input,
                         std::span<float* const> output, uint32_t n) {
  if (input.size() < static_cast<size_t>(decoder.input_channels)) return IA_ERR_BAD_ARG;
  int row = 0;
  for (size_t ch = 0; ch < output.size(); ++ch) {
    float* out = output[ch];
    const bool lfe = static_cast<int>(ch) == decoder.lfe1 || static_cast<int>(ch) == decoder.lfe2;
    if (lfe || row >= decoder.output_rows) {
      std::fill_n(out, n, 0.0f);
      continue;
    }
    // Rows go straight to their final channel, stepping over the LFE slots.
    const float* c = decoder.coefficients + static_cast<size_t>(row) * decoder.input_channels;
    ++row;
    // The row's non-zero terms, four per pass over the output: each sample
    // still sums 0 and its terms in input order, one addition at a time.
    float gains[16];
    const float* ins[16];
    int terms = 0;
    for (int k = 0; k < decoder.input_channels && k < 16; ++k) {
      if (c[k] == 0.0f) continue;
      gains[terms] = c[k];
      ins[terms] = input[k];
      ++terms;
    }
    if (terms == 0) {
      std::fill_n(out, n, 0.0f);
      continue;
    }
    for (int t = 0; t < terms; t += 4) {
      const int m = std::min(4, terms - t);
      const float* in0 = ins[t];
      const float g0 = gains[t];
      const bool first = t == 0;
      if (m == 4) {
        const float *in1 = ins[t + 1], *in2 = ins[t + 2], *in3 = ins[t + 3];
        const float g1 = gains[t + 1], g2 = gains[t + 2], g3 = gains[t + 3];
        for (uint32_t i = 0; i < n; ++i) {
          float acc = first ? 0.0f : out[i];
          acc += g0 * in0[i];
          acc += g1 * in1[i];
          acc += g2 * in2[i];
          acc += g3 * in3[i];
          out[i] = acc;
        }
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          float acc = first ? 0.0f : out[i];
          for (int j = 0; j < m; ++j) acc += gains[t + j] * ins[t + j][i];
          out[i] = acc;
        }
      }
    }
  }
  return IA_OK;
}

}  // namespace iamf
