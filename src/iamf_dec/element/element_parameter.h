// Parameters that steer element decoding.
#pragma once

#include <cstdint>

namespace iamf {

struct DescriptorDatabase;
struct ElementDecoder;

// Refreshes the element's demixing mode or its layers' recon gains from the
// queue of parameter `parameter_id`, at the middle of the element's current
// frame (converted from element samples to parameter ticks).
void element_apply_parameter(ElementDecoder& decoder, const DescriptorDatabase& db, uint64_t parameter_id);

}  // namespace iamf
