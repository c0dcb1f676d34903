#include "run_bitstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_ptr.h"
#include "run_setup.h"

namespace iamf {
namespace {

enum class Phase { kFirstConfigure, kDecoding, kReconfigure };

// Size of a seekable file, or -1 when it cannot be told (a pipe, say).
int64_t file_size_of(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(file);
  if (fseeko(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

// The end-of-input call: flushes what the pipeline still holds when the
// handle is configured; otherwise nothing is decoded.
int flush(DecoderApi& decoder, RunContext& run) {
  if (decoder.state() != IA_STATE_CONFIGURED) return IA_ERR_INVALID_STATE;
  uint32_t consumed = 0;
  const int result = decoder.decode(nullptr, 0, &consumed, run.pcm());
  if (result > 0) run.deliver(result);
  return result;
}

}  // namespace

int run_bitstream(const RunSettings& settings, Console& console) {
  LibraryDecoder decoder;
  return run_bitstream(settings, console, decoder);
}

int run_bitstream(const RunSettings& settings, Console& console, DecoderApi& decoder) {
  RunContext run(settings, console, decoder);
  if (const int status = run.start(); status != 0) return status;

  FilePtr input(std::fopen(settings.input_path->c_str(), "rb"));
  if (!input) {
    console.errf("%s can't opened.\n", settings.input_path->c_str());
    return -1;
  }
  const int64_t file_size = file_size_of(input.get());
  if (!run.open_wav()) return -1;

  std::vector<uint8_t> buffer(kBitstreamBufferSize);
  size_t fill = 0;  // bytes held from the buffer start
  bool end_of_input = false;
  Phase phase = Phase::kFirstConfigure;
  uint64_t total_read = 0;
  int last = 0;  // the last configure or decode result

  for (;;) {
    const Phase phase_at_start = phase;
    const int64_t frames_at_start = run.frames();

    size_t got = 0;
    if (!end_of_input && fill < buffer.size()) {
      got = std::fread(buffer.data() + fill, 1, buffer.size() - fill, input.get());
      if (got == 0) end_of_input = true;
      total_read += got;
    }
    const size_t avail = fill + got;
    size_t pos = 0;  // first byte the decoder has not taken in this pass

    if (phase != Phase::kDecoding) {
      // Held bytes are still configured at the end of input: a new sequence
      // in the last chunk must play too.
      if (end_of_input && avail == 0) break;
      if (phase == Phase::kFirstConfigure) decoder.set_pts(0, kPlayerPtsTimescale);
      if (settings.mix_presentation_id != -1)
        decoder.set_mix_presentation_id(static_cast<uint64_t>(settings.mix_presentation_id));
      uint32_t consumed = 0;
      last = decoder.configure(buffer.data(), static_cast<uint32_t>(avail), &consumed);
      pos = std::min<size_t>(consumed, avail);
      if (last == IA_OK) {
        phase = Phase::kDecoding;
        if (!run.ensure_pcm_buffer()) {
          last = IA_ERR_ALLOC_FAIL;
          break;
        }
      } else if (last == IA_ERR_BUFFER_TOO_SMALL) {
        if (end_of_input) break;  // the input ended inside the descriptors
        if (pos == 0) {
          console.errf("errno: %d, buffer is too small.\n", last);
          break;
        }
      } else {
        console.errf("errno: %d, fail to configure decoder.\n", last);
        break;
      }
    }

    if (phase == Phase::kDecoding) {
      bool finished = false;
      for (;;) {
        if (end_of_input && pos == avail) {
          last = flush(decoder, run);
          finished = true;
          break;
        }
        if (decoder.state() != IA_STATE_CONFIGURED) {
          console.out("state change to invalid, need reconfigure.\n");
          phase = Phase::kReconfigure;
          break;
        }
        uint32_t consumed = 0;
        last = decoder.decode(buffer.data() + pos, static_cast<uint32_t>(avail - pos), &consumed, run.pcm());
        if (last > 0) run.deliver(last);
        consumed = static_cast<uint32_t>(std::min<size_t>(consumed, avail - pos));
        pos += consumed;
        if (last == IA_ERR_INVALID_STATE) {
          console.out("state change to invalid, need reconfigure.\n");
          phase = Phase::kReconfigure;
          break;
        }
        // Nothing more will arrive to complete what the decoder left.
        if (end_of_input && consumed == 0) {
          last = flush(decoder, run);
          finished = true;
          break;
        }
        if (last < 0 || pos == avail || consumed == 0) break;
      }
      if (finished) break;
    }

    // A pass that read nothing, took nothing and changed nothing would repeat
    // itself forever: the held bytes cannot be used.
    const bool progressed = got > 0 || pos > 0 || phase != phase_at_start || run.frames() != frames_at_start;
    if (!progressed) {
      if (!end_of_input) {
        last = IA_ERR_BUFFER_TOO_SMALL;
        console.errf("errno: %d, buffer is too small.\n", last);
      }
      break;
    }
    // Keep what the decoder has not taken and read more behind it.
    std::memmove(buffer.data(), buffer.data() + pos, avail - pos);
    fill = avail - pos;
  }

  run.print_statistics();
  if (file_size >= 0 && total_read != static_cast<uint64_t>(file_size))
    console.errf("file is read %llu (vs %llu), not completely. return value %d\n",
                 static_cast<unsigned long long>(total_read), static_cast<unsigned long long>(file_size), last);
  return last;
}

}  // namespace iamf
