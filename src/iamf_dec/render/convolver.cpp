/*
 * Splits each filter into partitions and runs them as block-wise spectral products, so a long
 * filter costs a few multiply-adds per bin. setup() must succeed first; it sizes the buffers and
 * stores the filter spectra. process() writes input into history_, transforms it into ring slot
 * head_ of spectra_, and adds the first partition's product to tail_, which already holds the
 * older blocks' share. When a block fills up, finish_block() shifts history_, advances the ring
 * and prepares tail_ for the next block.
 */
#include "render/convolver.h"

#include <algorithm>
#include <new>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

constexpr int kMaxBlock = 1 << 16;
constexpr int kMaxInputs = 64;

// acc += a * b over n bins.
void multiply_add(kiss_fft_cpx* acc, const kiss_fft_cpx* a, const kiss_fft_cpx* b, int n) {
  for (int k = 0; k < n; ++k) {
    acc[k].r += a[k].r * b[k].r - a[k].i * b[k].i;
    acc[k].i += a[k].r * b[k].i + a[k].i * b[k].r;
  }
}

}  // namespace

void KissFftrDeleter::operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }

int EarConvolver::setup(int inputs, int taps, const float* filters, int block) {
  if (inputs < 1 || inputs > kMaxInputs || taps < 1 || !filters || block < 1 || block > kMaxBlock)
    return IA_ERR_BAD_ARG;
  // Starting at 2 keeps the length even, which kiss_fftr requires. A block of 960 gives 2048.
  int size = 2;
  while (size < 2 * block) size *= 2;
  const int bins = size / 2 + 1;
  // Partitions follow each other a block apart; a filter that fits beside
  // the block in one transform needs no second one.
  const int part = taps <= size - block + 1 ? taps : block;
  // Rounds up. With block 960 and size 2048, up to 1089 taps stay in one partition; 2000 taps are
  // cut into 960, 960 and 80, so three.
  const int partitions = (taps + part - 1) / part;
  try {
    forward_.reset(kiss_fftr_alloc(size, 0, nullptr, nullptr));
    inverse_.reset(kiss_fftr_alloc(size, 1, nullptr, nullptr));
    if (!forward_ || !inverse_) return IA_ERR_ALLOC_FAIL;
    filters_.assign(static_cast<size_t>(inputs) * 2 * partitions * bins, kiss_fft_cpx{0, 0});
    spectra_.assign(static_cast<size_t>(partitions) * inputs * bins, kiss_fft_cpx{0, 0});
    tail_.assign(2 * static_cast<size_t>(bins), kiss_fft_cpx{0, 0});
    sum_.assign(bins, kiss_fft_cpx{0, 0});
    history_.assign(static_cast<size_t>(inputs) * size, 0.0f);
    time_.assign(size, 0.0f);
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  // Stored after the allocations, so a failed first setup leaves inputs_ at 0 and process()
  // returns at once.
  inputs_ = inputs;
  block_ = block;
  size_ = size;
  partitions_ = partitions;
  bins_ = bins;
  // The inverse transform is unscaled: the filters carry its 1 / size.
  const float scale = 1.0f / static_cast<float>(size);
  for (int i = 0; i < inputs; ++i) {
    for (int ear = 0; ear < 2; ++ear) {
      const float* h = filters + static_cast<size_t>(2 * i + ear) * taps;
      for (int p = 0; p < partitions; ++p) {
        // Clears what the previous partition left, since the last one may be shorter and the rest
        // of the transform must be zero padding.
        std::fill(time_.begin(), time_.end(), 0.0f);
        const int start = p * part;
        const int count = std::min(part, taps - start);
        for (int t = 0; t < count; ++t) time_[t] = h[start + t] * scale;
        kiss_fftr(forward_.get(), time_.data(),
                  &filters_[((static_cast<size_t>(i) * 2 + ear) * partitions + p) * bins]);
      }
    }
  }
  // Also puts head_ back to 0; a slot kept from a setup with more partitions could lie outside the
  // new ring.
  reset();
  return IA_OK;
}

void EarConvolver::reset() {
  std::fill(spectra_.begin(), spectra_.end(), kiss_fft_cpx{0, 0});
  std::fill(tail_.begin(), tail_.end(), kiss_fft_cpx{0, 0});
  std::fill(history_.begin(), history_.end(), 0.0f);
  fill_ = 0;
  head_ = 0;
}

void EarConvolver::process(const float* const* in, float* left, float* right, uint32_t n) {
  if (inputs_ == 0) return;
  const size_t size = static_cast<size_t>(size_);
  const size_t start = size - static_cast<size_t>(block_);  // of the current block
  uint32_t done = 0;
  while (done < n) {
    // At most what the current block still lacks. With block 960, a first call of 1200 samples
    // runs as 960 and 240, and the next call continues at fill_ 240.
    const int m = static_cast<int>(std::min<uint32_t>(n - done, static_cast<uint32_t>(block_ - fill_)));
    for (int i = 0; i < inputs_; ++i) {
      float* h = &history_[i * size];
      std::copy_n(in[i] + done, m, h + start + fill_);
      // The whole window is transformed again on each pass, overwriting the same slot until the
      // block is full.
      kiss_fftr(forward_.get(), h, &spectra_[(static_cast<size_t>(head_) * inputs_ + i) * bins_]);
    }
    float* outs[2] = {left + done, right + done};
    for (int ear = 0; ear < 2; ++ear) {
      // Works on a copy, because later passes within the same block need tail_ unchanged.
      std::copy_n(&tail_[static_cast<size_t>(ear) * bins_], bins_, sum_.data());
      for (int i = 0; i < inputs_; ++i) {
        multiply_add(sum_.data(), &spectra_[(static_cast<size_t>(head_) * inputs_ + i) * bins_],
                     &filters_[(static_cast<size_t>(i) * 2 + ear) * partitions_ * bins_], bins_);
      }
      kiss_fftri(inverse_.get(), sum_.data(), time_.data());
      // The current block's place holds the linear part of the circular
      // convolution.
      std::copy_n(time_.data() + start + fill_, m, outs[ear]);
    }
    fill_ += m;
    done += static_cast<uint32_t>(m);
    if (fill_ == block_) finish_block();
  }
}

// The current block's spectra are complete: the block becomes the previous
// one, and the share of the blocks before the next one is summed now, once.
void EarConvolver::finish_block() {
  const size_t size = static_cast<size_t>(size_);
  const size_t start = size - static_cast<size_t>(block_);
  for (int i = 0; i < inputs_; ++i) {
    float* h = &history_[i * size];
    // Source and destination may overlap; a forward copy is right because the destination starts
    // first.
    std::copy(h + block_, h + size, h);
    // The next block may be transformed while partly filled, so its place must hold zeros rather
    // than old samples.
    std::fill_n(h + start, block_, 0.0f);
  }
  fill_ = 0;
  head_ = (head_ + 1) % partitions_;
  std::fill(tail_.begin(), tail_.end(), kiss_fft_cpx{0, 0});
  for (int ear = 0; ear < 2; ++ear) {
    kiss_fft_cpx* acc = &tail_[static_cast<size_t>(ear) * bins_];
    for (int p = 1; p < partitions_; ++p) {
      // Partition p meets the block p steps back. With three partitions and head_ 0, p = 1 reads
      // slot 2 and p = 2 reads slot 1. Slot head_ is skipped, as the next pass overwrites it.
      const int slot = (head_ - p + partitions_) % partitions_;
      for (int i = 0; i < inputs_; ++i) {
        multiply_add(acc, &spectra_[(static_cast<size_t>(slot) * inputs_ + i) * bins_],
                     &filters_[((static_cast<size_t>(i) * 2 + ear) * partitions_ + p) * bins_], bins_);
      }
    }
  }
}

}  // namespace iamf
