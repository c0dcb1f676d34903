/*
 * Turns planar integer PCM into coded frames through four SubstreamEncoder subclasses (LPCM,
 * libFLAC, libopus, fdk-aac) and fills the decoder_config, delay and roll distance a codec config
 * needs. make_encoder checks the shared settings and picks the subclass, whose constructor opens
 * the codec and builds decoder_config at once, so codec_config_obu works before any input arrives.
 * Input then passes through encode() frame by frame, and finish() gives back what the codec still
 * holds. FLAC and AAC packets go through a FrameQueue that lines up the substreams, while LPCM and
 * Opus build whole frames directly.
 */
#include "iamf_writer/encoders.h"

#include <FLAC/stream_encoder.h>
#include <fdk-aac/aacenc_lib.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>

namespace iamf::writer {

namespace {

// Bits above the low 16 are dropped by the casts, so a caller must pass a value that fits.
void put_be16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put_be24(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 16));
  put_be16(b, v & 0xFFFF);
}
void put_be32(Bytes& b, uint32_t v) {
  put_be16(b, v >> 16);
  put_be16(b, v & 0xFFFF);
}

// Coupled substreams come first, so the index alone decides: with M = 2 and N = 3, substreams 0
// and 1 have two channels and substream 2 has one.
int channels_of(const EncoderConfig& c, int substream) {
  return substream < c.coupled_substream_count ? 2 : 1;
}

// Decoded channel of channel `ch` (0 or 1) of substream s.
int first_channel(const EncoderConfig& c, int substream) {
  // The mono case is 2 * M + (substream - M), shortened to M + substream. With M = 2 and N = 4 the
  // substreams start at channels 0, 2, 4 and 5.
  return substream < c.coupled_substream_count ? 2 * substream
                                               : c.coupled_substream_count + substream;
}

// Rules shared by the four codecs. At least one substream is required because the encoders and
// FrameQueue read entry 0 without a test, and a zero frame size would keep the loop in encode_all
// from advancing.
void check_common(const EncoderConfig& c) {
  if (c.substream_count <= 0 || c.coupled_substream_count < 0 ||
      c.coupled_substream_count > c.substream_count ||
      c.substream_count + c.coupled_substream_count > 255)
    throw std::invalid_argument("encoder: bad substream counts");
  if (c.samples_per_frame == 0) throw std::invalid_argument("encoder: samples_per_frame is 0");
  if (c.sample_rate == 0) throw std::invalid_argument("encoder: sample_rate is 0");
}

// N + M: each substream has one channel and each coupled one a second.
uint32_t total_channels(const EncoderConfig& c) {
  return uint32_t(c.substream_count + c.coupled_substream_count);
}

// Each substream's encoder hands out packets on its own; a frame is complete
// once every substream has given its packet.
class FrameQueue {
 public:
  // Needs at least one substream: with no queues, the all_of in drain() would be true at once and
  // queues_[0] would not exist.
  explicit FrameQueue(int substreams) : queues_(size_t(substreams)) {}
  void push(int substream, Bytes packet, uint32_t samples) {
    queues_[size_t(substream)].push_back({std::move(packet), samples});
  }
  // Moves out as many complete frames as the shortest queue allows and leaves the rest for a later
  // call. With three packets queued for substream 0 and one for substream 1, it appends one frame
  // and keeps two packets of substream 0.
  void drain(std::vector<EncodedFrame>& out) {
    while (std::all_of(queues_.begin(), queues_.end(), [](const auto& q) { return !q.empty(); })) {
      EncodedFrame f;
      f.samples = queues_[0].front().samples;
      for (auto& q : queues_) {
        // Packets pair up by position alone, so a differing length means the substreams have
        // drifted apart in time and no valid frame can be formed.
        if (q.front().samples != f.samples)
          throw std::runtime_error("encoder: substreams produced frames of different lengths");
        f.packets.push_back(std::move(q.front().packet));
        q.pop_front();
      }
      out.push_back(std::move(f));
    }
  }
  // True when no packet is left in any queue. This is stricter than "no complete frame": after
  // drain() a false result means some substream gave more packets than another.
  bool empty() const {
    return std::all_of(queues_.begin(), queues_.end(), [](const auto& q) { return q.empty(); });
  }

