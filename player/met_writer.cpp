/*
 * Serialises one frame's output metadata into a binary record and writes it to a file. The body
 * size is computed first, because it fixes the buffer length and two size fields; the values then
 * go in order into the zeroed buffer. Both passes walk the same optional fields, so a change to
 * one needs its match in the other.
 */
#include "met_writer.h"

#include <new>

namespace iamf {
namespace {

constexpr uint32_t kMetRecordType = 0x7F000005;

class RecordFiller {
 public:
  explicit RecordFiller(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void u8(uint32_t v) { put(v, 1); }
  void u16(uint32_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }

 private:
  // Stores the low byte first: u16(0x1234) gives 34, then 12.
  void put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      // The body size bounds every write; the check keeps a miscount harmless.
      if (pos_ < bytes_.size()) bytes_[pos_] = static_cast<uint8_t>(v >> (8 * i));
      ++pos_;
    }
  }
  std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

// A negative count becomes zero, so it cannot turn into a huge unsigned loop bound.
uint32_t loudness_count(const IaOutputMetadata& md) {
  return md.loudness_layout_count > 0 ? static_cast<uint32_t>(md.loudness_layout_count) : 0;
}

}  // namespace

uint64_t met_body_size(const IaOutputMetadata& md) {
  // Six 32-bit fields open the body, the loudness count being the last.
  uint64_t size = 24;
  const uint32_t count = loudness_count(md);
  for (uint32_t i = 0; i < count; ++i) {
    const IaLoudnessInfo info = md.loudness_info ? md.loudness_info[i] : IaLoudnessInfo{};
    size += 1 + 5;
    if (info.info_type & 1) size += 2;
    if (info.info_type & 2) size += 1 + 4ull * info.num_anchored_loudness;
  }
  size += 4 + 12ull * md.extension_count;
  return size;
}

std::vector<uint8_t> met_record_bytes(int64_t timestamp, const IaOutputMetadata& md) {
  const uint64_t body_size = met_body_size(md);
  // Adds the 28 bytes in front of the body and rounds up to a multiple of four: a 28-byte body
  // gives 56, a 39-byte body 68.
  const uint64_t record_length = (body_size + 31) & ~uint64_t{3};
  // This also keeps the length within the int that met_write_record returns.
  if (record_length > 0x7FFFFFFF) return {};

  std::vector<uint8_t> bytes(record_length, 0);
  RecordFiller w(bytes);
  w.u64(static_cast<uint64_t>(timestamp));
  // Counts from this field to the end of the body, leaving out the timestamp and the padding.
  w.u32(static_cast<uint32_t>(body_size + 20));
  w.u32(1);
  w.u32(0);
  w.u32(kMetRecordType);
  w.u32(static_cast<uint32_t>(body_size));
  w.u32(static_cast<uint32_t>(md.sound_system));
  w.u32(md.frame_samples);
  w.u32(md.bit_depth);
  w.u32(md.sample_rate);
  w.u32(static_cast<uint32_t>(md.content_kind));
  const uint32_t count = loudness_count(md);
  w.u32(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A null array yields zeroed entries, so the number written still matches the count.
    const IaLoudnessInfo info = md.loudness_info ? md.loudness_info[i] : IaLoudnessInfo{};
    w.u8(md.loudness_layouts ? md.loudness_layouts[i] : 0);
    w.u8(info.info_type);
    w.u16(static_cast<uint16_t>(info.integrated_loudness));
    w.u16(static_cast<uint16_t>(info.digital_peak));
    if (info.info_type & 1) w.u16(static_cast<uint16_t>(info.true_peak));
    if (info.info_type & 2) {
      w.u8(info.num_anchored_loudness);
      for (uint32_t a = 0; a < info.num_anchored_loudness; ++a) {
        const IaAnchoredLoudness anchor = info.anchors ? info.anchors[a] : IaAnchoredLoudness{};
        w.u8(anchor.anchor_element);
        w.u16(static_cast<uint16_t>(anchor.anchored_loudness));
      }
    }
  }
  // Follows the last written byte directly; the extra byte counted per anchor ends up as zeros
  // after the extensions.
  w.u32(md.extension_count);
  for (uint32_t e = 0; e < md.extension_count; ++e) {
    const IaMetadataExtension item = md.extensions ? md.extensions[e] : IaMetadataExtension{};
    w.u32(item.type);
    w.u32(item.size);
    w.u32(item.value);
  }
  return bytes;
}

int met_write_record(std::FILE* file, int64_t timestamp, const IaOutputMetadata& metadata) {
  if (!file) return -1;
  std::vector<uint8_t> record;
  try {
    record = met_record_bytes(timestamp, metadata);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (record.empty()) return -1;
  if (std::fwrite(record.data(), 1, record.size(), file) != record.size()) return -1;
  return static_cast<int>(record.size());
}

}  // namespace iamf
