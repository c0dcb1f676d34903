// Parameters that steer element decoding: the demixing mode and the recon
// gains of a scalable element, looked up in the parameter queues at the
// element's current frame.
#include "element/element_parameter.h"

#include <algorithm>
#include <bit>

#include "descriptor_db.h"
#include "element/demixer.h"
#include "element/element_decoder.h"
#include "parameter.h"
#include "render/layouts.h"

namespace iamf {

namespace {

// Element samples to parameter ticks, rounded to nearest.
uint64_t samples_to_ticks(uint64_t samples, int64_t element_rate, uint64_t parameter_rate) {
  // With a rate missing or both rates equal, the position passes through unscaled; this also keeps
  // a zero divisor out of the division below.
  if (element_rate <= 0 || parameter_rate == 0 || parameter_rate == static_cast<uint64_t>(element_rate))
    return samples;
  const auto rate = static_cast<unsigned __int128>(element_rate);
  // The 128-bit product of two 64-bit values cannot overflow, and adding half the divisor rounds
  // to nearest: 500 samples at 48000 Hz against a parameter rate of 16000 give 8024000 / 48000 =
  // 167.
  const unsigned __int128 ticks = (static_cast<unsigned __int128>(samples) * parameter_rate + rate / 2) / rate;
  return ticks > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ticks);
}

// Layer k takes the gains coded at index k. Labels are rebuilt only when the flags change, packed
// in bit order: flags 0b101 give count 2, labels for bits 0 and 2, and CH_NONE in the other ten
// entries. A layer the subblock does not reach counts as having no flags, so its count becomes 0.
void apply_recon_gain(ScalableInfo& scalable, const ReconGainSubblock& sb) {
  for (size_t k = 0; k < scalable.layers.size(); ++k) {
    LayerInfo& layer = scalable.layers[k];
    if (!layer.recon) continue;
    ReconGainSet& set = *layer.recon;
    const ReconGainLayer* coded = k < sb.layers.size() ? &sb.layers[k] : nullptr;
    const uint32_t flags = coded ? coded->recon_gain_flags : 0;
    const auto mask = static_cast<uint16_t>(flags);
    if (mask != set.mask) {
      set.mask = mask;
      // Only bits 0-11 name channels; the set holds 12 gains.
      set.count = static_cast<uint16_t>(std::popcount(flags & 0xFFFu));
      int i = 0;
      for (int bit = 0; bit < 12; ++bit) {
        if ((flags >> bit) & 1) set.labels[i++] = recon_gain_label(layer.loudspeaker_layout, bit);
      }
      for (; i < 12; ++i) set.labels[i] = CH_NONE;
    }
    const size_t available = coded ? coded->gains.size() : 0;
    // The smaller count bounds the copy, so neither the coded gains nor the 12-entry set is
    // overrun.
    const size_t copy = std::min<size_t>(set.count, available);
    for (size_t i = 0; i < copy; ++i) set.gains[i] = coded->gains[i];
  }
}

}  // namespace

void element_apply_parameter(ElementDecoder& decoder, const DescriptorDatabase& db, uint64_t parameter_id) {
  const ParameterEntry* entry = descriptor_db_find_parameter_entry(db, parameter_id);
  if (!entry || !decoder.state || !decoder.state->scalable) return;
  ElementState& state = *decoder.state;
  // With position 4800 and a 960-sample frame, the lookup uses sample 5280.
  const uint64_t t_samples = state.position + decoder.samples_per_frame / 2;
  const int64_t element_rate = state.element_rate > 0 ? state.element_rate : entry->sample_rate;
  const uint64_t parameter_rate = entry->definition ? entry->definition->parameter_rate : 0;
  const uint64_t t = samples_to_ticks(t_samples, element_rate, parameter_rate);
  const ParameterSubblock* sb = parameter_find_subblock(db, parameter_id, t);

  if (entry->param_definition_type == PARAM_DEMIXING) {
    const DemixingSubblock* demixing = subblock_demixing(sb);
    // A missing demixing subblock replaces the mode with -3, while a missing recon gain subblock
    // leaves the layers' gains as they were.
    state.scalable->dmixp_mode = demixing ? demixing->dmixp_mode : -3;
  } else if (entry->param_definition_type == PARAM_RECON_GAIN) {
    if (const ReconGainSubblock* recon = subblock_recon_gain(sb)) apply_recon_gain(*state.scalable, *recon);
  }
}

}  // namespace iamf
