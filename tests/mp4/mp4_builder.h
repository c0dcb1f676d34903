// Builds small MP4 files for the demuxer tests: plain files with sample
// tables, fragmented files, and single boxes for the damaged ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace iamf::mp4test {

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of `v`, most significant first, as MP4 fields are stored: put(b,
// 0x0100, 2) adds 01 00. Higher bits are dropped without notice, and `bytes` must not exceed 8,
// the width of `v`.
inline void put(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes be(uint64_t v, int bytes) {
  Bytes b;
  put(b, v, bytes);
  return b;
}
inline Bytes u32(uint32_t v) { return be(v, 4); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// The size field counts its own 8-byte header, so a 12-byte payload gives a box of size 20. `type`
// must have exactly four characters; nothing here checks it, and another length would shift the
// payload.
inline Bytes box(const std::string& type, const Bytes& payload) {
  Bytes b = u32(static_cast<uint32_t>(payload.size() + 8));
  b.insert(b.end(), type.begin(), type.end());
  append(b, payload);
  return b;
}
// A box with a version byte and 24 bits of flags in front of `rest`.
inline Bytes full_box(const std::string& type, uint8_t version, uint32_t flags, const Bytes& rest) {
  Bytes payload = be((uint64_t{version} << 24) | (flags & 0xFFFFFF), 4);
  append(payload, rest);
  return box(type, payload);
}

// Seven bits per byte, lowest group first, with the top bit set while more follow: 100 becomes 64
// in hex, 200 becomes C8 01. Testing at the end of the loop lets 0 still produce one byte.
inline Bytes leb128(uint64_t v) {
  Bytes b;
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(byte);
  } while (v);
  return b;
}

// An `iacb` box holding `obus`.
inline Bytes iacb(const Bytes& obus) { return box("iacb", cat({{1}, leb128(obus.size()), obus})); }

// A sample entry: the 28-byte audio sample entry header, then `children`.
inline Bytes sample_entry(const std::string& type, const Bytes& children) {
  Bytes p(6, 0);
  put(p, 1, 2);   // data_reference_index
  put(p, 0, 8);   // reserved
  put(p, 0, 2);   // channelcount
  put(p, 16, 2);  // samplesize
  put(p, 0, 4);   // pre_defined, reserved
  put(p, 0, 4);   // samplerate
  append(p, children);
  return box(type, p);
}
inline Bytes iamf_entry(const Bytes& obus) {
  return sample_entry("iamf", cat({iacb(obus), box("btrt", Bytes(12, 0))}));
}

// One chunk of a plain file. `description` is the index of a sample entry in stsd and counts from
// 1.
struct Chunk {
  uint32_t samples = 1;
  uint32_t description = 1;
};

// The defaults describe an audio track without samples. `durations`, if given, needs an entry for
// each sample, because stbl() indexes it by sample number.
struct TrackContent {
  uint32_t track_id = 1;
  bool video = false;              // nonzero width and height, handler "vide"
  std::string handler;             // empty: "soun", or "vide" for video
  uint32_t timescale = 48000;
  std::optional<uint64_t> edit_media_time;
  uint8_t elst_version = 0;
  std::vector<Bytes> entries;      // sample entries in stsd; empty: one iamf entry of `descriptors`
  Bytes descriptors = {0xF8, 0x06, 'i', 'a', 'm', 'f', 0x00, 0x00};
  std::vector<Bytes> samples;      // plain file: stored in mdat chunk after chunk
  std::vector<uint32_t> durations; // per sample; empty: 960 each
  // The counts should add up to the number of samples: build() stores samples as far as the chunks
  // reach, while stbl() lists them all in stsz.
  std::vector<Chunk> chunks;       // empty: one chunk of every sample
  // The size of samples[0] is written for all, so the samples must be equally long.
  bool constant_size = false;      // stsz with one sample_size for all
};

struct Fragment {
  std::vector<Bytes> samples;
  // Without a value the field is left out of tfhd, and the index 1 from the trex box applies.
  std::optional<uint32_t> description_index;  // tfhd sample_description_index
  bool sizes_in_trun = true;                  // else one default size in tfhd
  uint32_t default_duration = 960;
};

inline Fragment fragment_of(std::vector<Bytes> samples) {
  Fragment f;
  f.samples = std::move(samples);
  return f;
}

struct FileContent {
  std::vector<TrackContent> tracks = {TrackContent{}};
  // When set, the tracks' own samples are neither stored nor listed, and the fragments all belong
  // to tracks[0].
  std::vector<Fragment> fragments;  // not empty: a fragmented file
  bool moov_after_mdat = false;
  bool with_ftyp = true;
  std::optional<uint32_t> next_track_id;  // default: tracks + 1
};

namespace detail {

inline Bytes mvhd(uint32_t next_track_id) {
  Bytes p;
  put(p, 0, 8);            // creation, modification
  put(p, 1000, 4);         // timescale
  put(p, 0, 4);            // duration
  put(p, 0x00010000, 4);   // rate
  put(p, 0x0100, 2);       // volume
  p.resize(p.size() + 10); // reserved
  p.resize(p.size() + 36); // matrix
  p.resize(p.size() + 24); // pre_defined
  put(p, next_track_id, 4);
  return full_box("mvhd", 0, 0, p);
}

inline Bytes tkhd(const TrackContent& t) {
  Bytes p;
  put(p, 0, 8);  // creation, modification
  put(p, t.track_id, 4);
  put(p, 0, 4);            // reserved
  put(p, 0, 4);            // duration
  p.resize(p.size() + 8);  // reserved
  p.resize(p.size() + 8);  // layer, alternate group, volume, reserved
  p.resize(p.size() + 36); // matrix
  put(p, t.video ? 640u << 16 : 0, 4);
  put(p, t.video ? 480u << 16 : 0, 4);
  return full_box("tkhd", 0, 7, p);
}

inline Bytes edts(const TrackContent& t) {
  Bytes p = u32(1);
  const int w = t.elst_version == 1 ? 8 : 4;
  put(p, 1000, w);                 // segment duration
  // In version 0 the low 32 bits are kept; in version 1 a media time of uint64_t(-1) becomes eight
  // FF bytes.
  put(p, *t.edit_media_time, w);   // media time
  put(p, 0x00010000, 4);           // rate
  return box("edts", full_box("elst", t.elst_version, 0, p));
}

inline Bytes stbl(const TrackContent& t, const std::vector<uint32_t>& chunk_offsets, bool fragmented) {
  Bytes entries;
  if (t.entries.empty()) {
    entries = iamf_entry(t.descriptors);
  } else {
    for (const Bytes& e : t.entries) append(entries, e);
  }
  const uint32_t entry_count = t.entries.empty() ? 1 : static_cast<uint32_t>(t.entries.size());
  Bytes stsd = full_box("stsd", 0, 0, cat({u32(entry_count), entries}));
  // A fragmented file describes its samples in the moof boxes. The tables are still written, with
  // no entries, so that stbl has its usual boxes.
  if (fragmented || t.samples.empty()) {
    return box("stbl", cat({stsd, full_box("stts", 0, 0, u32(0)), full_box("stsc", 0, 0, u32(0)),
                            full_box("stsz", 0, 0, cat({u32(0), u32(0)})), full_box("stco", 0, 0, u32(0))}));
  }
  // Time to sample: runs of equal durations.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  // Four samples of 960 and one of 100 become the runs (4, 960) and (1, 100).
  for (size_t i = 0; i < t.samples.size(); ++i) {
    const uint32_t d = t.durations.empty() ? 960 : t.durations[i];
    if (!runs.empty() && runs.back().second == d) {
      ++runs.back().first;
    } else {
      runs.push_back({1, d});
    }
  }
  Bytes stts = u32(static_cast<uint32_t>(runs.size()));
  for (auto [n, d] : runs) append(stts, cat({u32(n), u32(d)}));
  // Sample to chunk: runs of chunks alike.
  const std::vector<Chunk> chunks =
      t.chunks.empty() ? std::vector<Chunk>{{static_cast<uint32_t>(t.samples.size()), 1}} : t.chunks;
  Bytes stsc_runs;
  uint32_t stsc_count = 0;
  for (size_t j = 0; j < chunks.size(); ++j) {
    // A run lasts until the next one starts, so a chunk like the one before is left out. Chunks of
    // 2, 2 and 1 samples give two runs: from chunk 1 with 2 samples, from chunk 3 with 1.
    if (j > 0 && chunks[j].samples == chunks[j - 1].samples && chunks[j].description == chunks[j - 1].description)
      continue;
    append(stsc_runs, cat({u32(static_cast<uint32_t>(j + 1)), u32(chunks[j].samples), u32(chunks[j].description)}));
    ++stsc_count;
  }
  Bytes stsz;
  // A first field other than 0 is the size of all samples, and no table follows; 0 announces one
  // size per sample.
  if (t.constant_size) {
    stsz = cat({u32(static_cast<uint32_t>(t.samples[0].size())), u32(static_cast<uint32_t>(t.samples.size()))});
  } else {
    stsz = cat({u32(0), u32(static_cast<uint32_t>(t.samples.size()))});
    for (const Bytes& s : t.samples) append(stsz, u32(static_cast<uint32_t>(s.size())));
  }
  Bytes stco = u32(static_cast<uint32_t>(chunk_offsets.size()));
  for (uint32_t o : chunk_offsets) append(stco, u32(o));
  return box("stbl", cat({stsd, full_box("stts", 0, 0, stts), full_box("stsc", 0, 0, cat({u32(stsc_count), stsc_runs})),
                          full_box("stsz", 0, 0, stsz), full_box("stco", 0, 0, stco)}));
}

inline Bytes trak(const TrackContent& t, const std::vector<uint32_t>& chunk_offsets, bool fragmented) {
  Bytes mdhd;
  put(mdhd, 0, 8);
  put(mdhd, t.timescale, 4);
  put(mdhd, 0, 4);
  put(mdhd, 0x55C4, 2);  // language
  put(mdhd, 0, 2);
  const std::string handler = !t.handler.empty() ? t.handler : t.video ? "vide" : "soun";
  Bytes hdlr = cat({u32(0), Bytes(handler.begin(), handler.end()), Bytes(12, 0), Bytes{'h', 0}});
  Bytes minf = box("minf", cat({box(t.video ? "vmhd" : "smhd", Bytes(12, 0)),
                                box("dinf", full_box("dref", 0, 0, cat({u32(1), full_box("url ", 0, 1, {})}))),
                                stbl(t, chunk_offsets, fragmented)}));
  Bytes mdia = box("mdia", cat({full_box("mdhd", 0, 0, mdhd), full_box("hdlr", 0, 0, hdlr), minf}));
  Bytes body = tkhd(t);
  // edts() dereferences the optional media time, so this check must stay in front of it.
  if (t.edit_media_time) append(body, edts(t));
  append(body, mdia);
  return box("trak", body);
}

// `offsets` needs one list per track, even if it is empty. The offset values do not change the
// size of the result, which build() relies on.
inline Bytes moov(const FileContent& f, const std::vector<std::vector<uint32_t>>& offsets) {
  const bool fragmented = !f.fragments.empty();
  Bytes body = mvhd(f.next_track_id.value_or(static_cast<uint32_t>(f.tracks.size() + 1)));
  for (size_t i = 0; i < f.tracks.size(); ++i) append(body, trak(f.tracks[i], offsets[i], fragmented));
  if (fragmented) append(body, box("mvex", full_box("trex", 0, 0, cat({u32(1), u32(1), u32(0), u32(0), u32(0)}))));
  return box("moov", body);
}

inline Bytes fragment(const Fragment& fr, uint32_t track_id, uint32_t sequence) {
  // The optional tfhd fields each have a flag and must follow in this order: description index,
  // duration, size. The duration is written in every case, so its flag 0x08 is set from the start.
  uint32_t tfhd_flags = 0x020000 | 0x08;
  Bytes tfhd = u32(track_id);
  if (fr.description_index) {
    tfhd_flags |= 0x02;
    append(tfhd, u32(*fr.description_index));
  }
  append(tfhd, u32(fr.default_duration));
  if (!fr.sizes_in_trun) {
    tfhd_flags |= 0x10;
    append(tfhd, u32(fr.samples.empty() ? 0 : static_cast<uint32_t>(fr.samples[0].size())));
  }
  auto build = [&](uint32_t data_offset) {
    Bytes trun = cat({u32(static_cast<uint32_t>(fr.samples.size())), u32(data_offset)});
    if (fr.sizes_in_trun)
      for (const Bytes& s : fr.samples) append(trun, u32(static_cast<uint32_t>(s.size())));
    const uint32_t trun_flags = 0x000001 | (fr.sizes_in_trun ? 0x000200 : 0);
    return box("moof", cat({full_box("mfhd", 0, 0, u32(sequence)),
                            box("traf", cat({full_box("tfhd", 0, tfhd_flags, tfhd),
                                             full_box("tfdt", 1, 0, be(0, 8)), full_box("trun", 0, trun_flags, trun)}))}));
  };
  // The data offset counts from the start of the moof to the first sample byte, so it needs the
  // size of the box that holds it. It takes four bytes whatever its value, so a build with 0
  // already has the final size. Two samples with sizes in trun make a moof of 100 bytes and an
  // offset of 108, past the mdat header.
  const Bytes moof = build(0);
  Bytes mdat;
  for (const Bytes& s : fr.samples) append(mdat, s);
  return cat({build(static_cast<uint32_t>(moof.size() + 8)), box("mdat", mdat)});
}

}  // namespace detail

inline Bytes ftyp() { return box("ftyp", cat({Bytes{'i', 'a', 'm', 'f'}, u32(0), Bytes{'i', 's', 'o', '6', 'm', 'p', '4', '1'}})); }

// The whole file.
inline Bytes build(const FileContent& f) {
  const Bytes head = f.with_ftyp ? ftyp() : Bytes{};
  const bool fragmented = !f.fragments.empty();
  // The samples of every track, chunk after chunk.
  Bytes mdat_payload;
  // Chunk offsets counted from the start of the mdat payload, whose place in the file is not known
  // yet. Tracks without samples keep an empty list.
  std::vector<std::vector<uint32_t>> relative(f.tracks.size());
  for (size_t i = 0; i < f.tracks.size(); ++i) {
    const TrackContent& t = f.tracks[i];
    if (fragmented || t.samples.empty()) continue;
    const std::vector<Chunk> chunks =
        t.chunks.empty() ? std::vector<Chunk>{{static_cast<uint32_t>(t.samples.size()), 1}} : t.chunks;
    size_t s = 0;
    for (const Chunk& c : chunks) {
      relative[i].push_back(static_cast<uint32_t>(mdat_payload.size()));
      // `s` runs on across the chunks: chunks of 2, 2 and 1 samples of 10 bytes start at 0, 20 and
      // 40.
      for (uint32_t k = 0; k < c.samples && s < t.samples.size(); ++k) append(mdat_payload, t.samples[s++]);
    }
  }
  auto absolute = [&](uint32_t mdat_payload_at) {
    std::vector<std::vector<uint32_t>> out = relative;
    for (auto& list : out)
      for (uint32_t& o : list) o += mdat_payload_at;
    return out;
  };
  Bytes file = head;
  if (fragmented) {
    append(file, detail::moov(f, absolute(0)));
    uint32_t sequence = 1;
    for (const Fragment& fr : f.fragments) append(file, detail::fragment(fr, f.tracks[0].track_id, sequence++));
    return file;
  }
  const Bytes mdat = box("mdat", mdat_payload);
  if (f.moov_after_mdat) {
    append(file, mdat);
    append(file, detail::moov(f, absolute(static_cast<uint32_t>(head.size() + 8))));
  } else {
    // Here the moov holds offsets that depend on its own size. Each offset takes four bytes, so a
    // trial build with unshifted offsets has the final size; the 8 added below is the mdat header.
    const size_t moov_size = detail::moov(f, absolute(0)).size();
    append(file, detail::moov(f, absolute(static_cast<uint32_t>(head.size() + moov_size + 8))));
    append(file, mdat);
  }
  return file;
}

// Samples "s<index>" padded to `size` bytes, easy to tell apart.
inline std::vector<Bytes> numbered_samples(int count, size_t size = 10, int first = 0) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    // The filler repeats after 32 samples, the first byte after 256. `first` carries the numbering
    // on into another fragment: two samples from 3 start with 3 and 4 and are filled with A3 and
    // A4. `size` must be at least 1 because of s[0].
    Bytes s(size, static_cast<uint8_t>(0xA0 + (first + i) % 32));
    s[0] = static_cast<uint8_t>(first + i);
    out.push_back(s);
  }
  return out;
}

}  // namespace iamf::mp4test
