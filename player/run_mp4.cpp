#include "run_mp4.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "file_ptr.h"
#include "container.h"
#include "mp4/mp4_demuxer.h"
#include "run_setup.h"

namespace iamf {
namespace {

// Where the timestamps start: minus the requested start time, or minus the
// track's priming, in the player's 90 kHz ticks. The products are 64-bit, so
// a priming above a second or a start time above 13 hours does not wrap.
int64_t start_skip(const RunSettings& settings, const SampleDescription& description, Console& console) {
  if (settings.start_time_s != 0) return int64_t{settings.start_time_s} * kPlayerPtsTimescale;
  const uint32_t priming = description.edit_media_time;
  const uint64_t ticks = uint64_t{priming} * kPlayerPtsTimescale;
  // A track without a timescale cannot say how long its priming is.
  const int64_t skip =
      description.timescale == 0 ? 0 : static_cast<int64_t>(static_cast<double>(ticks) / description.timescale + 0.5);
  console.outf("skip %d/%d pts is %lld/90000\n", static_cast<int>(priming), static_cast<int>(description.timescale),
               static_cast<long long>(skip));
  return skip;
}

}  // namespace

int run_mp4(const RunSettings& settings, Console& console) {
  LibraryDecoder decoder;
  return run_mp4(settings, console, decoder);
}

int run_mp4(const RunSettings& settings, Console& console, DecoderApi& decoder) {
  return run_mp4(settings, RunOptions{}, console, decoder).status;
}

RunResult run_mp4(const RunSettings& settings, const RunOptions& options, Console& console, DecoderApi& decoder) {
  RunContext run(settings, options, console, decoder);
  if (const int status = run.start(); status != 0) return run.result(status, RunOutcome::kConfigFailed);
  const char* path = settings.input_path->c_str();
  Console& legacy = run.legacy();
  // The demuxer's own messages belong to the original command line.
  Console& demuxer_console = legacy;

  std::unique_ptr<Mp4Demuxer> demuxer;
  const SampleDescription* description = nullptr;
  int last = 0;
  // Every ending path from here on prints the statistics and releases what
  // was opened.
  RunOutcome failure = RunOutcome::kConfigFailed;
  std::string fault;  // printed after the statistics
  auto finish = [&](int status) {
    run.print_statistics();
    if (!fault.empty()) run.fault("%s", fault.c_str());
    RunOutcome outcome = run.outcome();
    if (outcome == RunOutcome::kConfigFailed) outcome = failure;
    run.report_rejected_units();
    if (outcome == RunOutcome::kNothingDecoded) run.fault("no audio could be decoded from the stream");
    run.finish();
    if (run.outcome() == RunOutcome::kOutputFailed) outcome = RunOutcome::kOutputFailed;
    mp4_demuxer_close(std::move(demuxer));
    return run.result(status, outcome);
  };

  // Opened only to tell whether the input is there; kept until the end.
  FilePtr input(std::fopen(path, "rb"));
  if (!input) {
    const int error = errno;
    legacy.errf("%s can't opened.\n", path);
    run.plain().errf("%s: cannot open %s: %s\n", options.program.c_str(), path, std::strerror(error));
    failure = RunOutcome::kInputFailed;
    return finish(error);
  }
  uint8_t probe[kContainerProbeSize];
  const size_t probed = std::fread(probe, 1, sizeof probe, input.get());
  const bool read_error = std::ferror(input.get());
  const int read_errno = errno;
  if (!options.plain && !run.open_wav()) return finish(errno);

  if (const int opened = mp4_open_iamf(demuxer, path, &description, demuxer_console); opened < 0) {
    legacy.errf("mp4opusdemuxer can not open mp4 file(%s)\n", path);
    if (opened == kMp4EncryptedIamf) {
      fault = "encrypted IAMF track: cannot decode";
      failure = RunOutcome::kNoStream;
    } else if (read_error) {
      fault = format_text("cannot read %s: %s", path, std::strerror(read_errno ? read_errno : EIO));
      failure = RunOutcome::kInputFailed;
    } else if (detect_container(probe, probed) == Container::kIamf) {
      fault = format_text("%s looks like a raw IAMF stream, not an MP4 file: play it without -i1", path);
      failure = RunOutcome::kNoStream;
    } else if (detect_container(probe, probed) == Container::kMp4) {
      fault = format_text("%s holds no IAMF track", path);
      failure = RunOutcome::kNoStream;
    } else {
      fault = format_text("no IAMF stream found in the input (%zu bytes read)", probed);
      failure = RunOutcome::kNoStream;
    }
    return finish(-1);
  }

  decoder.set_pts(-start_skip(settings, *description, legacy), kPlayerPtsTimescale);

  std::vector<uint8_t> descriptors;
  try {
    descriptors = description->bytes;
  } catch (const std::bad_alloc&) {
    descriptors.clear();
  }
  if (descriptors.empty()) {
    legacy.err("fail to copy description obu.\n");
    fault = format_text("the IAMF track of %s holds no descriptors", path);
    failure = RunOutcome::kNoStream;
    return finish(-1);
  }
  if (settings.mix_presentation_id != -1) decoder.set_mix_presentation_id(static_cast<uint64_t>(settings.mix_presentation_id));

  // The first sample goes in behind the descriptors: its audio frames tell
  // the intake that the set is complete, and give the frame length of LPCM
  // configs that leave it at 0. Configure takes only the descriptors; the
  // sample is decoded first in the loop below.
  std::vector<uint8_t> sample;
  const bool have_first = mp4_read_frame(*demuxer, sample) >= 0;
  const size_t descriptor_size = descriptors.size();
  if (have_first) {
    try {
      descriptors.insert(descriptors.end(), sample.begin(), sample.end());
    } catch (const std::bad_alloc&) {
      descriptors.resize(descriptor_size);
    }
  }
  uint32_t consumed = 0;
  last = decoder.configure(descriptors.data(), static_cast<uint32_t>(descriptors.size()), &consumed);
  // Without a sample nothing after the descriptors tells the intake that the
  // set is complete; once every kind was seen, say so.
  if (last == IA_ERR_BUFFER_TOO_SMALL && decoder.declare_descriptors_complete() == IA_OK) {
    last = decoder.configure(nullptr, 0, &consumed);
  }
  if (last == IA_OK) {
    if (!run.configured()) return finish(run.write_failed() ? last : IA_ERR_ALLOC_FAIL);
  } else if (!run.ensure_pcm_buffer()) {
    return finish(IA_ERR_ALLOC_FAIL);
  }
  descriptors = {};
  if (last != IA_OK) {
    run.report_configure_failure(last);
    return finish(last);
  }

  int64_t input_size = -1;
  if (fseeko(input.get(), 0, SEEK_END) == 0) input_size = ftello(input.get());
  uint64_t position = 0;
  for (bool end = false, first = have_first; !end && !run.must_stop(); first = false) {
    if (!first && mp4_read_frame(*demuxer, sample) < 0) {
      end = true;
      if (decoder.state() == IA_STATE_CONFIGURED) {
        last = decoder.decode(nullptr, 0, &consumed, run.pcm());
      } else {
        last = IA_ERR_INVALID_STATE;
      }
    } else if (decoder.state() == IA_STATE_CONFIGURED) {
      // One sample is one temporal unit; what decode leaves of it is dropped.
      last = decoder.decode(sample.data(), static_cast<uint32_t>(sample.size()), &consumed, run.pcm());
    } else {
      last = IA_ERR_INVALID_STATE;
    }
    if (last > 0) run.deliver(last);
    if (last < 0 && last != IA_ERR_INVALID_STATE && !end) run.count_rejected_unit();
    position += sample.size();
    run.update_progress(position, input_size);
  }
  sample = {};
  return finish(last);
}

}  // namespace iamf
