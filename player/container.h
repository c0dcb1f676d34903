// Tells the container of an input from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iamf {

enum class Container { kUnknown, kIamf, kMp4 };

// Bytes enough to tell the container.
inline constexpr size_t kContainerProbeSize = 64;

// An MP4 file starts with a box whose type is one of the file-level boxes
// (ftyp, moov, mdat, free, skip, wide, styp, moof); a raw IAMF stream starts
// with an IA sequence header OBU (type 31) whose payload begins "iamf".
Container detect_container(const uint8_t* bytes, size_t size);

const char* container_name(Container container);

}  // namespace iamf
