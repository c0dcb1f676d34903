// Many inputs convolved into two outputs (the ears), by uniformly partitioned
// overlap-save in the frequency domain. Each input channel is transformed
// once per block, multiplied with its filter partitions and accumulated per
// ear, and each ear is transformed back once per block. The transforms are
// the power of two at or above twice the block (the fast sizes); a filter
// that fits into what that leaves beside the block is one partition.
//
// There is no block latency: a call with fewer samples than a block still
// delivers them, through a transform of the partly filled block (the missing
// future is zero and cannot reach the samples already there). Hosts whose
// calls are a whole number of blocks pay nothing for this.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <kiss_fftr.h>

namespace iamf {

struct KissFftrDeleter {
  void operator()(kiss_fftr_state* cfg) const;
};
using KissFftrPtr = std::unique_ptr<kiss_fftr_state, KissFftrDeleter>;

class EarConvolver {
 public:
  // `filters` holds inputs x 2 x taps values: input i's left-ear filter at
  // (2i)*taps, its right-ear filter at (2i+1)*taps. `block` is the hop
  // (at least 1). Returns 0, IA_ERR_BAD_ARG for sizes out of range,
  // IA_ERR_ALLOC_FAIL when memory runs out.
  int setup(int inputs, int taps, const float* filters, int block);

  // Convolves n samples of every input (in[i], inputs() pointers) and writes
  // the ears to left and right. Allocates nothing.
  void process(const float* const* in, float* left, float* right, uint32_t n);

  // Forgets the past input, as at the start of a stream.
  void reset();

  int inputs() const { return inputs_; }
  int block() const { return block_; }
  int transform_size() const { return size_; }
  int partitions() const { return partitions_; }

 private:
  void finish_block();

  int inputs_ = 0;
  int block_ = 0;
  int size_ = 0;  // transform length
  int partitions_ = 0;
  int bins_ = 0;
  int fill_ = 0;  // samples of the current block received
  int head_ = 0;  // ring slot of the current block's spectra
  KissFftrPtr forward_;
  KissFftrPtr inverse_;
  std::vector<kiss_fft_cpx> filters_;   // [input][ear][partition][bin]
  std::vector<kiss_fft_cpx> spectra_;   // [slot][input][bin], partitions slots
  std::vector<kiss_fft_cpx> tail_;      // [ear][bin]: older blocks' share of the current one
  std::vector<kiss_fft_cpx> sum_;       // one ear's spectrum
  std::vector<float> history_;          // [input][size]: earlier input, then the current block
  std::vector<float> time_;             // one inverse transform
};

}  // namespace iamf
