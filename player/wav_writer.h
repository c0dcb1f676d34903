// Canonical 44-byte-header RIFF/WAVE writer for integer PCM. Shared by the
// player and the tools, so it depends on nothing but the standard library.
//
// The writer reserves the header at open, callers append sample bytes with
// wav_writer_write_data(), and close rewrites the header with the final
// sizes. Sample data past what the 32-bit size fields can describe is still
// written; both size fields then hold 0xFFFFFFFF, which common readers take
// as "data to the end of the file", and close reports it so the caller can
// warn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "file_ptr.h"

namespace iamf {

inline constexpr size_t kWavHeaderSize = 44;
inline constexpr uint32_t kWavFormatPcm = 1;
// The largest data size whose RIFF size (data + 36) still fits 32 bits.
inline constexpr uint64_t kWavMaxDataSize = 0xFFFFFFFFull - 36;

struct WavWriter {
  FilePtr file;
  uint64_t data_size = 0;  // bytes of sample data written so far
  uint32_t format_tag = kWavFormatPcm;
  uint32_t sample_rate = 0;
  uint32_t bits_per_sample = 0;
  uint32_t channels = 0;
  bool write_failed = false;  // a header or data write came up short

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Finalises the header if wav_writer_close() was not called.
  ~WavWriter();
};

struct WavCloseResult {
  bool sizes_overflowed = false;  // the size fields hold 0xFFFFFFFF
  bool write_failed = false;      // some bytes did not reach the file
};

// The 44 header bytes for `data_size` bytes of sample data.
std::array<uint8_t, kWavHeaderSize> wav_header_bytes(const WavWriter& writer, uint64_t data_size);

// Creates (truncating) the file and writes a header with data size 0.
// Returns nothing when the file cannot be created.
std::unique_ptr<WavWriter> wav_writer_open(const char* path, uint32_t sample_rate, uint32_t bits_per_sample,
                                           uint32_t channels);

// Writes the header for `data_size` at the current file position.
void wav_writer_write_header(WavWriter& writer, uint64_t data_size);

// Appends sample bytes and counts them in data_size.
void wav_writer_write_data(WavWriter& writer, const void* bytes, size_t size);

// Rewrites the header at offset 0 with the final data size and closes the
// file. A null writer is ignored.
WavCloseResult wav_writer_close(std::unique_ptr<WavWriter> writer);

}  // namespace iamf
