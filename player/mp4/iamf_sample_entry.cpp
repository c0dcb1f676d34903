// The `iamf` sample entries, their descriptor OBUs, and which description
// goes in front of a sample.
#include <algorithm>
#include <new>
#include <span>

#include "mp4/box_reader.h"

namespace iamf {

namespace {

constexpr uint32_t kAudioSampleEntryHeader = 28;
constexpr uint8_t kIacbVersion = 1;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

const SampleDescription* description_at(const Mp4Track& t, int64_t index) {
  return index >= 1 && index <= t.description_count() ? &t.descriptions[static_cast<size_t>(index - 1)] : nullptr;
}

}  // namespace

std::vector<uint8_t> iamf_config_obus(const std::vector<uint8_t>& children) {
  // The OBUs sit inside an `iacb` box behind its version byte and their
  // leb128 size; handed on with the box around them, the box header would
  // be taken for OBUs and could hide the sequence header.
  const size_t n = children.size();
  size_t off = 0;
  while (n - off >= 8) {
    const uint32_t size = be32(children.data() + off);
    if (size < 8 || size > n - off) break;
    if (be32(children.data() + off + 4) == box_type("iacb")) {
      const uint8_t* payload = children.data() + off + 8;
      const size_t length = size - 8;
      if (length < 1 || payload[0] != kIacbVersion) break;
      uint64_t obus_size = 0;
      bool cut_off = false;
      const uint32_t taken = leb128_decode(payload + 1, length - 1, &obus_size, &cut_off);
      if (taken == 0 || cut_off) break;
      const size_t available = length - 1 - taken;
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(obus_size, available));
      return std::vector<uint8_t>(payload + 1 + taken, payload + 1 + taken + keep);
    }
    off += size;
  }
  return children;
}

int mp4_stsd(Mp4Demuxer& d, uint32_t size) {
  if (d.current_track_kind != kTrackKindAudio || !d.track()) return 0;
  const int64_t start = mp4_tell(d);
  const int64_t end = start + size;
  auto r = mp4_read_fields(d, size, 8);
  if (!r) return -1;
  r->skip(4);
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0 || count >= 0x80000000u) return 0;
  // Each entry is a box of at least eight bytes; a search that finds no
  // further entry ends the list, as every later one would start there too.
  const uint32_t entries = std::min<uint32_t>(count, (size - 8) / 8);
  const int64_t first_entry = mp4_tell(d);
  for (uint32_t i = 0; i < entries; ++i) {
    if (mp4_search(d, kSampleEntryRules, mp4_tell(d), end) < 0) break;
  }
  // Without a readable entry the track may still be IAMF under Common
  // Encryption, which is worth saying rather than "no audio track".
  if (d.track()->descriptions.empty()) mp4_search(d, kEncryptedEntryRules, first_entry, end);
  return 0;
}

namespace {

// The box of `type` among the boxes of `bytes`, as its payload; empty when
// there is none.
std::span<const uint8_t> child_box(std::span<const uint8_t> bytes, const char (&type)[5]) {
  size_t off = 0;
  while (bytes.size() - off >= 8) {
    const uint32_t size = be32(bytes.data() + off);
    if (size < 8 || size > bytes.size() - off) break;
    if (be32(bytes.data() + off + 4) == box_type(type)) return bytes.subspan(off + 8, size - 8);
    off += size;
  }
  return {};
}

}  // namespace

int mp4_enca(Mp4Demuxer& d, uint32_t size) {
  if (!d.track() || size < kAudioSampleEntryHeader) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  const std::span<const uint8_t> entry(r->bytes.data(), r->bytes.size());
  // The protection scheme box names the format the entry had before it was
  // transformed: `frma` holds it.
  const std::span<const uint8_t> sinf = child_box(entry.subspan(kAudioSampleEntryHeader), "sinf");
  const std::span<const uint8_t> frma = child_box(sinf, "frma");
  if (frma.size() >= 4 && be32(frma.data()) == box_type("iamf")) d.encrypted_iamf = true;
  return 0;
}

int mp4_iamf(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = d.track();
  if (!t || size < kAudioSampleEntryHeader) return -1;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  r->skip(6 + 2 + 8);  // reserved, data_reference_index, reserved
  t->channel_count = r->u16();
  t->sample_size_bits = r->u16();
  r->skip(2 + 2 + 4);  // pre_defined, reserved, samplerate
  try {
    const std::vector<uint8_t> children(r->bytes.begin() + kAudioSampleEntryHeader, r->bytes.end());
    SampleDescription description;
    description.bytes = iamf_config_obus(children);
    description.size = static_cast<uint32_t>(description.bytes.size());
    description.edit_media_time = static_cast<uint32_t>(t->edit_media_time);
    description.timescale = t->timescale;
    t->max_description_size = std::max(t->max_description_size, description.size);
    t->descriptions.push_back(std::move(description));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void mp4_apply_description_index(Mp4Demuxer& d, Mp4Track& t, uint32_t index) {
  const int32_t e = static_cast<int32_t>(index);
  const int32_t stored = t.description_index;
  if (stored == 0 || stored == ~e) {
    t.description_index = e;
  } else if (e != stored) {
    d.console->outf("sample description index from %d change to %d\n", stored, e);
    t.description_index = ~e;  // takes effect at the fragment's first sample
  }
}

const SampleDescription* mp4_description_for_next_sample(Mp4Demuxer& d, Mp4Track& t) {
  if (d.fragmented) {
    if (t.next_sample != t.sample_base || t.description_index >= 0) return nullptr;
    t.description_index = ~t.description_index;
    return description_at(t, t.description_index);
  }
  if (t.chunk_run_count == 0) return nullptr;
  // The first run whose position reaches this sample decides; a change is
  // looked for only when the position is this sample exactly.
  const uint64_t n = t.next_sample - t.sample_base;
  const auto& positions = t.chunk_run_positions;
  const auto it = std::lower_bound(positions.begin(), positions.end(), n);
  if (it == positions.end() || *it != n) return nullptr;
  const size_t k = static_cast<size_t>(it - positions.begin());
  const int32_t old_index = static_cast<int32_t>(t.chunk_runs[k].description_index);
  const int32_t new_index = static_cast<int32_t>(t.chunk_runs[k + 1].description_index);  // the sentinel is -1
  if (old_index == new_index || new_index <= 0) return nullptr;
  d.console->outf("Read next samples description (%d -> )%d at %d\n", old_index, new_index,
                  static_cast<int>(t.next_sample));
  return description_at(t, new_index);
}

int mp4_open_iamf(std::unique_ptr<Mp4Demuxer>& slot, const char* path, const SampleDescription** description,
                  Console& console) {
  slot = mp4_demuxer_open(path, nullptr, console);
  if (!slot) {
    console.err("file open error\n");
    return -1;
  }
  if (slot->tracks.empty()) {
    console.err("MP4 file does not have track.\n");
    return -1;
  }
  const Mp4Track& t = slot->tracks[0];
  if (t.descriptions.empty()) {
    if (slot->encrypted_iamf) {
      console.err("encrypted IAMF track: cannot decode\n");
      return kMp4EncryptedIamf;
    }
    console.err("MP4 file does not have audio track.\n");
    return -1;
  }
  const SampleDescription* initial = &t.descriptions[0];
  if (slot->fragmented) {
    const int32_t index = t.description_index < 0 ? ~t.description_index : t.description_index;
    if (const SampleDescription* chosen = description_at(t, index)) initial = chosen;
  }
  if (description) *description = initial;
  return 1;
}

}  // namespace iamf
