#include "render/hrtf_set.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <vector>

#include "render/convolver.h"

#ifndef SPHERIC_DEFAULT_HRTF
#define SPHERIC_DEFAULT_HRTF "/usr/share/libmysofa/default.sofa"
#endif

namespace iamf {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A filter sample this far below the set's peak counts as silence when the
// common leading silence is measured.
constexpr float kOnsetThreshold = 1e-3f;
// Leading samples kept before the earliest onset, so that no filter starts
// on its first sample's full value.
constexpr int kOnsetMargin = 4;

std::string mysofa_reason(int err) {
  if (err > 0 && err < MYSOFA_INVALID_FORMAT) return std::strerror(err);
  switch (err) {
    case MYSOFA_INVALID_FORMAT: return "not a SOFA file";
    case MYSOFA_UNSUPPORTED_FORMAT: return "unsupported SOFA format";
    case MYSOFA_NO_MEMORY: return "out of memory";
    case MYSOFA_READ_ERROR: return "read error";
    case MYSOFA_INVALID_ATTRIBUTES: return "invalid attributes";
    case MYSOFA_INVALID_DIMENSIONS: return "invalid dimensions";
    case MYSOFA_INVALID_DIMENSION_LIST: return "invalid dimension list";
    case MYSOFA_INVALID_COORDINATE_TYPE: return "invalid coordinate type";
    case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED: return "unsupported emitter positions";
    case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED: return "unsupported delays";
    case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED: return "more than one sampling rate";
    case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
    case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
    case MYSOFA_INVALID_RECEIVER_POSITIONS: return "unsupported receiver positions";
    case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED: return "unsupported source positions";
    default: return "cannot be read";
  }
}

// Power response of the loudness meter's K-weighting (its 48 kHz
// coefficients) at frequency f.
double k_weighting_power(double f) {
  const double w = 2.0 * kPi * f / 48000.0;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> shelf = (1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2) /
                                     (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2);
  const std::complex<double> highpass = (1.0 - 2.0 * z1 + z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2);
  return std::norm(shelf * highpass);
}

// Mean over the set's measurements of the two ears' energy, weighted as the
// loudness of pink noise: a diffuse pink field through the set then has the
// loudness a unit-energy loudspeaker feed has.
double diffuse_field_energy(const MYSOFA_HRTF& hrtf, uint32_t rate) {
  const int n = static_cast<int>(hrtf.N);
  int size = 2;
  while (size < 2 * n) size *= 2;
  KissFftrPtr fft(kiss_fftr_alloc(size, 0, nullptr, nullptr));
  if (!fft) return 0.0;
  std::vector<float> time(size, 0.0f);
  std::vector<kiss_fft_cpx> bins(size / 2 + 1);
  std::vector<double> weight(size / 2 + 1, 0.0);
  double weight_sum = 0.0;
  for (int k = 1; k <= size / 2; ++k) {
    const double f = static_cast<double>(k) * rate / size;
    if (f < 20.0 || f > 20000.0) continue;
    weight[k] = k_weighting_power(f) / f;
    weight_sum += weight[k];
  }
  if (weight_sum <= 0.0) return 0.0;
  const unsigned filters = hrtf.M * hrtf.R;
  double total = 0.0;
  for (unsigned m = 0; m < filters; ++m) {
    std::copy_n(hrtf.DataIR.values + static_cast<size_t>(m) * n, n, time.begin());
    kiss_fftr(fft.get(), time.data(), bins.data());
    double e = 0.0;
    for (int k = 1; k <= size / 2; ++k) e += weight[k] * (bins[k].r * bins[k].r + bins[k].i * bins[k].i);
    total += e / weight_sum;
  }
  // Per measurement: the sum of its receivers' energies.
  return total / hrtf.M;
}

// Leading samples that every filter of the set leaves (nearly) silent.
int common_lead(const MYSOFA_HRTF& hrtf) {
  const int n = static_cast<int>(hrtf.N);
  const size_t count = static_cast<size_t>(hrtf.M) * hrtf.R * n;
  float peak = 0.0f;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(hrtf.DataIR.values[i]));
  if (peak <= 0.0f) return 0;
  int lead = n;
  for (size_t f = 0; f < static_cast<size_t>(hrtf.M) * hrtf.R; ++f) {
    const float* h = hrtf.DataIR.values + f * n;
    int t = 0;
    while (t < lead && std::fabs(h[t]) < kOnsetThreshold * peak) ++t;
    lead = std::min(lead, t);
  }
  return std::max(lead - kOnsetMargin, 0);
}

}  // namespace

