// An HRTF set read from a SOFA file at one sample rate: the filter pair of
// any direction, with the leading silence that every filter of the set shares
// removed and a gain that gives the set unit diffuse-field energy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct MYSOFA_EASY;

namespace iamf {

struct MysofaDeleter {
  void operator()(MYSOFA_EASY* easy) const;
};

struct HrtfSet {
  std::string path;
  uint32_t sample_rate = 0;
  int taps = 0;          // length of a delivered filter
  int lead = 0;          // leading samples dropped from every filter
  int source_taps = 0;   // filter length of the set at this rate
  float gain = 1.0f;     // diffuse-field normalisation
  std::unique_ptr<MYSOFA_EASY, MysofaDeleter> easy;
};

// The SOFA file the decoder uses when the host names none.
const char* hrtf_default_path();

// Reads the set in `path` resampled to `sample_rate`. On failure returns
// nullptr and puts the reason into `*reason` (when given).
std::unique_ptr<HrtfSet> hrtf_set_open(const std::string& path, uint32_t sample_rate, std::string* reason);

// The normalised filter pair (set.taps values each) for a source at azimuth
// `azimuth_deg` (positive to the left) and elevation `elevation_deg`
// (positive up).
void hrtf_set_pair(const HrtfSet& set, float azimuth_deg, float elevation_deg, float* left, float* right);

}  // namespace iamf
