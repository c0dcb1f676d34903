// RIFF/WAVE writer. Shared by the player and the tools, so it depends on
// nothing but the standard library.
//
// Two header styles. The canonical style is the 44-byte header for integer
// PCM the player's original command line has always written. The full style
// (wav_writer_open_full) writes WAVE_FORMAT_EXTENSIBLE with a channel mask
// for more than two channels or more than 16 bits, IEEE float, reserves room
// for a ds64 chunk so that data past 4 GiB turns the file into RF64 at close,
// and writes to a pipe with the "unknown size" values streaming writers use.
//
// The writer reserves the header at open, callers append sample bytes with
// wav_writer_write_data(), and close rewrites the header with the final
// sizes. Sample bytes gather in the writer's own buffer and go to the file
// in one write when the next piece would not fit (the file itself is
// unbuffered), so a decoded unit costs at most one write. Sample data past what the 32-bit size fields can describe is still
// written; both size fields then hold 0xFFFFFFFF, which common readers take
// as "data to the end of the file", and close reports it so the caller can
// warn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file_ptr.h"

namespace iamf {

inline constexpr size_t kWavHeaderSize = 44;
inline constexpr uint32_t kWavFormatPcm = 1;
// The largest data size whose RIFF size (data + 36) still fits 32 bits.
inline constexpr uint64_t kWavMaxDataSize = 0xFFFFFFFFull - 36;

// Sample bytes gathered before a write; a larger piece enlarges it to its
// own size.
inline constexpr size_t kWavWriteBuffer = 256 * 1024;

inline constexpr uint32_t kWavFormatIeeeFloat = 3;
inline constexpr uint32_t kWavFormatExtensible = 0xFFFE;

// What the full style needs to know about the samples.
struct WavFormat {
  uint32_t sample_rate = 48000;
  uint32_t bits_per_sample = 16;  // 16, 24 or 32
  uint32_t channels = 2;
  bool is_float = false;          // 32-bit IEEE float samples
  uint32_t channel_mask = 0;      // speaker bits of the channels; 0: none named
};

struct WavWriter {
  FilePtr file;
  uint64_t data_size = 0;  // bytes of sample data written so far, gathered ones included
  std::vector<uint8_t> pending;  // gathered sample bytes not yet written
  uint32_t format_tag = kWavFormatPcm;
  uint32_t sample_rate = 0;
  uint32_t bits_per_sample = 0;
  uint32_t channels = 0;
  bool write_failed = false;  // a header or data write came up short
  int error_number = 0;       // errno of the first failed write
  // Full style only.
  bool full_style = false;
  bool seekable = true;  // false: a pipe; the header keeps the unknown-size values
  bool is_float = false;
  uint32_t channel_mask = 0;

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Finalises the header if wav_writer_close() was not called.
  ~WavWriter();
};

struct WavCloseResult {
  bool sizes_overflowed = false;  // the size fields hold 0xFFFFFFFF
  bool write_failed = false;      // some bytes did not reach the file
  bool rf64 = false;              // full style: the file was turned into RF64
  int error_number = 0;           // errno of the first failed write
  uint64_t data_size = 0;         // sample bytes the final header counts
};

// Full style: the format is WAVE_FORMAT_EXTENSIBLE for more than two channels
// or more than 16 bits, IEEE float (inside the extensible format) for float
// samples, integer PCM otherwise.
bool wav_uses_extensible(const WavFormat& format);

// The full-style header for `data_size` bytes: RIFF, a 28-byte JUNK chunk
// (a ds64 chunk with "RF64" in front when the sizes do not fit 32 bits), the
// fmt chunk and the data chunk header. `unknown_size` writes 0xFFFFFFFF in
// both 32-bit size fields, as for a pipe.
std::vector<uint8_t> wav_full_header_bytes(const WavFormat& format, uint64_t data_size, bool unknown_size);

// Full style: creates `path` (truncating), or writes to standard output when
// `path` is "-". Returns nothing when the file cannot be created (errno tells
// why).
std::unique_ptr<WavWriter> wav_writer_open_full(const char* path, const WavFormat& format);

// The 44 header bytes for `data_size` bytes of sample data.
std::array<uint8_t, kWavHeaderSize> wav_header_bytes(const WavWriter& writer, uint64_t data_size);

// Creates (truncating) the file and writes a header with data size 0.
// Returns nothing when the file cannot be created.
std::unique_ptr<WavWriter> wav_writer_open(const char* path, uint32_t sample_rate, uint32_t bits_per_sample,
                                           uint32_t channels);

// Writes the gathered sample bytes, then the header for `data_size` at the
// current file position.
void wav_writer_write_header(WavWriter& writer, uint64_t data_size);

// Appends sample bytes and counts them in data_size. When they do not fit
// beside the gathered bytes, those are written first; a failed write sets
// write_failed and leaves only what reached the file counted.
void wav_writer_write_data(WavWriter& writer, const void* bytes, size_t size);

// Rewrites the header at offset 0 with the final data size and closes the
// file. A null writer is ignored.
WavCloseResult wav_writer_close(std::unique_ptr<WavWriter> writer);

}  // namespace iamf
