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

// One pass of M terms over an output: each sample adds its terms to what
// the output holds (to 0 on the first pass) one at a time, in order.
template <int M>
void add_terms(float* out, const float* const* ins, const float* gains, bool first, uint32_t n) {
  const float* in[M];
  float g[M];
  for (int j = 0; j < M; ++j) {
    in[j] = ins[j];
    g[j] = gains[j];
  }
  for (uint32_t i = 0; i < n; ++i) {
    float acc = first ? 0.0f : out[i];
    for (int j = 0; j < M; ++j) acc += g[j] * in[j][i];
    out[i] = acc;
  }
}

// out = 0 + gains[0] * ins[0] + gains[1] * ins[1] + ..., summed in that
// order sample by sample, four terms per pass over the output; silence
// without terms.
void sum_terms(float* out, const float* const* ins, const float* gains, int terms, uint32_t n) {
  if (terms == 0) {
    std::fill_n(out, n, 0.0f);
    return;
  }
  for (int t = 0; t < terms; t += 4) {
    const bool first = t == 0;
    switch (std::min(4, terms - t)) {
      case 1: add_terms<1>(out, ins + t, gains + t, first, n); break;
      case 2: add_terms<2>(out, ins + t, gains + t, first, n); break;
      case 3: add_terms<3>(out, ins + t, gains + t, first, n); break;
      default: add_terms<4>(out, ins + t, gains + t, first, n); break;
    }
  }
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
  // The terms run row by row (by input): each output gathers its own, in
  // that order, and sums them several per pass; outputs without a term are
  // silent.
  const int max_terms = kMaxReferenceChannels;
  for (size_t c = 0; c < output.size(); ++c) {
    const float* ins[kMaxReferenceChannels];
    float gains[kMaxReferenceChannels];
    int terms = 0;
    for (int t = 0; t < matrix.term_count && terms < max_terms; ++t) {
      const MatrixTerm& term = matrix.terms[t];
      if (term.output != c) continue;
      ins[terms] = input[term.input];
      gains[terms] = term.gain;
      ++terms;
    }
    sum_terms(output[c], ins, gains, terms, n);
  }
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
    sum_terms(out, ins, gains, terms, n);
  }
  return IA_OK;
}

}  // namespace iamf
