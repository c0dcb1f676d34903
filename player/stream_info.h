// --info: what a stream holds, from the library's describe calls, printed as
// text or as one JSON object. Nothing is decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "iamf_dec/iamf_dec.h"
#include "options.h"

namespace iamf {

// Temporal units and samples counted over the whole stream, without
// decoding: audio frame OBUs of the first substream, their trims.
struct StreamLength {
  uint64_t temporal_units = 0;
  double duration_s = -1;  // -1: unknown
};

// Walks the OBU headers of a raw stream from `input` (after `head`); counts
// the frames of the first substream seen and the samples they hold after
// their trims, at `frame_samples` per frame.
class ObuCounter {
 public:
  void feed(const uint8_t* data, size_t size);
  uint64_t frames() const { return frames_; }
  uint64_t trimmed() const { return trimmed_; }

 private:
  std::vector<uint8_t> pending_;  // the bytes of an OBU header cut by a chunk end
  uint64_t skip_ = 0;             // payload bytes still to skip
  int64_t first_substream_ = -1;
  uint64_t frames_ = 0;
  uint64_t trimmed_ = 0;
};

// The info text or JSON for a configured handle. `container` is "iamf" or
// "mp4"; `length` the counted length; `layout` the output layout the
// defaults chose.
std::string stream_info_text(IaDecoder* decoder, const std::string& input, const char* container,
                             const StreamLength& length, const OutputLayoutSetting& layout);
std::string stream_info_json(IaDecoder* decoder, const std::string& input, const char* container,
                             const StreamLength& length, const OutputLayoutSetting& layout);

// Text with JSON string escapes, in quotes.
std::string json_string(const std::string& text);

// Runs --info on an input already opened (raw: `input` after `head`; MP4:
// the file at `path`). Returns the exit status.
int print_stream_info(const PlayOptions& options, const std::string& program, std::FILE* input,
                      const std::vector<uint8_t>& head, bool is_mp4, const std::string& path, Console& console);

}  // namespace iamf
