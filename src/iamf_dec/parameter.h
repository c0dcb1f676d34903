// Parameter definitions and parameter block OBUs with their subblocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream.h"
#include "obu.h"

namespace iamf {

enum ParamDefinitionType : int64_t {
  PARAM_MIX_GAIN = 0,
  PARAM_DEMIXING = 1,
  PARAM_RECON_GAIN = 2,
};

// Blocks claiming more subblocks than this are rejected: subblocks that read
// no bytes could otherwise be counted in billions from a few input bytes.
inline constexpr uint64_t kMaxSubblocks = 65536;

struct ParamDefinition {
  int64_t param_definition_type = 0;
  uint64_t parameter_id = 0;
  uint64_t parameter_rate = 0;  // ticks per second of every duration
  // Timing fixed by the definition (mode 0 only, else 0).
  uint64_t duration = 0;
  uint64_t num_subblocks = 0;
  uint64_t constant_subblock_duration = 0;
  uint32_t param_definition_mode = 0;  // 0: timing here; 1: timing in each block
  // Mode 0 with constant_subblock_duration 0: one duration per subblock.
  std::vector<uint64_t> subblock_durations;

  virtual ~ParamDefinition() = default;
};

// Demixing definition of an audio element.
struct DemixingParamDefinition : ParamDefinition {
  uint8_t dmixp_mode = 0;  // 3 bits
  uint8_t default_w = 0;   // 4 bits
};

// Mix gain definition of a sub-mix element or of the sub-mix output.
struct MixGainParamDefinition : ParamDefinition {
  int16_t default_mix_gain = 0;  // dB in Q7.8
};

// Parses the common definition fields from a reader positioned at
// parameter_id into `definition` (freshly constructed). The definition
// always ends on a byte boundary.
// Returns IA_OK; IA_ERR_INVALID when the payload ends before the mode byte
// or the duration list claims more entries than bytes remain;
// IA_ERR_ALLOC_FAIL when the duration list cannot be allocated.
int param_definition_parse(ParamDefinition& definition, int64_t type, BitReader& reader);
// Releases the duration list; the definition belongs to its descriptor.
void param_definition_release(ParamDefinition& definition);

// What parsing a block needs to know before it starts.
struct ParamBlockContext {
  const ParamDefinition* definition = nullptr;
  int32_t layer_count = 0;  // layers of the element, for recon gain; 0 when unknown
  uint32_t recon_mask = 0;  // bit j: layer j has recon_gain_is_present_flag
};

// A subblock record: kind (the parameter type) and duration in parameter_rate
// ticks; the payload is in the derived record selected by `kind`.
struct ParameterSubblock {
  int64_t kind = 0;
  uint64_t subblock_duration = 0;

  virtual ~ParameterSubblock() = default;
};

struct MixGainSubblock : ParameterSubblock {
  uint64_t animation_type = 0;  // 0 step, 1 linear, 2 Bezier; above 2 read as linear
  int16_t start_point_value = 0;    // dB in Q7.8
  int16_t end_point_value = 0;      // animation_type != 0
  int16_t control_point_value = 0;  // animation_type == 2
  uint8_t control_point_relative_time = 0;
  float start_gain = 1.0f;  // linear
  float end_gain = 1.0f;
  float control_gain = 1.0f;
  float control_time = 0.0f;  // control_point_relative_time / 255
};

struct DemixingSubblock : ParameterSubblock {
  int32_t dmixp_mode = 0;  // 3 bits
};

struct ReconGainLayer {
  uint32_t recon_gain_flags = 0;     // low 32 bits of the coded value; 0 outside the mask
  std::vector<uint8_t> recon_gains;  // one byte per set flag bit, in ascending bit order
  std::vector<float> gains;          // recon_gains[i] / 255
};

struct ReconGainSubblock : ParameterSubblock {
  int32_t layer_count = 0;
  std::vector<ReconGainLayer> layers;  // layer_count entries
};

// Typed views of a subblock record; nullptr when the kind differs.
const MixGainSubblock* subblock_mix_gain(const ParameterSubblock* subblock);
const DemixingSubblock* subblock_demixing(const ParameterSubblock* subblock);
const ReconGainSubblock* subblock_recon_gain(const ParameterSubblock* subblock);

struct ParameterBlock {
  uint32_t obu_type = OBU_PARAMETER_BLOCK;
  uint32_t flags = 0;
  uint64_t parameter_id = 0;
  uint64_t duration = 0;
  uint64_t num_subblocks = 0;
  uint64_t constant_subblock_duration = 0;
  uint64_t param_definition_type = 0;
  // One record per subblock, in order. Empty when the parameter's subblocks
  // make no records (recon gain for an element of unknown layers, parameter
  // types of no payload record), so such blocks cost no memory per subblock.
  std::vector<std::unique_ptr<ParameterSubblock>> subblocks;
};

// Parses a parameter block payload with the timing and layer shape given by
// the context. Nothing when the context has no definition, a fixed-width
// field runs past the payload, the block claims more than kMaxSubblocks
// subblocks or more subblocks than its remaining bytes can carry, the
// records would take more than 16 bytes per payload byte plus 64 KiB, or
// memory runs out. `flags` is left for the caller.
std::unique_ptr<ParameterBlock> parameter_block_create(const ObuHeader& header,
                                                       const ParamBlockContext* context);

}  // namespace iamf
