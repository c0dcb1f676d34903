#include "wav_writer.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace iamf {
namespace {

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void fail(WavWriter& writer) {
  if (!writer.write_failed) writer.error_number = errno ? errno : EIO;
  writer.write_failed = true;
}

size_t write_bytes(WavWriter& writer, const void* bytes, size_t size) {
  if (size == 0) return 0;
  errno = 0;
  const size_t written = std::fwrite(bytes, 1, size, writer.file.get());
  if (written != size) fail(writer);
  return written;
}

// Writes the gathered sample bytes; on a short write only what reached the
// file stays counted.
void flush_pending(WavWriter& writer) {
  std::vector<uint8_t>& pending = writer.pending;
  if (pending.empty() || !writer.file) return;
  const size_t written = write_bytes(writer, pending.data(), pending.size());
  writer.data_size -= pending.size() - written;
  pending.clear();
}

// The file is written in whole gathered pieces: no stdio buffer in between
// (which would split each piece into two writes). Standard output is left
// as it is: other output may have gone through it already.
void prepare_file(WavWriter& writer, bool to_stdout) {
  if (!to_stdout) std::setvbuf(writer.file.get(), nullptr, _IONBF, 0);
  try {
    writer.pending.reserve(kWavWriteBuffer);
  } catch (const std::bad_alloc&) {
    // No room to gather: pieces are written as they come.
  }
}

WavFormat format_of(const WavWriter& writer) {
  return {writer.sample_rate, writer.bits_per_sample, writer.channels, writer.is_float, writer.channel_mask};
}

size_t header_size_of(const WavWriter& writer) {
  return writer.full_style ? wav_full_header_bytes(format_of(writer), 0, false).size() : kWavHeaderSize;
}

uint32_t block_align_of(const WavWriter& writer) {
  const uint32_t align = writer.channels * (writer.bits_per_sample / 8);
  return align ? align : 1;
}

// After a failed write, stdio may have counted bytes that never reached the
// file, and the last frame may be cut: the data size becomes what the file
// holds, in whole frames, and the file is cut to it, so the header that
// follows describes the file exactly.
void trim_to_what_reached_the_file(WavWriter& writer) {
  std::FILE* file = writer.file.get();
  std::fflush(file);
  std::clearerr(file);
  struct stat st{};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uint64_t header = header_size_of(writer);
  const uint64_t on_disk = static_cast<uint64_t>(st.st_size) > header ? static_cast<uint64_t>(st.st_size) - header : 0;
  uint64_t size = std::min(writer.data_size, on_disk);
  size -= size % block_align_of(writer);
  writer.data_size = size;
  if (ftruncate(fileno(file), static_cast<off_t>(header + size)) != 0) return;
}

// Rewrites the final header and closes the file; safe to call twice.
WavCloseResult finish(WavWriter& writer) {
  WavCloseResult result;
  if (!writer.file) return result;
  flush_pending(writer);
  std::FILE* file = writer.file.get();
  if (writer.write_failed && writer.seekable) trim_to_what_reached_the_file(writer);
  if (!writer.full_style) {
    if (std::fseek(file, 0, SEEK_SET) != 0) fail(writer);
    else
      wav_writer_write_header(writer, writer.data_size);
  } else if (writer.seekable) {
    // RIFF chunks are padded to an even size.
    if (writer.data_size % 2 != 0 && !writer.write_failed) {
      const uint8_t pad = 0;
      if (std::fseek(file, 0, SEEK_END) == 0) write_bytes(writer, &pad, 1);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
      fail(writer);
    } else {
      const std::vector<uint8_t> header = wav_full_header_bytes(format_of(writer), writer.data_size, false);
      write_bytes(writer, header.data(), header.size());
      result.rf64 = std::memcmp(header.data(), "RF64", 4) == 0;
    }
  }
  errno = 0;
  if (std::fclose(writer.file.release()) != 0) fail(writer);
  result.sizes_overflowed = !writer.full_style && writer.data_size > kWavMaxDataSize;
  result.write_failed = writer.write_failed;
  result.error_number = writer.error_number;
  result.data_size = writer.data_size;
  return result;
}

}  // namespace

WavWriter::~WavWriter() { finish(*this); }

std::array<uint8_t, kWavHeaderSize> wav_header_bytes(const WavWriter& writer, uint64_t data_size) {
  const bool fits = data_size <= kWavMaxDataSize;
  const uint32_t riff_size = fits ? static_cast<uint32_t>(data_size + 36) : 0xFFFFFFFFu;
  const uint32_t data_field = fits ? static_cast<uint32_t>(data_size) : 0xFFFFFFFFu;
  const uint32_t bytes_per_sample = writer.bits_per_sample / 8;

  std::array<uint8_t, kWavHeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], riff_size);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], writer.format_tag);
  put_u16(&h[22], writer.channels);
  put_u32(&h[24], writer.sample_rate);
  put_u32(&h[28], writer.sample_rate * writer.channels * bytes_per_sample);
  put_u16(&h[32], writer.channels * bytes_per_sample);
  put_u16(&h[34], writer.bits_per_sample);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data_field);
  return h;
}

