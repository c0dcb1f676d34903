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

int32_t aac_sample_rate(std::span<const uint8_t> asc) {
  static constexpr int32_t kRates[15] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                         16000, 12000, 11025, 8000,  7350,  0,     0};
  if (asc.empty()) return -1;
  BitReader r;
  bit_reader_init(r, asc);
  const uint32_t object_type = bit_reader_read(r, 5);
  if (object_type == 31) bit_reader_read(r, 6);
  const uint32_t index = bit_reader_read(r, 4);
  if (index == 15) return static_cast<int32_t>(bit_reader_read(r, 24));
  return kRates[index];
}

// DecoderConfigDescriptor fields of AAC audio.
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecSpecificInfoTag = 0x05;
constexpr uint8_t kObjectTypeAudio = 0x40;
constexpr uint8_t kStreamTypeAudio = 0x14;  // streamType 5, past upStream and reserved
constexpr size_t kCompactDescriptorSize = 15;

bool is_aac_audio(uint8_t object_type, uint8_t stream_byte) {
  return object_type == kObjectTypeAudio && (stream_byte & 0xFC) == kStreamTypeAudio && (stream_byte & 0x02) == 0;
}

// A descriptor length: 1-4 bytes of 7 bits, high bit set on all but the last.
bool read_descriptor_length(std::span<const uint8_t> c, size_t& pos, uint32_t& length) {
  length = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= c.size()) return false;
    const uint8_t b = c[pos++];
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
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
    // The Opus ID header: version, channel count, then the 16-bit
    // big-endian pre-skip.
    if (config->codec_id == CODEC_ID_OPUS && rest.size() >= 4)
      config->opus_pre_skip = static_cast<uint16_t>((rest[2] << 8) | rest[3]);
    return config;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::span<const uint8_t> aac_audio_specific_config(std::span<const uint8_t> c) {
  // Compact: tag, objectTypeIndication, stream byte, buffer size, bitrates,
  // the DecSpecificInfo tag, then the AudioSpecificConfig.
  if (c.size() > kCompactDescriptorSize && is_aac_audio(c[1], c[2]) && c[14] == kDecSpecificInfoTag)
    return c.subspan(kCompactDescriptorSize);
  // With length fields after both tags.
  size_t pos = 0;
  uint32_t length = 0;
  if (c.empty() || c[pos++] != kDecoderConfigTag || !read_descriptor_length(c, pos, length)) return {};
  if (c.size() - pos < 14 || !is_aac_audio(c[pos], c[pos + 1])) return {};
  pos += 13;  // objectTypeIndication, stream byte, buffer size, two bitrates
  if (c[pos++] != kDecSpecificInfoTag || !read_descriptor_length(c, pos, length)) return {};
  if (length == 0 || length > c.size() - pos) return {};
  return c.subspan(pos, length);
}

int32_t codec_config_sample_rate(const CodecConfig& config) {
  const auto& c = config.decoder_config;
  const size_t n = c.size();
  switch (config.codec_id) {
    case CODEC_ID_OPUS: return n >= 8 ? be32(c, 4) : -1;
    case CODEC_ID_LPCM: return n >= 6 ? be32(c, 2) : -1;
    case CODEC_ID_AAC: {
      std::span<const uint8_t> asc = aac_audio_specific_config(c);
      // Past 15 bytes the rate is read where the compact form puts it, even
      // when the descriptor's fields are not those of AAC audio.
      if (asc.empty() && n >= 16) asc = std::span<const uint8_t>(c).subspan(15);
      return aac_sample_rate(asc);
    }
    case CODEC_ID_FLAC: return flac_sample_rate(c);
    default: return -1;
  }
}

}  // namespace iamf
