#include "codec_config.h"

#include <new>

#include "bitstream.h"

namespace iamf {

namespace {

bool codec_id_known(uint32_t id) {
  return id == CODEC_ID_OPUS || id == CODEC_ID_AAC || id == CODEC_ID_FLAC || id == CODEC_ID_LPCM;
}

int32_t be32(const std::vector<uint8_t>& c, size_t at) {
  return static_cast<int32_t>((uint32_t{c[at]} << 24) | (uint32_t{c[at + 1]} << 16) |
                              (uint32_t{c[at + 2]} << 8) | c[at + 3]);
}

int32_t aac_sample_rate(const std::vector<uint8_t>& c) {
  static constexpr int32_t kRates[15] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                         16000, 12000, 11025, 8000,  7350,  0,     0};
  // The AudioSpecificConfig follows the 15 bytes of the DecoderConfigDescriptor.
  BitReader r;
  bit_reader_init(r, std::span<const uint8_t>(c).subspan(15));
  const uint32_t object_type = bit_reader_read(r, 5);
  if (object_type == 31) bit_reader_read(r, 6);
  const uint32_t index = bit_reader_read(r, 4);
  if (index == 15) return static_cast<int32_t>(bit_reader_read(r, 24));
  return kRates[index];
}

int32_t flac_sample_rate(const std::vector<uint8_t>& c) {
  BitReader r;
  bit_reader_init(r, std::span<const uint8_t>(c));
  // Past the end the headers read as zero, i.e. as a STREAMINFO block, so
  // the walk always ends.
  for (;;) {
    const uint32_t last = bit_reader_read(r, 1);
    const uint32_t type = bit_reader_read(r, 7);
    const uint32_t length = bit_reader_read(r, 24);
    if (type == 0) {
      bit_reader_skip(r, 10);  // block and frame size bounds
      return static_cast<int32_t>(bit_reader_read(r, 20));
    }
    bit_reader_skip(r, length);
    if (last) return -1;
  }
}

}  // namespace

std::unique_ptr<CodecConfig> codec_config_create(const ObuHeader& header) {
  try {
    BitReader r;
    bit_reader_init(r, obu_payload(header));
    auto config = make_record<CodecConfig>();
    if (!config) return nullptr;
    config->obu_type = OBU_CODEC_CONFIG;
    config->codec_config_id = bit_reader_leb128(r);
    config->codec_id = bit_reader_u32_be(r);
    if (bit_reader_remaining(r) > 0) config->num_samples_per_frame = bit_reader_leb128(r);
    config->audio_roll_distance = bit_reader_s16_be(r);
    if (r.overrun || !codec_id_known(config->codec_id)) return nullptr;
    const auto rest = bit_reader_bytes(r, bit_reader_remaining(r));
    config->decoder_config.assign(rest.begin(), rest.end());
    config->decoder_config_size = static_cast<int32_t>(rest.size());
    return config;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void codec_config_free(std::unique_ptr<CodecConfig> config) { config.reset(); }

int32_t codec_config_sample_rate(const CodecConfig& config) {
  const auto& c = config.decoder_config;
  const size_t n = c.size();
  switch (config.codec_id) {
    case CODEC_ID_OPUS: return n >= 8 ? be32(c, 4) : -1;
    case CODEC_ID_LPCM: return n >= 6 ? be32(c, 2) : -1;
    case CODEC_ID_AAC: return n >= 16 ? aac_sample_rate(c) : -1;
    case CODEC_ID_FLAC: return flac_sample_rate(c);
    default: return -1;
  }
}

}  // namespace iamf