std::unique_ptr<WavWriter> wav_writer_open(const char* path, uint32_t sample_rate, uint32_t bits_per_sample,
                                           uint32_t channels) {
  if (!path) return nullptr;
  FilePtr file(std::fopen(path, "wb"));
  if (!file) return nullptr;
  auto writer = std::make_unique<WavWriter>();
  writer->file = std::move(file);
  prepare_file(*writer, false);
  writer->sample_rate = sample_rate;
  writer->bits_per_sample = bits_per_sample;
  writer->channels = channels;
  wav_writer_write_header(*writer, 0);
  return writer;
}

void wav_writer_write_header(WavWriter& writer, uint64_t data_size) {
  if (!writer.file) return;
  flush_pending(writer);
  const auto header = wav_header_bytes(writer, data_size);
  write_bytes(writer, header.data(), header.size());
}

void wav_writer_write_data(WavWriter& writer, const void* bytes, size_t size) {
  if (!writer.file || !bytes || size == 0) return;
  std::vector<uint8_t>& pending = writer.pending;
  if (size > pending.capacity() - pending.size()) {
    flush_pending(writer);
    // A piece larger than the buffer gets a buffer of its size: each such
    // piece still costs one write.
    if (size > pending.capacity()) {
      try {
        pending.reserve(size);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (size <= pending.capacity() - pending.size()) {
    pending.insert(pending.end(), p, p + size);
    writer.data_size += size;
  } else {
    // The header describes what reached the file.
    writer.data_size += write_bytes(writer, bytes, size);
  }
}

bool wav_uses_extensible(const WavFormat& format) {
  return format.channels > 2 || format.bits_per_sample > 16 || format.is_float;
}

std::vector<uint8_t> wav_full_header_bytes(const WavFormat& format, uint64_t data_size, bool unknown_size) {
  const bool extensible = wav_uses_extensible(format);
  const uint32_t fmt_size = extensible ? 40 : 16;
  const size_t header_size = 12 + 8 + 28 + 8 + fmt_size + 8;
  const uint64_t riff_size = header_size - 8 + data_size + (data_size % 2);
  const bool rf64 = !unknown_size && riff_size > 0xFFFFFFFFull;
  const uint32_t bytes_per_sample = format.bits_per_sample / 8;
  const uint32_t block_align = format.channels * bytes_per_sample;

  std::vector<uint8_t> h(header_size, 0);
  uint8_t* p = h.data();
  std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
  put_u32(p + 4, rf64 || unknown_size ? 0xFFFFFFFFu : static_cast<uint32_t>(riff_size));
  std::memcpy(p + 8, "WAVE", 4);
  p += 12;
  // Room for a ds64 chunk, filled when the sizes outgrow 32 bits.
  std::memcpy(p, rf64 ? "ds64" : "JUNK", 4);
  put_u32(p + 4, 28);
  if (rf64) {
    put_u64(p + 8, riff_size);
    put_u64(p + 16, data_size);
    put_u64(p + 24, block_align ? data_size / block_align : 0);
    put_u32(p + 32, 0);
  }
  p += 36;
  std::memcpy(p, "fmt ", 4);
  put_u32(p + 4, fmt_size);
  put_u16(p + 8, extensible ? kWavFormatExtensible : kWavFormatPcm);
  put_u16(p + 10, format.channels);
  put_u32(p + 12, format.sample_rate);
  put_u32(p + 16, format.sample_rate * block_align);
  put_u16(p + 20, block_align);
  put_u16(p + 22, format.bits_per_sample);
  if (extensible) {
    put_u16(p + 24, 22);
    put_u16(p + 26, format.bits_per_sample);  // valid bits
    put_u32(p + 28, format.channel_mask);
    // The sub-format GUID: the format tag in the first two bytes, then the
    // fixed tail 0000-0010-8000-00AA00389B71.
    static constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put_u16(p + 32, format.is_float ? kWavFormatIeeeFloat : kWavFormatPcm);
    std::memcpy(p + 34, kGuidTail, sizeof kGuidTail);
  }
  p += 8 + fmt_size;
  std::memcpy(p, "data", 4);
  put_u32(p + 4, rf64 || unknown_size ? 0xFFFFFFFFu : static_cast<uint32_t>(data_size));
  return h;
}

std::unique_ptr<WavWriter> wav_writer_open_full(const char* path, const WavFormat& format) {
  if (!path) return nullptr;
  const bool to_stdout = std::strcmp(path, "-") == 0;
  FilePtr file(to_stdout ? stdout : std::fopen(path, "wb"));
  if (!file) return nullptr;
  auto writer = std::make_unique<WavWriter>();
  writer->file = std::move(file);
  prepare_file(*writer, to_stdout);
  writer->full_style = true;
  writer->sample_rate = format.sample_rate;
  writer->bits_per_sample = format.bits_per_sample;
  writer->channels = format.channels;
  writer->is_float = format.is_float;
  writer->channel_mask = format.channel_mask;
  writer->format_tag = wav_uses_extensible(format) ? kWavFormatExtensible : kWavFormatPcm;
  struct stat st{};
  writer->seekable = fstat(fileno(writer->file.get()), &st) == 0 && S_ISREG(st.st_mode);
  const std::vector<uint8_t> header = wav_full_header_bytes(format, 0, !writer->seekable);
  write_bytes(*writer, header.data(), header.size());
  return writer;
}

WavCloseResult wav_writer_close(std::unique_ptr<WavWriter> writer) {
  if (!writer) return {};
  return finish(*writer);
}

}  // namespace iamf
