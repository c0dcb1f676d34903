#include "container.h"

#include <cstring>

namespace iamf {
namespace {

constexpr uint8_t kObuTypeSequenceHeader = 31;

bool is_mp4(const uint8_t* bytes, size_t size) {
  if (size < 8) return false;
  static constexpr const char* kFileBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "styp", "moof"};
  const uint32_t box_size = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  // 0 (to the end of the file), 1 (64-bit size follows) or at least a header.
  if (box_size != 0 && box_size != 1 && box_size < 8) return false;
  for (const char* type : kFileBoxes)
    if (std::memcmp(bytes + 4, type, 4) == 0) return true;
  return false;
}

bool is_iamf(const uint8_t* bytes, size_t size) {
  if (size < 1 || (bytes[0] >> 3) != kObuTypeSequenceHeader) return false;
  // obu_size (leb128), then an optional extension header, then "iamf".
  size_t pos = 1;
  uint64_t obu_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (pos >= size) return size > 1;  // too short to tell: a sequence header type is enough
    const uint8_t b = bytes[pos++];
    obu_size |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  const bool extension = bytes[0] & 0x01;
  if (extension) {
    // extension_header_size (leb128) and its bytes.
    uint64_t ext = 0;
    for (int i = 0; i < 8 && pos < size; ++i) {
      const uint8_t b = bytes[pos++];
      ext |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    pos += static_cast<size_t>(ext < size ? ext : size);
  }
  if (obu_size < 4) return false;
  if (pos + 4 > size) return true;
  return std::memcmp(bytes + pos, "iamf", 4) == 0;
}

}  // namespace

Container detect_container(const uint8_t* bytes, size_t size) {
  if (!bytes) return Container::kUnknown;
  if (is_mp4(bytes, size)) return Container::kMp4;
  if (is_iamf(bytes, size)) return Container::kIamf;
  return Container::kUnknown;
}

const char* container_name(Container container) {
  switch (container) {
    case Container::kIamf:
      return "a raw IAMF stream";
    case Container::kMp4:
      return "an MP4 file";
    default:
      return "neither an MP4 file nor a raw IAMF stream";
  }
}

}  // namespace iamf