 private:
  struct Item {
    Bytes packet;
    uint32_t samples;
  };
  std::vector<std::deque<Item>> queues_;
};

// Keeps the rule that a short frame is the last one. Each encoder owns one, calls check() at the
// start of encode() and end() at the start of finish(), so input after either is refused before it
// reaches the codec.
class InputGuard {
 public:
  void check(const EncoderConfig& c, std::span<const int32_t> planar, uint32_t samples) {
    if (ended_) throw std::invalid_argument("encoder: input after the last (short) frame");
    if (samples > c.samples_per_frame)
      throw std::invalid_argument("encoder: frame longer than samples_per_frame");
    // A larger span is accepted and its tail ignored. Channels are found at c * samples, so the
    // stride is the length of this frame and not samples_per_frame.
    if (planar.size() < size_t(samples) * total_channels(c))
      throw std::invalid_argument("encoder: input shorter than the frame");
    // Set after the checks, so a refused frame does not end the input. A frame of 0 samples counts
    // as short and ends it too, while a stream of whole frames stays open until end().
    if (samples < c.samples_per_frame) ended_ = true;
  }
  void end() { ended_ = true; }

 private:
  bool ended_ = false;
};

// ---------------------------------------------------------------------------
// LPCM

class LpcmEncoder final : public SubstreamEncoder {
 public:
  explicit LpcmEncoder(const EncoderConfig& c) : SubstreamEncoder(c) {
    if (c.bits_per_sample != 16 && c.bits_per_sample != 24 && c.bits_per_sample != 32)
      throw std::invalid_argument("LPCM: bits_per_sample must be 16, 24 or 32");
    // Six bytes in all: the byte order flag, the sample width, then the rate in big-endian order
    // whatever the flag says. For little-endian 16-bit at 48000 Hz they are 01 10 00 00 BB 80.
    decoder_config_.push_back(c.little_endian ? 1 : 0);
    decoder_config_.push_back(uint8_t(c.bits_per_sample));
    put_be32(decoder_config_, c.sample_rate);
  }

  std::vector<EncodedFrame> encode(std::span<const int32_t> planar, uint32_t samples) override {
    guard_.check(config_, planar, samples);
    std::vector<EncodedFrame> out;
    // An empty last frame has ended the input in the guard by now, but yields no frame, so no
    // packet without data is produced.
    if (samples == 0) return out;
    EncodedFrame f;
    f.samples = samples;
    const int b = config_.bits_per_sample / 8;
    for (int s = 0; s < config_.substream_count; ++s) {
      const int ch = channels_of(config_, s);
      const int first = first_channel(config_, s);
      Bytes p;
      p.reserve(size_t(samples) * ch * b);
      // Planar input becomes interleaved output: the time index runs outside the channel index, so
      // a coupled packet holds left and right of sample 0, then of sample 1, and so on.
      for (uint32_t t = 0; t < samples; ++t)
        for (int k = 0; k < ch; ++k) put_sample(p, planar[size_t(first + k) * samples + t], b);
      f.packets.push_back(std::move(p));
    }
    out.push_back(std::move(f));
    return out;
  }

  // Nothing is held back between calls, so there is nothing to return, but the guard must still
  // close the input.
  std::vector<EncodedFrame> finish() override {
    guard_.end();
    return {};
  }

 private:
  // Writes the low b bytes of the two's complement value; higher bits are lost, so v must already
  // fit the sample width. With b = 3, 0x123456 gives 56 34 12 in little-endian order and 12 34 56
  // in big-endian order.
  void put_sample(Bytes& p, int32_t v, int b) const {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < b; ++i) {
      const int shift = config_.little_endian ? 8 * i : 8 * (b - 1 - i);
      p.push_back(uint8_t(u >> shift));
    }
  }
  InputGuard guard_;
};

// ---------------------------------------------------------------------------
// FLAC