void MysofaDeleter::operator()(MYSOFA_EASY* easy) const { mysofa_close(easy); }

const char* hrtf_default_path() { return SPHERIC_DEFAULT_HRTF; }

std::unique_ptr<HrtfSet> hrtf_set_open(const std::string& path, uint32_t sample_rate, std::string* reason) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<HrtfSet> {
    if (reason) *reason = why;
    return nullptr;
  };
  if (sample_rate == 0) return fail("no sample rate");
  int taps = 0;
  int err = 0;
  std::unique_ptr<MYSOFA_EASY, MysofaDeleter> easy(
      mysofa_open_no_norm(path.c_str(), static_cast<float>(sample_rate), &taps, &err));
  if (!easy || !easy->hrtf) return fail(mysofa_reason(err == MYSOFA_OK ? MYSOFA_INVALID_FORMAT : err));
  const MYSOFA_HRTF& hrtf = *easy->hrtf;
  if (taps <= 0 || hrtf.R != 2 || hrtf.M == 0 || static_cast<int>(hrtf.N) != taps || !hrtf.DataIR.values)
    return fail("not a two-ear impulse response set");
  // Delays of the set, in samples, come in front of the filters.
  int max_delay = 0;
  if (hrtf.DataDelay.values) {
    for (unsigned i = 0; i < hrtf.DataDelay.elements; ++i) {
      const float d = hrtf.DataDelay.values[i];
      if (!(d >= 0.0f && d < 4096.0f)) return fail("invalid delays");
      max_delay = std::max(max_delay, static_cast<int>(std::lround(d)));
    }
  }
  const double energy = diffuse_field_energy(hrtf, sample_rate);
  if (!(energy > 0.0)) return fail("silent filters");

  std::unique_ptr<HrtfSet> set(new (std::nothrow) HrtfSet);
  if (!set) return fail("out of memory");
  set->path = path;
  set->sample_rate = sample_rate;
  set->source_taps = taps;
  set->lead = max_delay == 0 ? common_lead(hrtf) : 0;
  set->taps = taps + max_delay - set->lead;
  set->gain = static_cast<float>(1.0 / std::sqrt(energy));
  set->easy = std::move(easy);
  return set;
}

void hrtf_set_pair(const HrtfSet& set, float azimuth_deg, float elevation_deg, float* left, float* right) {
  std::fill_n(left, set.taps, 0.0f);
  std::fill_n(right, set.taps, 0.0f);
  std::vector<float> l(set.source_taps), r(set.source_taps);
  const double az = azimuth_deg * kPi / 180.0, el = elevation_deg * kPi / 180.0;
  float delay_left = 0.0f, delay_right = 0.0f;
  mysofa_getfilter_float(set.easy.get(), static_cast<float>(std::cos(el) * std::cos(az)),
                         static_cast<float>(std::cos(el) * std::sin(az)), static_cast<float>(std::sin(el)),
                         l.data(), r.data(), &delay_left, &delay_right);
  auto place = [&](const std::vector<float>& h, float delay, float* out) {
    const int shift = std::clamp(static_cast<int>(std::lround(delay)), 0, set.taps - set.source_taps + set.lead);
    for (int t = set.lead; t < set.source_taps; ++t) out[t - set.lead + shift] = h[t] * set.gain;
  };
  place(l, delay_left, left);
  place(r, delay_right, right);
}

}  // namespace iamf
