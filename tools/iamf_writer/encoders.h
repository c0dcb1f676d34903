// Stream writer, codecs: turns PCM into the coded frames of a substream
// group (the first M substreams coupled, two channels each, the rest mono)
// and gives the decoder_config bytes of the matching codec config.
//
// LPCM and FLAC are lossless; Opus (libopus) and AAC-LC (fdk-aac) report the
// encoder delay, which a stream carries as its start trim. Encoders throw
// std::invalid_argument for settings the codec cannot take and
// std::runtime_error when a codec library fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "iamf_writer/obu_writer.h"

namespace iamf::writer {

enum class Codec { kLpcm, kFlac, kOpus, kAac };

struct EncoderConfig {
  Codec codec = Codec::kLpcm;
  uint32_t sample_rate = 48000;
  uint32_t samples_per_frame = 960;  // AAC: 1024
  int substream_count = 1;           // N
  int coupled_substream_count = 0;   // M, the first M substreams
  // LPCM and FLAC: width of the input values, 16, 24 or 32. Opus and AAC
  // take 16-bit values.
  int bits_per_sample = 16;
  bool little_endian = true;  // LPCM byte order
  uint32_t flac_compression_level = 5;
  // Opus and AAC, bits per second of each substream.
  int32_t coupled_bitrate = 128000;
  int32_t mono_bitrate = 64000;
};

// One frame of every substream.
struct EncodedFrame {
  std::vector<Bytes> packets;  // packets[s]: substream s
  uint32_t samples = 0;        // samples per channel it decodes to
};

class SubstreamEncoder {
 public:
  virtual ~SubstreamEncoder() = default;

  // Encodes one frame of input: planar, N + M channels in decoded order
  // (both channels of coupled substream 0, ..., then one per mono
  // substream), channel c at c * samples. `samples` is at most
  // samples_per_frame; a shorter frame is the last one. Returns the frames
  // completed by this input, in order; codecs that look ahead hand frames
  // out later.
  virtual std::vector<EncodedFrame> encode(std::span<const int32_t> planar, uint32_t samples) = 0;
  // Ends the input and returns every frame still held. Opus and AAC add
  // frames until the decoded output covers delay() + all input samples.
  virtual std::vector<EncodedFrame> finish() = 0;

  const EncoderConfig& config() const { return config_; }
  FourCC codec_id() const;
  const Bytes& decoder_config() const { return decoder_config_; }
  // Samples by which the decoded signal lags the input: the Opus pre-skip,
  // the AAC encoder delay; 0 for LPCM and FLAC.
  uint32_t delay() const { return delay_; }
  int16_t audio_roll_distance() const { return roll_distance_; }

 protected:
  explicit SubstreamEncoder(const EncoderConfig& config) : config_(config) {}
  EncoderConfig config_;
  Bytes decoder_config_;
  uint32_t delay_ = 0;
  int16_t roll_distance_ = 0;
};

std::unique_ptr<SubstreamEncoder> make_encoder(const EncoderConfig& config);

// The codec config OBU for the encoder's substreams.
CodecConfigObu codec_config_obu(const SubstreamEncoder& encoder, uint64_t codec_config_id = 0);

// Encodes `total` samples per channel of planar input (channel c at
// c * total) frame by frame and finishes.
std::vector<EncodedFrame> encode_all(SubstreamEncoder& encoder, std::span<const int32_t> planar,
                                     uint32_t total);

// frames[k].packets as build_stream's ElementSetup::frames takes them.
std::vector<std::vector<Bytes>> frame_packets(const std::vector<EncodedFrame>& frames);

// Float samples (nominal -1 ... 1) to integers of `bits` bits, rounded and
// clipped.
std::vector<int32_t> quantize(std::span<const float> samples, int bits);

// A projection-mode demixing_matrix from a row-major `rows` x `cols` matrix
// (output channel j, decoded channel k at j * cols + k): Q15, rounded and
// clipped, listed column by column as the syntax stores it.
std::vector<int16_t> projection_demixing_matrix(std::span<const float> row_major, int rows,
                                                int cols);

}  // namespace iamf::writer
