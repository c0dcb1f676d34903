/*
 * Turns a parameter's queue of gain subblocks into a gain curve for one frame, multiplies a frame
 * by that curve, and moves the queues on. Both curve functions look up the entry and hand it to
 * evaluate(), differing only in where per-sample gains are stored. Evaluation reads the queue
 * without changing it; ia_params_advance() pops finished subblocks, so a frame's gains must be
 * evaluated before the advance for that frame. The two agree on one rule: an entry's start time is
 * where its front subblock begins.
 */
#include "render/param_gain.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "descriptor_db.h"
#include "parameter.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

// Timeline values are kept below this, so sums of a few of them and their
// float conversions stay defined whatever durations a stream claims.
constexpr int64_t kTimeLimit = int64_t{1} << 60;

int64_t clamp_time(double v) { return v >= static_cast<double>(kTimeLimit) ? kTimeLimit : static_cast<int64_t>(v); }

// Ticks at rate `from` to the count at rate `to`, rounded to nearest.
uint64_t convert_rate(uint64_t value, uint64_t from, uint64_t to) {
  // A zero source rate means the rate is unknown, so the value passes through, which also avoids
  // dividing by zero. Otherwise 1024 ticks from 48000 to 44100 give 940.8, plus 0.5 is 941.3, cut
  // to 941.
  if (from == to || from == 0) return value;
  return static_cast<uint64_t>(
      clamp_time(static_cast<double>(value) * static_cast<double>(to) / static_cast<double>(from) + 0.5));
}

// The rate of the parameter's ticks; the frame rate when the definition
// gives none.
uint64_t parameter_rate(const ParameterEntry& entry, uint64_t frame_rate) {
  return entry.definition && entry.definition->parameter_rate ? entry.definition->parameter_rate : frame_rate;
}

// The end gain is approached but not reached inside the subblock: with m = 4 from 0 to 1 the
// samples get 0, 0.25, 0.5 and 0.75. Callers pass m above 0.
float linear_gain(int64_t k, int64_t m, float start, float end) {
  return static_cast<float>(k) * (end - start) / static_cast<float>(m) + start;
}

// Quadratic Bezier over the subblock: alpha solves
// k = 2(1 - alpha) alpha c + alpha^2 m on the time axis.
float bezier_gain(int64_t k, int64_t m, int64_t c, float p0, float p1, float p2) {
  const int64_t d = m - 2 * c;
  float alpha;
  // With the control point at the middle the quadratic term vanishes and the general formula would
  // divide by zero; time is then linear in alpha. Otherwise, for m = 100, c = 20, k = 35: d = 60,
  // the root is sqrt(400 + 2100) = 50, and alpha = (50 - 20) / 60 = 0.5.
  if (d == 0) {
    alpha = static_cast<float>(k) / static_cast<float>(2 * c);
  } else {
    const double cd = static_cast<double>(c);
    alpha = static_cast<float>((std::sqrt(cd * cd + static_cast<double>(k) * static_cast<double>(d)) - cd) /
                               static_cast<double>(d));
  }
  const double a = alpha;
  const double v = a * a * (static_cast<double>(p0) + p2 - 2.0 * p1) + 2.0 * a * (static_cast<double>(p1) - p0) + p0;
  return static_cast<float>(v);
}

