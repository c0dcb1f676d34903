#include "wav_writer.h"

#include <cstring>

namespace iamf {
namespace {

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t write_bytes(WavWriter& writer, const void* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t written = std::fwrite(bytes, 1, size, writer.file.get());
  if (written != size) writer.write_failed = true;
  return written;
}

// Rewrites the final header and closes the file; safe to call twice.
WavCloseResult finish(WavWriter& writer) {
  WavCloseResult result;
  if (!writer.file) return result;
  if (std::fseek(writer.file.get(), 0, SEEK_SET) != 0) writer.write_failed = true;
  else
    wav_writer_write_header(writer, writer.data_size);
  if (std::fclose(writer.file.release()) != 0) writer.write_failed = true;
  result.sizes_overflowed = writer.data_size > kWavMaxDataSize;
  result.write_failed = writer.write_failed;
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
  writer->sample_rate = sample_rate;
  writer->bits_per_sample = bits_per_sample;
  writer->channels = channels;
  wav_writer_write_header(*writer, 0);
  return writer;
}

void wav_writer_write_header(WavWriter& writer, uint64_t data_size) {
  if (!writer.file) return;
  const auto header = wav_header_bytes(writer, data_size);
  write_bytes(writer, header.data(), header.size());
}

void wav_writer_write_data(WavWriter& writer, const void* bytes, size_t size) {
  if (!writer.file || !bytes) return;
  // The header describes what reached the file.
  writer.data_size += write_bytes(writer, bytes, size);
}

WavCloseResult wav_writer_close(std::unique_ptr<WavWriter> writer) {
  if (!writer) return {};
  return finish(*writer);
}

}  // namespace iamf