class FlacEncoder final : public SubstreamEncoder {
 public:
  // Opens one libFLAC encoder per substream. Initialising an encoder makes libFLAC call write_cb
  // with the stream header, which is why decoder_config can be filled here, before any audio is
  // encoded.
  explicit FlacEncoder(const EncoderConfig& c) : SubstreamEncoder(c), queue_(c.substream_count) {
    if (c.bits_per_sample != 16 && c.bits_per_sample != 24 && c.bits_per_sample != 32)
      throw std::invalid_argument("FLAC: bits_per_sample must be 16, 24 or 32");
    if (c.samples_per_frame < 16 || c.samples_per_frame > 65535)
      throw std::invalid_argument("FLAC: samples_per_frame must be 16 ... 65535");
    for (int s = 0; s < c.substream_count; ++s) {
      auto st = std::make_unique<Stream>();
      // The callback reaches the queue through this pointer, so the FlacEncoder must stay at one
      // address for as long as its streams live.
      st->owner = this;
      st->substream = s;
      st->enc = FLAC__stream_encoder_new();
      if (st->enc == nullptr) throw std::runtime_error("FLAC: no encoder");
      FLAC__StreamEncoder* e = st->enc;
      // libFLAC refuses to initialise a subset stream whose settings break the subset limits, so
      // the flag is turned off for larger ones. 960 samples of 24 bits at 48000 Hz keep it on; the
      // same at 96000 Hz turns it off.
      const bool subset =
          c.samples_per_frame <= 4608 && c.bits_per_sample <= 24 && c.sample_rate <= 48000;
      bool ok = FLAC__stream_encoder_set_channels(e, uint32_t(channels_of(c, s))) &&
                FLAC__stream_encoder_set_bits_per_sample(e, uint32_t(c.bits_per_sample)) &&
                FLAC__stream_encoder_set_sample_rate(e, c.sample_rate) &&
                FLAC__stream_encoder_set_compression_level(e, c.flac_compression_level) &&
                FLAC__stream_encoder_set_streamable_subset(e, subset) &&
                FLAC__stream_encoder_set_blocksize(e, c.samples_per_frame);
      if (!ok) throw std::invalid_argument("FLAC: settings refused");
      // The callback gets the address of the Stream itself. streams_ holds unique_ptrs, so growing
      // the vector moves the pointers and leaves this address valid. Storing the Stream before
      // init also keeps it owned if init throws.
      Stream* raw = st.get();
      streams_.push_back(std::move(st));
      if (FLAC__stream_encoder_init_stream(e, write_cb, nullptr, nullptr, nullptr, raw) !=
          FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error(std::string("FLAC: init failed: ") +
                                 FLAC__stream_encoder_get_resolved_state_string(e));
    }
    // The stream marker and the metadata blocks of substream 0, marker dropped.
    const Bytes& header = streams_[0]->header;
    if (header.size() < 4 || !std::equal(header.begin(), header.begin() + 4, "fLaC"))
      throw std::runtime_error("FLAC: no stream header");
    decoder_config_.assign(header.begin() + 4, header.end());
  }

  std::vector<EncodedFrame> encode(std::span<const int32_t> planar, uint32_t samples) override {
    guard_.check(config_, planar, samples);
    std::vector<EncodedFrame> out;
    if (samples > 0) {
      for (int s = 0; s < config_.substream_count; ++s) {
        const int first = first_channel(config_, s);
        // The channels are already planar, so libFLAC reads them in place. For a mono substream
        // the second pointer is not read, because the encoder was set to one channel.
        const FLAC__int32* chans[2] = {planar.data() + size_t(first) * samples,
                                       planar.data() + size_t(first + 1) * samples};
        if (!FLAC__stream_encoder_process(streams_[size_t(s)]->enc, chans, samples))
          throw std::runtime_error("FLAC: encoding failed");
      }
    }
    // libFLAC can hold samples back until later input arrives, so this may return nothing for the
    // current input, or a frame from an earlier call.
    queue_.drain(out);
    return out;
  }

  std::vector<EncodedFrame> finish() override {
    guard_.end();
    std::vector<EncodedFrame> out;
    // Each stream is finished before the queue is drained, since a last frame is complete only
    // once the last substream has written its packet.
    for (auto& st : streams_) {
      if (!FLAC__stream_encoder_finish(st->enc)) throw std::runtime_error("FLAC: finish failed");
    }
    queue_.drain(out);
    return out;
  }

  // Clears the streams while queue_ still exists, as write_cb may push into it during the
  // deletion.
  ~FlacEncoder() override {
    // Deleting an unfinished libFLAC encoder writes its last frame.
    streams_.clear();
  }

 private:
  // One libFLAC encoder with the context its callback needs. It owns enc and deletes it, so
  // copying is disabled to prevent a second deletion.
  struct Stream {
    FlacEncoder* owner = nullptr;
    int substream = 0;
    FLAC__StreamEncoder* enc = nullptr;
    Bytes header;  // everything written before the first frame
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
      if (enc != nullptr) FLAC__stream_encoder_delete(enc);
    }
  };