// The evaluation proper; `storage` yields the per-sample array on demand
// (null when it cannot be had).
template <typename Storage>
bool evaluate(const ParameterEntry& entry, uint64_t position, int32_t samples, int32_t rate, GainCurve& curve,
              Storage&& storage) {
  const int64_t n = samples;
  curve.valid_samples = 0;
  curve.constant_gain = 1.0f;
  curve.per_sample = nullptr;

  const uint64_t frame_rate = rate > 0 ? static_cast<uint64_t>(rate) : 0;
  const uint64_t r = parameter_rate(entry, frame_rate);
  const bool same_rate = frame_rate == 0 || r == frame_rate;
  const uint64_t start = same_rate ? entry.start_time : convert_rate(entry.start_time, r, frame_rate);
  // Only the frame's first sample is tested, so a frame that begins before the start time takes
  // the default gain throughout. Returning here also keeps the unsigned subtraction below from
  // wrapping.
  if (entry.using_default || position < start) {
    curve.valid_samples = samples;
    curve.constant_gain = entry.default_gain;
    return true;
  }
  // The extra 0.1 keeps a scaled duration from falling just under a whole number before
  // truncation: 960 ticks at 48000 become 320.002 at 16000, cut to 320.
  const float f = same_rate ? 1.0f : (static_cast<float>(frame_rate) + 0.1f) / static_cast<float>(r);

  // h is the next sample to produce and l the start of the current subblock, both counted from the
  // start time. h never falls below l, so h < o implies m > 0 and a non-negative offset into the
  // subblock.
  int64_t h = std::min<uint64_t>(position - start, kTimeLimit);
  int64_t l = 0;
  for (const auto& item : entry.queue) {
    const MixGainSubblock* sub = subblock_mix_gain(item.get());
    if (!sub) break;  // not a gain: the curve ends here
    const int64_t m = clamp_time(static_cast<float>(sub->subblock_duration) * f);
    const int64_t o = std::min(l + m, kTimeLimit);
    if (h < o) {
      const int64_t produced = curve.valid_samples;
      const int64_t g = n - produced;
      if (sub->animation_type != 0) {
        // Storage is requested once per curve, because a second request to the allocating version
        // would zero the gains already written.
        if (!curve.per_sample && !(curve.per_sample = storage())) return false;
        int64_t v = g;
        const int64_t k0 = h - l;
        // The frame runs past this subblock: fill up to its end and let the next one continue from
        // there.
        if (h + g > o) {
          v = o - h;
          h = o;
        }
        float* out = curve.per_sample + produced;
        if (sub->animation_type == 2) {
          const int64_t c = static_cast<int64_t>((static_cast<float>(m) + 0.1f) * sub->control_time);
          for (int64_t i = 0; i < v; ++i)
            out[i] = bezier_gain(k0 + i, m, c, sub->start_gain, sub->control_gain, sub->end_gain);
        } else {
          for (int64_t i = 0; i < v; ++i) out[i] = linear_gain(k0 + i, m, sub->start_gain, sub->end_gain);
        }
        curve.valid_samples = static_cast<int32_t>(produced + v);
      } else if (produced == 0) {
        // A step that spans the whole frame needs no array; the constant gain is enough.
        if (h + n <= o) {
          curve.valid_samples = samples;
          curve.constant_gain = sub->start_gain;
          return true;
        }
        if (!(curve.per_sample = storage())) return false;
        std::fill(curve.per_sample, curve.per_sample + (o - h), sub->start_gain);
        curve.valid_samples = static_cast<int32_t>(o - h);
        h = o;
      } else {
        // Earlier subblocks already filled part of the frame, so h equals l here and this step
        // counts from its first sample, for its full length m or until the frame is full.
        const int64_t end = std::min(produced + m, n);
        std::fill(curve.per_sample + produced, curve.per_sample + end, sub->start_gain);
        curve.valid_samples = static_cast<int32_t>(end);
        if (produced + m < n) h = o;
      }
      if (curve.valid_samples == samples) return true;
    }
    l = o;
  }
  // The queue ended before the frame did. This still counts as success; valid_samples tells the
  // caller how far the gains reach.
  return true;
}

}  // namespace

