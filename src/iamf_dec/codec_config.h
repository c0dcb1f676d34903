// The codec config OBU: codec of the coded substreams and its decoder
// configuration bytes, and the codec sample-rate query.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "obu.h"

namespace iamf {

// Four-character codes as they stand in the bitstream, read big-endian.
inline constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}
inline constexpr uint32_t CODEC_ID_OPUS = fourcc('O', 'p', 'u', 's');
inline constexpr uint32_t CODEC_ID_AAC = fourcc('m', 'p', '4', 'a');
inline constexpr uint32_t CODEC_ID_FLAC = fourcc('f', 'L', 'a', 'C');
inline constexpr uint32_t CODEC_ID_LPCM = fourcc('i', 'p', 'c', 'm');

struct CodecConfig {
  uint32_t obu_type = OBU_CODEC_CONFIG;
  uint32_t flags = 0;
  uint64_t codec_config_id = 0;
  uint32_t codec_id = 0;  // one of CODEC_ID_*
  uint64_t num_samples_per_frame = 0;
  int16_t audio_roll_distance = 0;
  std::vector<uint8_t> decoder_config;  // the rest of the payload
  int32_t decoder_config_size = 0;      // decoder_config.size()
  uint16_t opus_pre_skip = 0;           // Opus: samples at 48 kHz the decoder skips; 0 otherwise
};

// Parses a codec config payload. Nothing when the payload ends before
// codec_id or audio_roll_distance is complete, when codec_id is none of
// "Opus", "mp4a", "fLaC", "ipcm", or when memory runs out. `flags` is left
// for the caller.
std::unique_ptr<CodecConfig> codec_config_create(const ObuHeader& header);

// The AudioSpecificConfig inside an AAC decoder_config, or an empty span
// when the DecoderConfigDescriptor is not one of AAC audio. The descriptor is
// taken in its compact form (fields at fixed positions, the
// AudioSpecificConfig from byte 15) or, as some muxers write it, with the
// descriptor tags' length fields (1-4 bytes each) in place.
std::span<const uint8_t> aac_audio_specific_config(std::span<const uint8_t> decoder_config);

// The codec's sample rate in Hz read from decoder_config, or -1 when it
// cannot be determined.
int32_t codec_config_sample_rate(const CodecConfig& config);

}  // namespace iamf
