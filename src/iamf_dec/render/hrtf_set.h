// An HRTF set read from a SOFA file at one sample rate: the filter pair of
// any direction, with the leading silence that every filter of the set shares
// removed and a gain that gives the set unit diffuse-field energy.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MYSOFA_HRTF;
struct MYSOFA_LOOKUP;
struct MYSOFA_NEIGHBORHOOD;

namespace iamf {

struct MysofaDeleter {
  void operator()(MYSOFA_HRTF* hrtf) const;
  void operator()(MYSOFA_LOOKUP* lookup) const;
  void operator()(MYSOFA_NEIGHBORHOOD* neighborhood) const;
};

// The measurements of one SOFA file with what is derived from them alone.
// Reading a file costs hundreds of millions of instructions, so one file's
// measurements are shared by every set read from it while the file stays
// the same; the lookups into them are serialised by `query`.
struct SofaMeasurements {
  double file_rate = 0.0;  // of the measurements
  int file_taps = 0;       // length of a measurement
  int lead = 0;            // leading samples (at the file's rate) dropped from every filter
  double max_delay = 0.0;  // largest delay of the set, in samples at the file's rate
  float gain = 1.0f;       // diffuse-field normalisation
  float radius = 1.0f;     // of the measurement positions
  std::unique_ptr<MYSOFA_HRTF, MysofaDeleter> hrtf;
  std::unique_ptr<MYSOFA_LOOKUP, MysofaDeleter> lookup;
  std::unique_ptr<MYSOFA_NEIGHBORHOOD, MysofaDeleter> neighborhood;
  mutable std::mutex query;
};

// The measurements stay at the file's rate; only the filters handed out are
// resampled, which is much cheaper than resampling the whole set.
struct HrtfSet {
  std::string path;
  uint32_t sample_rate = 0;  // of the filters handed out
  int taps = 0;              // length of a filter handed out
  std::vector<float> window; // resampling window over its half width, when resampling
  std::shared_ptr<const SofaMeasurements> measurements;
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
