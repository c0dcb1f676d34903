/*
 * Turns coded parameter definitions and parameter blocks into records. A definition is parsed
 * first; a block is then read against it through the context, and the definition's mode decides
 * whether the timing comes from the definition or from the block itself. parse_block walks the
 * subblocks in order, hands each to the parse function of its type, and charges the records to one
 * shared budget. Failure in a block gives a null pointer, so a caller gets a whole block or none.
 */
#include "parameter.h"

#include <bit>
#include <cmath>
#include <new>

#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

// ceil(a / b) for b != 0, without overflow.
uint64_t div_round_up(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

int param_definition_parse(ParamDefinition& definition, int64_t type, BitReader& reader) {
  definition.param_definition_type = type;
  definition.parameter_id = bit_reader_leb128(reader);
  definition.parameter_rate = bit_reader_leb128(reader);
  bit_reader_align(reader);
  // The mode bit and the seven reserved bits fill one byte, so the reader is back on a byte
  // boundary for the fields below.
  definition.param_definition_mode = bit_reader_read(reader, 1);
  bit_reader_read(reader, 7);  // reserved
  if (reader.overrun) return IA_ERR_INVALID;
  // Mode 1 leaves the timing to each block. The timing fields are not touched here, so they are 0
  // only because the definition is fresh; a reused one would keep its old timing.
  if (definition.param_definition_mode == 1) return IA_OK;

  definition.duration = bit_reader_leb128(reader);
  definition.constant_subblock_duration = bit_reader_leb128(reader);
  if (definition.constant_subblock_duration != 0) {
    // Rounding up counts a shorter last subblock: duration 960 with constant 256 gives 4
    // subblocks, the last one 192 ticks long.
    definition.num_subblocks = div_round_up(definition.duration, definition.constant_subblock_duration);
    return IA_OK;
  }
  definition.num_subblocks = bit_reader_leb128(reader);
  // Every listed duration takes at least one byte.
  if (definition.num_subblocks > bit_reader_remaining(reader)) return IA_ERR_INVALID;
  // The count is bounded by the bytes left, but every entry takes eight bytes in memory, so the
  // resize can still fail; the exception becomes an error code here.
  try {
    definition.subblock_durations.resize(static_cast<size_t>(definition.num_subblocks));
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  for (auto& d : definition.subblock_durations) d = bit_reader_leb128(reader);
  return IA_OK;
}

void param_definition_release(ParamDefinition& definition) {
  // clear() alone would keep the capacity, hence the shrink request. num_subblocks keeps its
  // value, so a block parsed later against a released mode 0 list finds no entries and gives its
  // subblocks duration 0.
  definition.subblock_durations.clear();
  definition.subblock_durations.shrink_to_fit();
}

// The static_cast relies on the kind tag alone, so whoever creates a record must set kind to match
// its derived type, as the parse functions below do. A null subblock gives null.
const MixGainSubblock* subblock_mix_gain(const ParameterSubblock* subblock) {
  return subblock && subblock->kind == PARAM_MIX_GAIN ? static_cast<const MixGainSubblock*>(subblock)
                                                      : nullptr;
}

const DemixingSubblock* subblock_demixing(const ParameterSubblock* subblock) {
  return subblock && subblock->kind == PARAM_DEMIXING ? static_cast<const DemixingSubblock*>(subblock)
                                                      : nullptr;
}

const ReconGainSubblock* subblock_recon_gain(const ParameterSubblock* subblock) {
  return subblock && subblock->kind == PARAM_RECON_GAIN ? static_cast<const ReconGainSubblock*>(subblock)
                                                        : nullptr;
}

namespace {

// Bytes the records of one block may take: a stream cannot make the parser
// hold much more memory than the block's own size.
struct AllocationBudget {
  uint64_t left;
  // Compares before subtracting, so the unsigned balance cannot wrap. A refused request leaves the
  // balance as it was.
  bool take(uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    return true;
  }
};

// The smallest number of payload bytes one subblock reads, so that a count
// can be checked against the bytes left before anything is allocated.
uint64_t min_subblock_bytes(const ParamDefinition& def, uint64_t constant, const ParamBlockContext& ctx) {
  // Only mode 1 without a constant duration codes a duration in front of each subblock, and that
  // takes at least one byte.
  uint64_t explicit_duration = (def.param_definition_mode == 1 && constant == 0) ? 1 : 0;
  switch (def.param_definition_type) {
    case PARAM_MIX_GAIN: return explicit_duration + 3;  // animation_type, start point
    case PARAM_DEMIXING: return explicit_duration + 1;
    case PARAM_RECON_GAIN: {
      bool reads = false;
      // A layer reads at least its flags byte, but only if it is both in the mask and in the
      // element: with 2 layers and mask 4, bit 2 names no layer and the minimum stays 0. The bound
      // of 32 keeps the shift within the mask's width.
      for (int32_t j = 0; j < ctx.layer_count && j < 32; ++j) reads |= (ctx.recon_mask >> j) & 1;
      return explicit_duration + (reads ? 1 : 0);
    }
    default: return explicit_duration + 1;  // parameter_data_size
  }
}

std::unique_ptr<ParameterSubblock> parse_mix_gain(BitReader& r, AllocationBudget& budget) {
  if (!budget.take(sizeof(MixGainSubblock))) return nullptr;
  auto sb = make_record<MixGainSubblock>();
  if (!sb) return nullptr;
  sb->kind = PARAM_MIX_GAIN;
  sb->animation_type = bit_reader_leb128(r);
  sb->start_point_value = bit_reader_s16_be(r);
  // The animation type decides how many points follow: type 0 codes only the start, type 2 codes
  // start, end and control point, and the others code start and end. Points that are not coded
  // stay 0 and are converted below like the rest.
  if (sb->animation_type != 0) sb->end_point_value = bit_reader_s16_be(r);
  if (sb->animation_type == 2) {
    sb->control_point_value = bit_reader_s16_be(r);
    sb->control_point_relative_time = bit_reader_u8(r);
  }
  sb->start_gain = q78_db_to_linear(sb->start_point_value);
  sb->end_gain = q78_db_to_linear(sb->end_point_value);
  sb->control_gain = q78_db_to_linear(sb->control_point_value);
  // Maps the byte to 0 through 1: 51 gives 0.2 and 255 gives exactly 1.
  sb->control_time = static_cast<float>(sb->control_point_relative_time / 255.0);
  return sb;
}

std::unique_ptr<ParameterSubblock> parse_demixing(BitReader& r, AllocationBudget& budget) {
  if (!budget.take(sizeof(DemixingSubblock))) return nullptr;
  auto sb = make_record<DemixingSubblock>();
  if (!sb) return nullptr;
  sb->kind = PARAM_DEMIXING;
  // The mode sits in the top three bits, so a byte of 0xA0 gives mode 5; the low five bits are
  // dropped.
  sb->dmixp_mode = bit_reader_u8(r) >> 5;
  return sb;
}

std::unique_ptr<ParameterSubblock> parse_recon_gain(BitReader& r, const ParamBlockContext& ctx,
                                                    AllocationBudget& budget) {
  // layer_count must be positive here, as a negative value would turn into a huge unsigned count.
  // parse_block calls this function only when it is.
  const auto layers = static_cast<uint64_t>(ctx.layer_count);
  if (!budget.take(sizeof(ReconGainSubblock) + layers * sizeof(ReconGainLayer))) return nullptr;
  auto sb = make_record<ReconGainSubblock>();
  if (!sb) return nullptr;
  sb->kind = PARAM_RECON_GAIN;
  sb->layer_count = ctx.layer_count;
  sb->layers.resize(static_cast<size_t>(layers));
  for (int32_t j = 0; j < ctx.layer_count; ++j) {
    // A layer outside the mask reads nothing but keeps its empty entry, so the index into layers
    // remains the layer number.
    if (!((ctx.recon_mask >> (j % 32)) & 1)) continue;
    ReconGainLayer& layer = sb->layers[static_cast<size_t>(j)];
    layer.recon_gain_flags = static_cast<uint32_t>(bit_reader_leb128(r));
    // One gain byte follows per set flag: flags 5 have two bits set, so two bytes are read.
    const int n = std::popcount(layer.recon_gain_flags);
    if (n == 0) continue;
    const auto bytes = bit_reader_bytes(r, static_cast<uint64_t>(n));
    if (r.overrun) return nullptr;
    // Each gain is kept as a byte and as a float, five bytes in all, and is charged before either
    // vector grows.
    if (!budget.take(static_cast<uint64_t>(n) * (1 + sizeof(float)))) return nullptr;
    layer.recon_gains.assign(bytes.begin(), bytes.end());
    layer.gains.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) layer.gains[i] = static_cast<float>(bytes[i] / 255.0);
  }
  return sb;
}

std::unique_ptr<ParameterBlock> parse_block(const ObuHeader& header, const ParamBlockContext* context) {
  const auto payload = obu_payload(header);
  BitReader r;
  bit_reader_init(r, payload);
  // A 10-byte payload may use 160 + 65536 = 65696 bytes. The fixed part leaves room for the block
  // record itself when the payload is tiny.
  AllocationBudget budget{16 * static_cast<uint64_t>(payload.size()) + 65536};

  if (!budget.take(sizeof(ParameterBlock))) return nullptr;
  auto block = make_record<ParameterBlock>();
  if (!block) return nullptr;
  block->obu_type = OBU_PARAMETER_BLOCK;
  // The id is stored without being compared to the definition's, so the caller must pass the
  // context that belongs to it. Reading it also moves the reader on to the timing fields.
  block->parameter_id = bit_reader_leb128(r);
  if (!context || !context->definition) return nullptr;
  const ParamDefinition& def = *context->definition;

  if (def.param_definition_mode == 1) {
    block->duration = bit_reader_leb128(r);
    block->constant_subblock_duration = bit_reader_leb128(r);
    block->num_subblocks = block->constant_subblock_duration != 0
                               ? div_round_up(block->duration, block->constant_subblock_duration)
                               : bit_reader_leb128(r);
  } else {
    block->duration = def.duration;
    block->num_subblocks = def.num_subblocks;
    block->constant_subblock_duration = def.constant_subblock_duration;
  }
  block->param_definition_type = static_cast<uint64_t>(def.param_definition_type);

  const uint64_t n = block->num_subblocks;
  // This cap must come before the product below: with at most 65536 subblocks of at most 4 minimum
  // bytes each, the multiplication cannot overflow.
  if (n > kMaxSubblocks) return nullptr;
  if (n * min_subblock_bytes(def, block->constant_subblock_duration, *context) > bit_reader_remaining(r))
    return nullptr;
  // Must agree with the switch in the loop: each case that yields a record needs a slot in
  // subblocks, which is sized only when this is true.
  const bool makes_records = def.param_definition_type == PARAM_MIX_GAIN ||
                             def.param_definition_type == PARAM_DEMIXING ||
                             (def.param_definition_type == PARAM_RECON_GAIN && context->layer_count > 0);
  if (makes_records) {
    if (!budget.take(n * sizeof(std::unique_ptr<ParameterSubblock>))) return nullptr;
    block->subblocks.resize(static_cast<size_t>(n));
  }

  const bool mode0_list = def.param_definition_mode == 0 && block->constant_subblock_duration == 0;
  const bool mode1_list = def.param_definition_mode == 1 && block->constant_subblock_duration == 0;
  uint64_t remaining = block->duration;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t e = 0;
    if (mode1_list) {
      e = bit_reader_leb128(r);
    } else if (mode0_list) {
      e = i < def.subblock_durations.size() ? def.subblock_durations[static_cast<size_t>(i)] : 0;
    }
    // An explicit duration wins; otherwise the constant one is cut to what is left. Duration 960
    // with constant 256 yields 256, 256, 256 and 192. In the list modes the constant is 0, so a
    // coded 0 stays 0.
    const uint64_t d = e != 0 ? e : std::min(block->constant_subblock_duration, remaining);

    std::unique_ptr<ParameterSubblock> sb;
    switch (def.param_definition_type) {
      case PARAM_MIX_GAIN:
        sb = parse_mix_gain(r, budget);
        if (!sb) return nullptr;
        break;
      case PARAM_DEMIXING:
        sb = parse_demixing(r, budget);
        if (!sb) return nullptr;
        break;
      case PARAM_RECON_GAIN:
        if (context->layer_count > 0) {
          sb = parse_recon_gain(r, *context, budget);
          if (!sb) return nullptr;
        }
        break;
      default:
        // The inner call reads the size first, then that many bytes are skipped, which lets
        // unknown parameter types pass without a record.
        bit_reader_skip(r, bit_reader_leb128(r));  // parameter_data_size
        break;
    }
    if (r.overrun) return nullptr;
    if (sb) {
      // The duration is filled in here because the parse functions see only the payload, not the
      // timing.
      sb->subblock_duration = d;
      block->subblocks[static_cast<size_t>(i)] = std::move(sb);
    }
    // Stops at 0, so listed durations that add up to more than the block's duration cannot wrap
    // the unsigned remainder.
    remaining -= std::min(remaining, d);
  }
  return block;
}

}  // namespace

std::unique_ptr<ParameterBlock> parameter_block_create(const ObuHeader& header,
                                                       const ParamBlockContext* context) {
  // The vectors inside parse_block throw when memory runs out. Unwinding frees the partly built
  // block through its unique_ptr, and the caller sees the same null as for a malformed payload.
  try {
    return parse_block(header, context);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace iamf