bool ia_param_gain_evaluate(const DescriptorDatabase& db, uint64_t parameter_id, uint64_t position,
                            int32_t samples, int32_t rate, std::span<float> buffer, GainCurve& curve) {
  const ParameterEntry* entry = descriptor_db_find_parameter_entry(db, parameter_id);
  if (!entry || samples < 0 || buffer.size() < static_cast<size_t>(samples)) return false;
  // The curve's per_sample points into the caller's buffer, so the buffer must outlive the use of
  // the curve.
  return evaluate(*entry, position, samples, rate, curve, [&]() { return buffer.data(); });
}

std::unique_ptr<GainCurve> ia_param_gain_for_frame(const DescriptorDatabase& db, uint64_t parameter_id,
                                                   uint64_t position, int32_t samples, int32_t rate) {
  const ParameterEntry* entry = descriptor_db_find_parameter_entry(db, parameter_id);
  if (!entry || samples < 0) return nullptr;
  std::unique_ptr<GainCurve> curve(new (std::nothrow) GainCurve);
  if (!curve) return nullptr;
  GainCurve& c = *curve;
  // Runs only if evaluation needs per-sample gains, so constant curves allocate nothing here. A
  // failed allocation becomes null, which makes evaluate() return false.
  auto storage = [&]() -> float* {
    try {
      c.owned.assign(static_cast<size_t>(samples), 0.0f);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return c.owned.data();
  };
  if (!evaluate(*entry, position, samples, rate, c, storage)) return nullptr;
  return curve;
}

int ia_frame_apply_gain(FrameBuffer& frame, const GainCurve* curve) {
  if (!curve) return IA_ERR_BAD_ARG;
  if (curve->valid_samples < frame.samples) return IA_ERR_INVALID;
  if (frame.samples <= 0 || frame.channels <= 0 || !frame.data) return 0;
  const size_t n = static_cast<size_t>(frame.samples);
  const size_t channels = static_cast<size_t>(frame.channels);
  if (curve->per_sample) {
    // Channels lie one after another, n samples each, and all take the same gains.
    for (size_t c = 0; c < channels; ++c) {
      float* ch = frame.data + c * n;
      for (size_t i = 0; i < n; ++i) ch[i] *= curve->per_sample[i];
    }
    return 0;
  }
  const float g = curve->constant_gain;
  // The negated comparison also catches NaN, which a plain g <= 0 would let through.
  if (g == 1.0f || !(g > 0.0f)) return 0;
  for (size_t i = 0; i < n * channels; ++i) frame.data[i] *= g;
  return 0;
}

int ia_params_advance(DescriptorDatabase& db, int64_t samples, int32_t rate, uint64_t frame_end) {
  const uint64_t frame_rate = rate > 0 ? static_cast<uint64_t>(rate) : 0;
  const uint64_t s = samples > 0 ? static_cast<uint64_t>(samples) : 0;
  for (const auto& item : db.parameter_entries) {
    ParameterEntry& entry = *item;
    const uint64_t r = parameter_rate(entry, frame_rate);
    if (entry.queue.empty()) {
      // Nothing was queued for these samples: the next block starts after them.
      entry.start_time = convert_rate(frame_end, frame_rate, r);
      entry.position = 0;
      continue;
    }
    // Position counts ticks at the parameter rate from the entry's start time, so the frame length
    // is converted before it is added.
    entry.position += static_cast<int64_t>(convert_rate(s, frame_rate, r));
    while (!entry.queue.empty()) {
      const uint64_t d = entry.queue.front()->subblock_duration;
      // The sign test comes first because a negative position would turn into a huge unsigned
      // value and release everything. With position 960 and durations 480 and 600, the first is
      // popped, 480 remains, and the second stays.
      if (entry.position < 0 || d > static_cast<uint64_t>(entry.position)) break;
      // Start time and position shift by the same amount, so their sum, the playback point, is
      // unchanged while the start moves to the new front subblock.
      entry.start_time += d;
      entry.queued_duration -= std::min(d, entry.queued_duration);
      entry.position -= static_cast<int64_t>(d);
      entry.queue.pop_front();
    }
  }
  return 0;
}

}  // namespace iamf
