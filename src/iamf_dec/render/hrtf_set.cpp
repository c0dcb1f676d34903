#include "render/hrtf_set.h"

#include <mysofa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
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
// on its first sample's full value and resampling keeps its lead-in.
constexpr int kOnsetMargin = 8;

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

// Mean over the set's measurements of the two ears' energy (at the file's
// rate), weighted as the loudness of pink noise: a diffuse pink field through the set then has the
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

// Bessel function I0, for the Kaiser window.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

constexpr double kWindowBeta = 9.0;
constexpr int kWindowSteps = 4096;

// Kaiser window over [0, 1] of its half width, kWindowSteps + 1 points.
std::vector<float> kaiser_table() {
  std::vector<float> w(kWindowSteps + 1);
  const double norm = bessel_i0(kWindowBeta);
  for (int i = 0; i <= kWindowSteps; ++i) {
    const double r = static_cast<double>(i) / kWindowSteps;
    w[i] = static_cast<float>(bessel_i0(kWindowBeta * std::sqrt(1.0 - r * r)) / norm);
  }
  return w;
}

// Filter h (n samples at rate `from`) at rate `to`: band-limited
// interpolation by a Kaiser-windowed sinc, cut off just below the lower
// Nyquist frequency, scaled so that the response keeps its level. out_n
// samples.
void resample_filter(const std::vector<float>& window, const float* h, int n, double from, double to, float* out,
                     int out_n) {
  if (from == to || window.empty()) {
    std::fill_n(out, out_n, 0.0f);
    std::copy_n(h, std::min(n, out_n), out);
    return;
  }
  const double cutoff = std::min(1.0, to / from) * 0.97;  // of the input's Nyquist frequency
  const double half_width = 24.0 / cutoff;                // input samples
  const double step = from / to;
  for (int j = 0; j < out_n; ++j) {
    const double t = j * step;
    const int k0 = std::max(0, static_cast<int>(std::ceil(t - half_width)));
    const int k1 = std::min(n - 1, static_cast<int>(std::floor(t + half_width)));
    double acc = 0.0;
    for (int k = k0; k <= k1; ++k) {
      const double x = t - k;
      const double pos = std::fabs(x) / half_width * kWindowSteps;
      const int i = std::min(static_cast<int>(pos), kWindowSteps - 1);
      const double frac = pos - i;
      const double w = window[i] + (window[i + 1] - window[i]) * frac;
      const double a = kPi * cutoff * x;
      const double sinc = std::fabs(a) < 1e-9 ? 1.0 : std::sin(a) / a;
      acc += h[k] * cutoff * sinc * w;
    }
    out[j] = static_cast<float>(acc * step);
  }
}

}  // namespace

void MysofaDeleter::operator()(MYSOFA_HRTF* hrtf) const { mysofa_free(hrtf); }
void MysofaDeleter::operator()(MYSOFA_LOOKUP* lookup) const { mysofa_lookup_free(lookup); }
void MysofaDeleter::operator()(MYSOFA_NEIGHBORHOOD* neighborhood) const { mysofa_neighborhood_free(neighborhood); }

const char* hrtf_default_path() { return SPHERIC_DEFAULT_HRTF; }

namespace {

// What tells one file from another at the same path: a rewritten or replaced
// file differs in one of these.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};

  bool operator==(const FileIdentity& o) const {
    return path == o.path && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool identify(const std::string& path, FileIdentity* id) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id->path = path;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = st.st_size;
  id->modified = st.st_mtim;
  id->changed = st.st_ctim;
  return true;
}

// The measurements last read, kept for the next handle that asks for the
// same file.
struct MeasurementsCache {
  std::mutex lock;
  FileIdentity file;
  std::shared_ptr<const SofaMeasurements> measurements;
};

MeasurementsCache& measurements_cache() {
  static MeasurementsCache cache;
  return cache;
}

std::shared_ptr<const SofaMeasurements> read_measurements(const std::string& path, std::string* reason) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<const SofaMeasurements> {
    *reason = why;
    return nullptr;
  };
  int err = 0;
  std::unique_ptr<MYSOFA_HRTF, MysofaDeleter> hrtf(mysofa_load(path.c_str(), &err));
  if (!hrtf) return fail(mysofa_reason(err == MYSOFA_OK ? MYSOFA_INVALID_FORMAT : err));
  if (const int check = mysofa_check(hrtf.get()); check != MYSOFA_OK) return fail(mysofa_reason(check));
  const MYSOFA_HRTF& h = *hrtf;
  if (h.R != 2 || h.M == 0 || h.N == 0 || h.N > 65536 || !h.DataIR.values ||
      h.DataIR.elements < static_cast<size_t>(h.M) * h.R * h.N)
    return fail("not a two-ear impulse response set");
  if (!h.DataSamplingRate.values || h.DataSamplingRate.elements < 1 ||
      !(h.DataSamplingRate.values[0] >= 1000.0f && h.DataSamplingRate.values[0] <= 768000.0f))
    return fail("invalid sampling rate");
  const double file_rate = h.DataSamplingRate.values[0];
  // Delays of the set, in samples, come in front of the filters.
  double max_delay = 0.0;
  if (h.DataDelay.values) {
    for (unsigned i = 0; i < h.DataDelay.elements; ++i) {
      const float d = h.DataDelay.values[i];
      if (!(d >= 0.0f && d < 4096.0f)) return fail("invalid delays");
      max_delay = std::max(max_delay, static_cast<double>(d));
    }
  }
  const double energy = diffuse_field_energy(h, static_cast<uint32_t>(std::lround(file_rate)));
  if (!(energy > 0.0)) return fail("silent filters");
  mysofa_tocartesian(hrtf.get());
  std::unique_ptr<MYSOFA_LOOKUP, MysofaDeleter> lookup(mysofa_lookup_init(hrtf.get()));
  if (!lookup) return fail("invalid source positions");
  std::unique_ptr<MYSOFA_NEIGHBORHOOD, MysofaDeleter> neighborhood(
      mysofa_neighborhood_init(hrtf.get(), lookup.get()));
  if (!neighborhood) return fail("invalid source positions");

