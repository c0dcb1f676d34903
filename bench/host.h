// A host driving the public decoder API over a stream held in memory, the
// way a player does: settings, configure until ready, one decode call per
// temporal unit, reconfigure after a new sequence header, flush at the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace spheric_bench {

struct HostSettings {
  int sound_system = IA_SOUND_SYSTEM_A;  // -1: binaural
  uint32_t bit_depth = 16;
  bool limiter = true;
  uint32_t sample_rate = 0;  // 0: leave the decoder's 48000
  uint32_t threads = 1;      // ia_decoder_set_threads
};

class BenchHost {
 public:
  explicit BenchHost(const HostSettings& settings);
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // Takes the descriptors from the front of `stream` (kept by reference).
  // Returns the configure status (IA_OK when ready).
  int configure(std::span<const uint8_t> stream);

  // One decode call over the untaken bytes: the samples per channel
  // delivered, 0, or a status. Reconfigures after IA_ERR_INVALID_STATE.
  int decode_next();
  bool at_end() const { return stalled_ || pos_ >= stream_.size(); }

  // The end-of-input call; its samples count as delivered.
  int flush();

  // Everything after configure: decode_next until the input is used up,
  // then flush. Returns false when a call failed with a status.
  bool decode_all();

  uint64_t delivered() const { return delivered_; }  // samples per channel
  uint64_t units() const { return units_; }          // decode calls that delivered
  int channels() const { return channels_; }
  int last_status() const { return last_status_; }
  int first_error() const { return first_error_; }        // first negative result, IA_OK when none
  uint64_t first_error_unit() const { return first_error_unit_; }  // delivered units before it
  IaDecoder* handle() const { return dec_; }

 private:
  bool prepare_output();
  void note(int result);

  IaDecoder* dec_ = nullptr;
  std::span<const uint8_t> stream_;
  size_t pos_ = 0;
  bool stalled_ = false;
  std::vector<uint8_t> pcm_;
  int channels_ = 0;
  uint32_t bit_depth_ = 16;
  uint64_t delivered_ = 0;
  uint64_t units_ = 0;
  int last_status_ = IA_OK;
  int first_error_ = IA_OK;
  uint64_t first_error_unit_ = 0;
};

}  // namespace spheric_bench