  // libFLAC writes the marker and metadata with samples = 0, then each frame
  // in one call.
  static FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*,
                                                 const FLAC__byte buffer[], size_t bytes,
                                                 uint32_t samples, uint32_t, void* client) {
    // Called from inside the init, process, finish and delete calls. The buffer belongs to
    // libFLAC, so both branches copy it; the sample count goes along so that drain() can compare
    // the substreams.
    auto& st = *static_cast<Stream*>(client);
    if (samples == 0) {
      st.header.insert(st.header.end(), buffer, buffer + bytes);
    } else {
      st.owner->queue_.push(st.substream, Bytes(buffer, buffer + bytes), samples);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  FrameQueue queue_;  // before streams_: their last writes land in it
  std::vector<std::unique_ptr<Stream>> streams_;
  InputGuard guard_;
};

// ---------------------------------------------------------------------------
// Opus

class OpusSubstreamEncoder final : public SubstreamEncoder {
 public:
  // Opens one libopus encoder per substream, each with the bitrate of its kind, then derives the
  // delay and the roll distance and writes decoder_config.
  explicit OpusSubstreamEncoder(const EncoderConfig& c) : SubstreamEncoder(c) {
    const uint32_t spf = c.samples_per_frame;
    // libopus takes frames of 2.5, 5, 10, 20, 40, 60, 80, 100 or 120 ms.
    bool valid_size = false;
    // Cross-multiplying in 64 bits avoids a division that could round. 960 samples at 48000 Hz
    // match 20 ms, as 960 * 10000 = 48000 * 200; 1024 samples match none and are refused.
    for (uint32_t tenth_ms : {25u, 50u, 100u, 200u, 400u, 600u, 800u, 1000u, 1200u})
      if (uint64_t(spf) * 10000 == uint64_t(c.sample_rate) * tenth_ms) valid_size = true;
    if (!valid_size) throw std::invalid_argument("Opus: samples_per_frame is no Opus frame size");
    for (int s = 0; s < c.substream_count; ++s) {
      int err = 0;
      OpusEncoder* e = opus_encoder_create(opus_int32(c.sample_rate), channels_of(c, s),
                                           OPUS_APPLICATION_AUDIO, &err);
      if (e == nullptr || err != OPUS_OK) {
        if (e != nullptr) opus_encoder_destroy(e);
        throw std::invalid_argument("Opus: encoder refused the sample rate or channels");
      }
      // The vector owns the encoder from here on, so it is destroyed if the bitrate below is
      // refused.
      encoders_.emplace_back(e);
      const int32_t rate = s < c.coupled_substream_count ? c.coupled_bitrate : c.mono_bitrate;
      if (opus_encoder_ctl(e, OPUS_SET_BITRATE(rate)) != OPUS_OK)
        throw std::invalid_argument("Opus: bitrate refused");
    }
    opus_int32 lookahead = 0;
    // Read from substream 0 and used for the whole group: the encoders share sample rate and
    // application mode.
    if (opus_encoder_ctl(encoders_[0].get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
      throw std::runtime_error("Opus: no look-ahead");
    delay_ = uint32_t(lookahead);
    // Pre-roll of 80 ms, in whole frames.
    const uint64_t preroll = uint64_t(c.sample_rate) * 80 / 1000;
    // Rounds up, so the frames cover at least the pre-roll, and negates because the distance
    // points backwards. At 48000 Hz the pre-roll is 3840 samples: frames of 960 give -4, and
    // frames of 2880 give -2.
    roll_distance_ = int16_t(-int64_t((preroll + spf - 1) / spf));

    decoder_config_.push_back(1);  // version
    decoder_config_.push_back(2);  // output_channel_count
    put_be16(decoder_config_, delay_);
    put_be32(decoder_config_, c.sample_rate);
    put_be16(decoder_config_, 0);  // output_gain
    decoder_config_.push_back(0);  // channel_mapping_family
    // Sized for two channels; a mono substream uses the first half.
    interleaved_.resize(size_t(spf) * 2);
    packet_.resize(4000);
  }

  // Unlike FLAC and AAC, each call with input gives its frame at once. input_samples_ counts the
  // real samples without padding, which finish() needs to work out how much silence must follow.
  std::vector<EncodedFrame> encode(std::span<const int32_t> planar, uint32_t samples) override {
    guard_.check(config_, planar, samples);
    std::vector<EncodedFrame> out;
    if (samples > 0) out.push_back(encode_frame(planar, samples));
    input_samples_ += samples;
    return out;
  }

  // Padding in a short last frame already helps to cover the look-ahead. With frames of 960 and a
  // look-ahead of 312, 1920 input samples need 2232, so a third frame follows two; 1060 samples
  // need 1372, which the two frames cover. With no input, one frame is still produced.
  std::vector<EncodedFrame> finish() override {
    guard_.end();
    std::vector<EncodedFrame> out;
    // Silence until the decoded output also covers the look-ahead.
    while (uint64_t(frames_) * config_.samples_per_frame < input_samples_ + delay_)
      out.push_back(encode_frame({}, 0));
    return out;
  }

 private:
  // Encodes `samples` input samples, padded with silence to a whole frame.
  EncodedFrame encode_frame(std::span<const int32_t> planar, uint32_t samples) {
    const uint32_t spf = config_.samples_per_frame;
    EncodedFrame f;
    // A padded frame also decodes to a whole frame, so the count is spf and not the number of
    // input samples.
    f.samples = spf;
    for (int s = 0; s < config_.substream_count; ++s) {
      const int ch = channels_of(config_, s);
      const int first = first_channel(config_, s);
      for (uint32_t t = 0; t < spf; ++t)
        for (int k = 0; k < ch; ++k) {
          const int32_t v = t < samples ? planar[size_t(first + k) * samples + t] : 0;
          // opus_encode takes 16-bit samples; clamping first stops a larger value from wrapping to
          // the opposite sign.
          interleaved_[size_t(t) * ch + k] = int16_t(std::clamp(v, -32768, 32767));
        }
      const opus_int32 len = opus_encode(encoders_[size_t(s)].get(), interleaved_.data(), int(spf),
                                         packet_.data(), opus_int32(packet_.size()));
      if (len < 0) throw std::runtime_error("Opus: encoding failed");
      // Copies the bytes out, because packet_ is reused for the next substream.
      f.packets.emplace_back(packet_.begin(), packet_.begin() + len);
    }
    // Counts frames and not packets, so it rises once after all substreams are done.
    ++frames_;
    return f;
  }

  struct OpusEncoderDelete {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
  };
  std::vector<std::unique_ptr<OpusEncoder, OpusEncoderDelete>> encoders_;
  std::vector<opus_int16> interleaved_;
  std::vector<unsigned char> packet_;
  uint64_t input_samples_ = 0;
  uint64_t frames_ = 0;
  InputGuard guard_;
};

// ---------------------------------------------------------------------------
// AAC-LC

class AacEncoder final : public SubstreamEncoder {
 public:
  static constexpr uint32_t kFrame = 1024;

  // Opens and configures one fdk-aac encoder per substream, then builds decoder_config from the
  // first one's AudioSpecificConfig.
  explicit AacEncoder(const EncoderConfig& c) : SubstreamEncoder(c), queue_(c.substream_count) {
    if (c.samples_per_frame != kFrame)
      throw std::invalid_argument("AAC: samples_per_frame must be 1024");
    AACENC_InfoStruct first_info{};
    for (int s = 0; s < c.substream_count; ++s) {
      HANDLE_AACENCODER h = nullptr;
      const int ch = channels_of(c, s);
      if (aacEncOpen(&h, 0x01, UINT(ch)) != AACENC_OK || h == nullptr)
        throw std::runtime_error("AAC: no encoder");
      handles_.emplace_back(h);
      const int32_t rate = s < c.coupled_substream_count ? c.coupled_bitrate : c.mono_bitrate;
      const bool ok =
          aacEncoder_SetParam(h, AACENC_AOT, AOT_AAC_LC) == AACENC_OK &&
          aacEncoder_SetParam(h, AACENC_SAMPLERATE, c.sample_rate) == AACENC_OK &&
          aacEncoder_SetParam(h, AACENC_CHANNELMODE, ch == 2 ? MODE_2 : MODE_1) == AACENC_OK &&
          aacEncoder_SetParam(h, AACENC_BITRATE, UINT(rate)) == AACENC_OK &&
          aacEncoder_SetParam(h, AACENC_TRANSMUX, TT_MP4_RAW) == AACENC_OK &&
          aacEncoder_SetParam(h, AACENC_AFTERBURNER, 1) == AACENC_OK;
      if (!ok) throw std::invalid_argument("AAC: settings refused");
      // A call with null buffers and arguments makes fdk-aac apply the parameters set above. It
      // has to come before aacEncInfo, which reports the resulting configuration.
      if (aacEncEncode(h, nullptr, nullptr, nullptr, nullptr) != AACENC_OK)
        throw std::invalid_argument("AAC: encoder setup failed");
      AACENC_InfoStruct info{};
      if (aacEncInfo(h, &info) != AACENC_OK) throw std::runtime_error("AAC: no encoder info");
      if (info.frameLength != kFrame) throw std::runtime_error("AAC: unexpected frame length");
      // Substream 0 is a coupled one whenever the group has any, so its info stands for the widest
      // channel layout in use.
      if (s == 0) first_info = info;
    }
    delay_ = first_info.nDelay;
    roll_distance_ = -1;

    // DecoderConfigDescriptor with its fields at fixed positions, then the
    // AudioSpecificConfig of substream 0 (stereo when any substream is
    // coupled; the decoder makes mono ones mono itself).
    const int32_t first_rate = c.coupled_substream_count > 0 ? c.coupled_bitrate : c.mono_bitrate;
    decoder_config_.push_back(0x04);  // DecoderConfigDescriptor tag
    decoder_config_.push_back(0x40);  // objectTypeIndication: MPEG-4 audio
    decoder_config_.push_back(0x15);  // streamType 5, upStream 0, reserved 1
    // 6144 bits per channel, in bytes: 768 for mono and 1536 for stereo, the latter written as 00
    // 06 00.
    put_be24(decoder_config_, 6144 / 8 * uint32_t(channels_of(c, 0)));  // bufferSizeDB
    put_be32(decoder_config_, uint32_t(first_rate));                    // maxBitrate
    put_be32(decoder_config_, uint32_t(first_rate));                    // avgBitrate
    decoder_config_.push_back(0x05);                                    // DecSpecificInfo tag
    decoder_config_.insert(decoder_config_.end(), first_info.confBuf,
                           first_info.confBuf + first_info.confSize);

    // Room for one stereo frame. run() passes this size to fdk-aac as the buffer size, while the
    // number of valid values travels separately in numInSamples.
    pcm_.resize(size_t(kFrame) * 2);
    out_.resize(8192);
  }

  std::vector<EncodedFrame> encode(std::span<const int32_t> planar, uint32_t samples) override {
    guard_.check(config_, planar, samples);
    std::vector<EncodedFrame> out;
    // pcm_ is shared, so each substream is interleaved, clamped to 16 bits and encoded before the
    // next one overwrites it.
    for (int s = 0; s < config_.substream_count && samples > 0; ++s) {
      const int ch = channels_of(config_, s);
      const int first = first_channel(config_, s);
      for (uint32_t t = 0; t < samples; ++t)
        for (int k = 0; k < ch; ++k)
          pcm_[size_t(t) * ch + k] =
              INT_PCM(std::clamp(planar[size_t(first + k) * samples + t], -32768, 32767));
      // The count covers both channels: a full stereo frame is 2048 values. A shorter last frame
      // may stay in the encoder until finish() flushes it.
      run(s, int(samples) * ch);
    }
    queue_.drain(out);
    return out;
  }

  // Flushes the substreams one after another and drains once at the end. A packet left after that
  // has no partner in some other substream, which is reported as an error.
  std::vector<EncodedFrame> finish() override {
    guard_.end();
    std::vector<EncodedFrame> out;
    for (int s = 0; s < config_.substream_count; ++s) {
      // Flushing ends when the encoder reports the end of its data.
      for (int guard = 0; guard < 64 && run(s, -1); ++guard) {
      }
    }
    queue_.drain(out);
    if (!queue_.empty()) throw std::runtime_error("AAC: substreams ended unevenly");
    return out;
  }

 private:
  // One encoder call with `count` interleaved input values (-1: flush).
  // False once a flush has nothing more to give.
  bool run(int s, int count) {
    // The descriptors hold pointers to these local arrays, which therefore must live until
    // aacEncEncode returns. Input values take sizeof(INT_PCM) bytes each, output elements one
    // byte.
    void* in_bufs[] = {pcm_.data()};
    INT in_ids[] = {IN_AUDIO_DATA};
    INT in_sizes[] = {INT(pcm_.size() * sizeof(INT_PCM))};
    INT in_el_sizes[] = {INT(sizeof(INT_PCM))};
    AACENC_BufDesc in_desc{1, in_bufs, in_ids, in_sizes, in_el_sizes};
    void* out_bufs[] = {out_.data()};
    INT out_ids[] = {OUT_BITSTREAM_DATA};
    INT out_sizes[] = {INT(out_.size())};
    INT out_el_sizes[] = {1};
    AACENC_BufDesc out_desc{1, out_bufs, out_ids, out_sizes, out_el_sizes};
    AACENC_InArgs in_args{};
    in_args.numInSamples = count;
    AACENC_OutArgs out_args{};
    const AACENC_ERROR err =
        aacEncEncode(handles_[size_t(s)].h, &in_desc, &out_desc, &in_args, &out_args);
    if (err == AACENC_ENCODE_EOF) return false;
    if (err != AACENC_OK) throw std::runtime_error("AAC: encoding failed");
    // Leftover values would be lost, since the caller refills pcm_ for the next substream. A flush
    // passes -1 and has no input to compare.
    if (count >= 0 && out_args.numInSamples != count)
      throw std::runtime_error("AAC: encoder left input behind");
    // No output bytes means the encoder has only buffered its input; pushing an empty packet here
    // would misalign the substreams in the queue.
    if (out_args.numOutBytes > 0)
      queue_.push(s, Bytes(out_.begin(), out_.begin() + out_args.numOutBytes), kFrame);
    return true;
  }

  // Owns one fdk-aac handle. The move constructor lets handles_ grow, and empties the source so
  // that the handle is closed once.
  struct Handle {
    HANDLE_AACENCODER h = nullptr;
    explicit Handle(HANDLE_AACENCODER handle) : h(handle) {}
    Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
      if (h != nullptr) aacEncClose(&h);
    }
  };
  std::vector<Handle> handles_;
  std::vector<INT_PCM> pcm_;
  std::vector<uint8_t> out_;
  FrameQueue queue_;
  InputGuard guard_;
};

}  // namespace

FourCC SubstreamEncoder::codec_id() const {
  switch (config_.codec) {
    case Codec::kLpcm: return kCodecLpcm;
    case Codec::kFlac: return kCodecFlac;
    case Codec::kOpus: return kCodecOpus;
    case Codec::kAac: return kCodecAac;
  }
  // Reached only if config_.codec holds a value outside the enumeration.
  return kCodecLpcm;
}

// The common checks come first because the constructors rely on them, for example on substream 0
// existing. Each constructor then adds the limits of its own codec.
std::unique_ptr<SubstreamEncoder> make_encoder(const EncoderConfig& config) {
  check_common(config);
  switch (config.codec) {
    case Codec::kLpcm: return std::make_unique<LpcmEncoder>(config);
    case Codec::kFlac: return std::make_unique<FlacEncoder>(config);
    case Codec::kOpus: return std::make_unique<OpusSubstreamEncoder>(config);
    case Codec::kAac: return std::make_unique<AacEncoder>(config);
  }
  throw std::invalid_argument("encoder: unknown codec");
}

CodecConfigObu codec_config_obu(const SubstreamEncoder& encoder, uint64_t codec_config_id) {
  CodecConfigObu obu;
  obu.codec_config_id = codec_config_id;
  obu.codec_id = encoder.codec_id();
  obu.num_samples_per_frame = encoder.config().samples_per_frame;
  obu.audio_roll_distance = encoder.audio_roll_distance();
  obu.decoder_config = encoder.decoder_config();
  return obu;
}

// Cuts the input into frames of samples_per_frame and re-packs each one. It needs an encoder whose
// input has not ended, and leaves it ended. With total = 0 no input is passed, and the result is
// whatever finish() returns.
std::vector<EncodedFrame> encode_all(SubstreamEncoder& encoder, std::span<const int32_t> planar,
                                     uint32_t total) {
  const EncoderConfig& c = encoder.config();
  const uint32_t channels = total_channels(c);
  if (planar.size() < size_t(total) * channels)
    throw std::invalid_argument("encode_all: input shorter than total x channels");
  std::vector<EncodedFrame> frames;
  std::vector<int32_t> frame(size_t(c.samples_per_frame) * channels);
  for (uint32_t pos = 0; pos < total; pos += c.samples_per_frame) {
    const uint32_t n = std::min(c.samples_per_frame, total - pos);
    // The channel stride changes from total in the source to n in the frame. With total = 2000 and
    // frames of 960, the third pass has n = 80 and copies channel 1 from index 3920 to index 80.
    for (uint32_t ch = 0; ch < channels; ++ch)
      std::copy_n(planar.begin() + ptrdiff_t(size_t(ch) * total + pos), n,
                  frame.begin() + ptrdiff_t(size_t(ch) * n));
    for (auto& f : encoder.encode(std::span<const int32_t>(frame.data(), size_t(n) * channels), n))
      frames.push_back(std::move(f));
  }
  for (auto& f : encoder.finish()) frames.push_back(std::move(f));
  return frames;
}

// Copies the packets and leaves the frames unchanged; the sample counts are not carried over.
std::vector<std::vector<Bytes>> frame_packets(const std::vector<EncodedFrame>& frames) {
  std::vector<std::vector<Bytes>> out;
  out.reserve(frames.size());
  for (const auto& f : frames) out.push_back(f.packets);
  return out;
}

// Full scale is 2^(bits - 1), and the range has one more negative step than positive. At 16 bits,
// 0.5 gives 16384, -1.0 gives -32768, and 1.0 scales to 32768 and is clipped to 32767. Using
// double keeps the limits exact up to 32 bits.
std::vector<int32_t> quantize(std::span<const float> samples, int bits) {
  if (bits < 2 || bits > 32) throw std::invalid_argument("quantize: bits must be 2 ... 32");
  const double scale = std::ldexp(1.0, bits - 1);
  const double lo = -scale;
  const double hi = scale - 1.0;
  std::vector<int32_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    out[i] = int32_t(std::clamp(std::nearbyint(double(samples[i]) * scale), lo, hi));
  return out;
}

std::vector<int16_t> projection_demixing_matrix(std::span<const float> row_major, int rows,
                                                int cols) {
  if (rows <= 0 || cols <= 0 || row_major.size() != size_t(rows) * size_t(cols))
    throw std::invalid_argument("projection_demixing_matrix: size mismatch");
  std::vector<int16_t> out;
  out.reserve(row_major.size());
  // The column runs outside, which turns row-major input into column order. A 2 x 2 matrix with
  // rows (1, 0.5) and (0.25, -1) becomes 32767, 8192, 16384, -32768; the 1 is clipped because Q15
  // ends just below it.
  for (int k = 0; k < cols; ++k)
    for (int j = 0; j < rows; ++j) {
      const double q = std::nearbyint(double(row_major[size_t(j) * cols + k]) * 32768.0);
      out.push_back(int16_t(std::clamp(q, -32768.0, 32767.0)));
    }
  return out;
}

}  // namespace iamf::writer