  auto m = std::make_shared<SofaMeasurements>();
  m->file_rate = file_rate;
  m->file_taps = static_cast<int>(h.N);
  m->lead = max_delay == 0.0 ? common_lead(h) : 0;
  m->max_delay = max_delay;
  m->gain = static_cast<float>(1.0 / std::sqrt(energy));
  m->radius = 0.5f * (lookup->radius_min + lookup->radius_max);
  if (!(m->radius > 0.0f)) m->radius = 1.0f;
  m->hrtf = std::move(hrtf);
  m->lookup = std::move(lookup);
  m->neighborhood = std::move(neighborhood);
  return m;
}

// The measurements of the file at `path`: those last read when it is still
// the same file, else read now (and kept in their place).
std::shared_ptr<const SofaMeasurements> measurements_of(const std::string& path, std::string* reason) {
  FileIdentity id;
  const bool identified = identify(path, &id);
  MeasurementsCache& cache = measurements_cache();
  if (identified) {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.measurements && cache.file == id) return cache.measurements;
  }
  std::shared_ptr<const SofaMeasurements> m = read_measurements(path, reason);
  if (m && identified) {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.file = id;
    cache.measurements = m;
  }
  return m;
}

}  // namespace

std::unique_ptr<HrtfSet> hrtf_set_open(const std::string& path, uint32_t sample_rate, std::string* reason) {
  std::string why;
  auto fail = [&](const std::string& text) -> std::unique_ptr<HrtfSet> {
    if (reason) *reason = text;
    return nullptr;
  };
  if (sample_rate == 0) return fail("no sample rate");
  std::shared_ptr<const SofaMeasurements> m = measurements_of(path, &why);
  if (!m) return fail(why);
  const double ratio = sample_rate / m->file_rate;
  std::unique_ptr<HrtfSet> set(new (std::nothrow) HrtfSet);
  if (!set) return fail("out of memory");
  set->path = path;
  set->sample_rate = sample_rate;
  set->taps = static_cast<int>(std::ceil((m->file_taps - m->lead) * ratio)) +
              static_cast<int>(std::lround(m->max_delay * ratio));
  if (static_cast<double>(sample_rate) != m->file_rate) set->window = kaiser_table();
  set->measurements = std::move(m);
  return set;
}

void hrtf_set_pair(const HrtfSet& set, float azimuth_deg, float elevation_deg, float* left, float* right) {
  std::fill_n(left, set.taps, 0.0f);
  std::fill_n(right, set.taps, 0.0f);
  const SofaMeasurements& m = *set.measurements;
  const int n = m.file_taps;
  const double az = azimuth_deg * kPi / 180.0, el = elevation_deg * kPi / 180.0;
  const float position[3] = {static_cast<float>(std::cos(el) * std::cos(az) * m.radius),
                             static_cast<float>(std::cos(el) * std::sin(az) * m.radius),
                             static_cast<float>(std::sin(el) * m.radius)};
  std::vector<float> fir(2 * static_cast<size_t>(n));
  float delays[2] = {0.0f, 0.0f};
  const float* pair = nullptr;
  {
    // Handles on other threads may share the measurements.
    std::lock_guard<std::mutex> hold(m.query);
    float query[3] = {position[0], position[1], position[2]};
    const int nearest = mysofa_lookup(m.lookup.get(), query);
    if (nearest < 0) return;
    int* neighbours = mysofa_neighborhood(m.neighborhood.get(), nearest);
    float coordinate[3] = {position[0], position[1], position[2]};
    pair = mysofa_interpolate(m.hrtf.get(), coordinate, nearest, neighbours, fir.data(), delays);
  }
  if (!pair) return;
  const double ratio = set.sample_rate / m.file_rate;
  const int body = static_cast<int>(std::ceil((n - m.lead) * ratio));
  std::vector<float> resampled(body);
  float* ears[2] = {left, right};
  for (int ear = 0; ear < 2; ++ear) {
    resample_filter(set.window, pair + static_cast<size_t>(ear) * n + m.lead, n - m.lead, m.file_rate, set.sample_rate,
                    resampled.data(), body);
    const int shift = std::clamp(static_cast<int>(std::lround(delays[ear] * ratio)), 0, set.taps - body);
    for (int t = 0; t < body; ++t) ears[ear][t + shift] = resampled[t] * m.gain;
  }
}

}  // namespace iamf
