// The ".met" metadata file: one binary record per delivered frame, no file
// header, describing the output layout, bit depth and the loudness
// information of the chosen mix presentation, with the frame's timestamp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace iamf {

// Size of the record body as its size field counts it (which counts four
// bytes per anchor although three are written).
uint64_t met_body_size(const IaOutputMetadata& metadata);

// The whole record, zero-padded to its record length. Empty when the sizes
// do not fit the record's 32-bit fields.
std::vector<uint8_t> met_record_bytes(int64_t timestamp, const IaOutputMetadata& metadata);

// Writes one record; returns its length, or -1 when it could not be built.
int met_write_record(std::FILE* file, int64_t timestamp, const IaOutputMetadata& metadata);

}  // namespace iamf
