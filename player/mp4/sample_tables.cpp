// Sample tables of plain files, movie fragments, and reading the samples of
// the first track.
#include <algorithm>
#include <climits>
#include <new>

#include "mp4/box_reader.h"

namespace iamf {

namespace {

// The stts, stsz and trun handlers refuse a count of all ones outright, before their tables are
// sized from it.
constexpr uint32_t kCountInvalid = 0xFFFFFFFFu;

// Null when the track being parsed is not the one played. The handlers that call this then return
// 0, so such a track's boxes are passed over and do not count as failures.
Mp4Track* audio_track(Mp4Demuxer& d) {
  return d.current_track_kind == kTrackKindAudio ? d.track() : nullptr;
}

// Zero-filled table of `count` entries and the spare one.
template <class T>
bool allocate(std::vector<T>& table, uint64_t count) {
  try {
    // The count is widened to 64 bits, so adding the spare entry cannot wrap. A failed allocation
    // leaves the table empty, which readers take as absent.
    table.assign(static_cast<size_t>(count + 1), T{});
    return true;
  } catch (const std::bad_alloc&) {
    table.clear();
    return false;
  }
}

}  // namespace

// Expands the (sample count, delta) pairs into one duration per sample. It makes two passes: the
// first adds up the counts so the table can be sized and bounded, the second fills it.
int mp4_stts(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = audio_track(d);
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  r->skip(4);
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0) return 0;
  if (count == kCountInvalid || count > r->remaining() / 8) return -1;
  // The expanded table has one entry per sample; a track cannot hold more
  // samples than its file has bytes.
  uint64_t total = 0;
  // The sums are taken on a copy of the bit reader, so r still stands at the first pair for the
  // second pass.
  BitReader probe = r->reader;
  for (uint32_t i = 0; i < count; ++i) {
    total += bit_reader_u32_be(probe);
    bit_reader_u32_be(probe);
  }
  if (total > static_cast<uint64_t>(d.file_size)) return -1;
  // Durations past the samples the sizes count are never read.
  if (t->sample_count > 0) total = std::min<uint64_t>(total, t->sample_count);
  if (!allocate(t->sample_durations, total)) return -1;
  uint64_t at = 0;
  for (uint32_t i = 0; i < count && at < total; ++i) {
    // The run is cut to what is left of the table. With 5 samples and the pairs (3, 1024) and (4,
    // 512), entries 0-2 get 1024 and only two more get 512, where the fill would otherwise run
    // past the end.
    const uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(r->u32(), total - at));
    const uint32_t delta = r->u32();
    std::fill_n(t->sample_durations.begin() + static_cast<ptrdiff_t>(at), samples, delta);
    at += samples;
  }
  return 0;
}

// Reads the chunk runs that mp4_stco needs to spread samples over chunks, so mp4_stbl searches for
// this box first. It also builds chunk_run_positions, which has one entry per run and no spare.
int mp4_stsc(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = audio_track(d);
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  r->skip(4);
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0) return 0;
  if (count > r->remaining() / 12) return -1;
  if (!allocate(t->chunk_runs, count)) return -1;
  try {
    t->chunk_run_positions.assign(count, 0);
  } catch (const std::bad_alloc&) {
    // The two tables are kept or dropped together. chunk_run_count is set only once both exist.
    t->chunk_runs.clear();
    return -1;
  }
  t->chunk_run_count = count;
  uint64_t position = 0;
  for (uint32_t k = 0; k < count; ++k) {
    ChunkRun& run = t->chunk_runs[k];
    run.first_chunk = r->u32();
    run.samples_per_chunk = r->u32();
    run.description_index = r->u32();
    // With runs of 10, 5 and 8 samples per chunk, samples_before becomes 0, 10 and 15, and the
    // positions become 10, 25 and 48.
    run.samples_before =
        k == 0 ? 0 : t->chunk_runs[k - 1].samples_before + t->chunk_runs[k - 1].samples_per_chunk;
    position += uint64_t{run.samples_per_chunk} + run.samples_before;
    t->chunk_run_positions[k] = position;
  }
  // This fills the spare entry from allocate. Its chunk number is the largest there is, and
  // chunk_run_count leaves it out.
  t->chunk_runs[count] = ChunkRun{kChunkRunSentinel, 0, 0, kChunkRunSentinel};
  return 0;
}

// Sets sample_count, which stays 0 on the failure paths. mp4_demuxer_open takes a track with no
// samples here as the sign of a fragmented file.
int mp4_stsz(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = audio_track(d);
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  r->skip(4);
  const uint32_t sample_size = r->u32();
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  // Stored before the count is looked at, so a track whose samples all lie in fragments keeps it.
  // mp4_trun uses it when the fragment gives no size of its own.
  t->default_sample_size = sample_size;
  if (count == 0) return 0;
  if (count == kCountInvalid) return -1;
  // Every listed size takes four bytes of the box; samples of one size must
  // all fit in the file.
  if (sample_size == 0 ? count > r->remaining() / 4
                       : uint64_t{count} * sample_size > static_cast<uint64_t>(d.file_size)) {
    return -1;
  }
  t->sample_count = count;
  if (sample_size != 0) {
    // One size for all: the default stands for the table.
    t->max_sample_size = sample_size;
  } else {
    if (!allocate(t->sample_sizes, count)) {
      // The count was set above; it is taken back so that no reader indexes a table that does not
      // exist.
      t->sample_count = 0;
      return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
      t->sample_sizes[i] = r->u32();
      t->max_sample_size = std::max(t->max_sample_size, t->sample_sizes[i]);
    }
  }
  return 0;
}

// Turns chunk offsets into one offset per sample. The table is sized by the sample count from
// stsz, not by the number of chunks, so the sizes and the chunk runs must have been read before.
int mp4_stco(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = audio_track(d);
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  r->skip(4);
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0) return 0;
  if (count > r->remaining() / 4) return -1;
  if (!allocate(t->sample_offsets, t->sample_count)) return -1;

  const uint32_t runs = t->chunk_run_count;
  uint32_t k = 0;       // the run of the current chunk; chunks only grow
  uint32_t sample = 0;  // next sample to place
  // Take runs of 2 samples from chunk 1 and 1 sample from chunk 3, five samples of 10 bytes, and
  // chunks at 100, 500 and 900. The samples land at 100, 110, 500, 510 and 900. Chunk numbers
  // count from 1, as first_chunk does.
  for (uint32_t j = 1; j <= count && sample < t->sample_count; ++j) {
    uint32_t offset = r->u32();
    while (k + 1 < runs && j >= t->chunk_runs[k + 1].first_chunk) ++k;
    uint32_t per_chunk = 0;
    if (runs > 0) {
      // The test fails only for chunks numbered below the first run's first_chunk; they take the
      // count of the last run.
      per_chunk = t->chunk_runs[k].first_chunk <= j ? t->chunk_runs[k].samples_per_chunk
                                                    : t->chunk_runs[runs - 1].samples_per_chunk;
    }
    // Chunks that describe more samples than the sizes count end the table.
    for (uint32_t s = 0; s < per_chunk && sample < t->sample_count; ++s) {
      t->sample_offsets[sample] = offset;
      offset += t->sample_sizes.empty() ? t->default_sample_size : t->sample_sizes[sample];
      ++sample;
    }
  }
  return 0;
}

// Finds the track's priming. mp4_trak searches the edit list before the media box, so the value is
// known by the time the sample entries are read.
int mp4_elst(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = audio_track(d);
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  const uint8_t version = r->u8();
  r->skip(3);
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0 || count >= 0x80000000u) return 0;
  // Version 1 has two 8-byte times and a 4-byte rate, 20 bytes in all; otherwise the times take 4
  // bytes each, which makes 12.
  const uint32_t entry_size = version == 1 ? 20 : 12;
  if (count > r->remaining() / entry_size) return -1;
  int64_t media_time = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (version == 1) {
      r->u64();  // segment duration
      media_time = static_cast<int64_t>(r->u64());
    } else {
      r->u32();
      media_time = r->u32();  // unsigned, as the priming it gives
    }
    r->skip(4);  // media rate
  }
  // The loop leaves the media time of the last entry. Entries of 0 and then 312 give 312, while a
  // zero or negative result changes nothing, and a value already stored is kept.
  if (t->edit_media_time == 0 && media_time > 0) t->edit_media_time = media_time;
  return 0;
}

// Starts a new fragment: it records where the box lies and empties the sample tables for mp4_trun
// to fill. The position is already past the 8-byte box header and size counts only what follows
// it. For a box at 1000 with 192 bytes of contents, moof_offset is 1000 and moof_end is 1200.
int mp4_moof(Mp4Demuxer& d, uint32_t size) {
  d.moof_offset = mp4_tell(d) - 8;
  d.moof_end = d.moof_offset + 8 + size;
  for (Mp4Track& t : d.tracks) {
    // The old count must be added before it is cleared. After a first fragment of 30 samples the
    // base is 30, so next_sample 30 becomes index 0 of the new tables.
    t.sample_base += t.sample_count;
    t.sample_sizes.clear();
    t.sample_offsets.clear();
    t.sample_count = 0;
  }
  return 0;
}

// Selects the track that the following trun writes to and updates its defaults. When no track has
// this ID, the current track becomes none and mp4_trun skips the run as well.
int mp4_tfhd(Mp4Demuxer& d, uint32_t size) {
  auto r = mp4_read_fields(d, size, 28);
  if (!r) return -1;
  const uint32_t flags = r->u32() & 0xFF;
  const uint32_t track_id = r->u32();
  if (r->overrun()) return -1;
  bool found = false;
  for (int32_t i = 0; i < d.track_count(); ++i) {
    if (d.tracks[static_cast<size_t>(i)].track_id == track_id) {
      d.current_track = i;
      d.current_track_kind = kTrackKindAudio;
      found = true;
    }
  }
  if (!found) d.current_track = -1;  // a fragment of a track not played
  Mp4Track* t = d.track();
  if (!t) return 0;
  if (flags & 0x01) r->skip(8);  // base data offset: offsets count from the moof
  // The optional fields follow one another in the order of their flag bits, so each one present
  // has to be consumed for the next to be read from the right place.
  if (flags & 0x02) {
    const uint32_t index = r->u32();
    if (!r->overrun()) mp4_apply_description_index(d, *t, index);
  }
  // A default the box does not list keeps the value it had from an earlier box.
  if (flags & 0x08) t->default_sample_duration = r->u32();
  if (flags & 0x10) t->default_sample_size = r->u32();
  return r->overrun() ? -1 : 0;
}

// Fills the size and offset tables of the current fragment. It relies on mp4_moof for the box
// offset and on mp4_tfhd for the track and its default size.
int mp4_trun(Mp4Demuxer& d, uint32_t size) {
  Mp4Track* t = d.track();
  if (!t) return 0;
  auto r = mp4_read_fields(d, size);
  if (!r) return -1;
  const uint32_t flags = r->u32() & 0xFFFFFF;
  const uint32_t count = r->u32();
  if (r->overrun()) return -1;
  if (count == 0) return 0;
  if (count == kCountInvalid) return -1;
  const int32_t data_offset = (flags & 0x000001) ? static_cast<int32_t>(r->u32()) : 0;
  if (flags & 0x000004) r->skip(4);  // first sample flags
  // Bits 8 to 11 each announce one 4-byte field per sample. Flags of 0x000300 list two of them, so
  // every sample takes 8 bytes.
  const uint32_t per_sample = 4 * static_cast<uint32_t>(((flags >> 8) & 1) + ((flags >> 9) & 1) +
                                                        ((flags >> 10) & 1) + ((flags >> 11) & 1));
  // Listed fields take their bytes of the box; samples of the default size
  // must fit in the file.
  const bool sizes_listed = flags & 0x000200;
  // The last test also bounds the tables when no field is listed and the default size is 0, a case
  // the other two let through.
  if (r->overrun() || (per_sample > 0 && count > r->remaining() / per_sample) ||
      (!sizes_listed && uint64_t{count} * t->default_sample_size > static_cast<uint64_t>(d.file_size)) ||
      count > static_cast<uint64_t>(d.file_size)) {
    return -1;
  }
  if (!allocate(t->sample_sizes, count) || !allocate(t->sample_offsets, count)) {
    t->sample_sizes.clear();
    t->sample_offsets.clear();
    return -1;
  }
  t->sample_count = count;
  if (t->default_sample_size != 0) t->max_sample_size = t->default_sample_size;
  // Offsets are relative to the start of the moof box.
  uint32_t offset = static_cast<uint32_t>(d.moof_offset + data_offset);
  // With the moof at 1000, a data offset of 208 and sizes of 50 and 60, the samples are placed at
  // 1208 and 1258. Fields that are not kept are still skipped in their order, or the next size
  // would be read from the wrong bytes.
  for (uint32_t i = 0; i < count; ++i) {
    if (flags & 0x000100) r->skip(4);  // duration
    const uint32_t sample_size = sizes_listed ? r->u32() : t->default_sample_size;
    if (flags & 0x000400) r->skip(4);  // flags
    if (flags & 0x000800) r->skip(4);  // composition time offset
    t->sample_sizes[i] = sample_size;
    t->sample_offsets[i] = offset;
    t->max_sample_size = std::max(t->max_sample_size, sample_size);
    offset += sample_size;
  }
  return 0;
}

int mp4_load_next_fragment(Mp4Demuxer& d) {
  if (!d.fragmented) return -2;
  // Never before the end of the current fragment's box, so that samples
  // placed ahead of it cannot bring the same fragment back.
  const int64_t pos = std::max(mp4_tell(d), d.moof_end);
  if (pos < 0 || pos >= d.file_size) return -1;
  d.console->errf("Warning: pos %llu, file size %llu\n", static_cast<unsigned long long>(pos),
                  static_cast<unsigned long long>(d.file_size));
  // The look-ahead has no effect on the tracks. Only when it finds a box does the real search run,
  // because mp4_moof empties the tables as soon as it is called.
  if (mp4_search(d, kFragmentLookAheadRules, pos, INT32_MAX) < 0) return -1;
  // A failure inside the fragment is printed but still gives 0. If it left no samples,
  // mp4_read_sample returns -1 for want of an entry.
  const int r = mp4_search(d, kFragmentRules, pos, INT32_MAX);
  if (r < 0) d.console->errf("parse:%d\n", r);
  return 0;
}

// Reads one sample at next_sample and moves on only if that succeeds, so a failed read leaves the
// track at the same sample. The index into the tables is relative to the fragment: sample 35 with
// a base of 30 is entry 5.
int mp4_read_sample(Mp4Demuxer& d, uint32_t* duration) {
  if (d.tracks.empty()) return -1;
  Mp4Track& t = d.tracks[0];
  if (t.next_sample < t.sample_base) return -1;
  const uint32_t i = t.next_sample - t.sample_base;
  if (i >= t.sample_count) return -1;
  if (!t.sample_sizes.empty()) {
    t.frame_length = t.sample_sizes[i];
  } else if (t.default_sample_size != 0) {
    t.frame_length = t.default_sample_size;
  }
  // Without an offset table the sample is read from wherever the file stands.
  bool ok = t.sample_offsets.empty() || mp4_seek(d, t.sample_offsets[i]);
  const int64_t pos = mp4_tell(d);
  // Bytes beyond the end of the file are never asked for.
  ok = ok && pos >= 0 && pos <= d.file_size && t.frame_length <= d.file_size - pos;
  // The extra byte makes empty samples count too. A file of 1000 bytes allows 2000: forty samples
  // of 49 bytes are charged 50 each and use it up, and the next one is refused.
  ok = ok && d.sample_bytes_read + t.frame_length + 1 <= 2 * static_cast<uint64_t>(d.file_size);
  // The buffer was sized when the file was opened, from what had been read by then; a later
  // fragment may hold a larger sample. It only grows here, and frame_length says how much of it is
  // valid.
  if (ok && t.frame_buffer.size() < t.frame_length) {
    try {
      t.frame_buffer.resize(t.frame_length);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ok = ok && mp4_read(d, t.frame_buffer.data(), t.frame_length) == t.frame_length;
  if (!ok) {
    d.console->errf("can't read frame data(frame %d@0x%x)\n", static_cast<int>(t.next_sample),
                    t.sample_sizes.empty() ? 0u : t.sample_sizes[i]);
    return -1;
  }
  // A table for 5 samples has 6 entries, so index 4 still reads the table and index 5 falls back
  // to the default.
  if (duration) {
    // The table's last entry is the spare one.
    *duration = i + 1 < t.sample_durations.size() ? t.sample_durations[i] : t.default_sample_duration;
  }
  d.sample_bytes_read += uint64_t{t.frame_length} + 1;
  t.next_sample += 1;
  return 0;
}

int64_t mp4_read_frame(Mp4Demuxer& d, std::vector<uint8_t>& data, uint32_t* offset, uint32_t* sample_number) {
  if (d.tracks.empty()) return -1;
  Mp4Track& t = d.tracks[0];
  // The sum is taken in 64 bits so that base plus count cannot wrap.
  if (uint64_t{t.next_sample} >= uint64_t{t.sample_base} + t.sample_count) {
    if (!d.fragmented) return -1;  // end of the track
    if (mp4_load_next_fragment(d) < 0) return -1;
  }
  // This has to come after the fragment is loaded, which can change the base and the description
  // index, and before the sample is read, which advances next_sample.
  const SampleDescription* description = mp4_description_for_next_sample(d, t);
  const uint32_t i = t.next_sample - t.sample_base;
  if (offset && i < t.sample_count && !t.sample_offsets.empty()) *offset = t.sample_offsets[i];
  if (sample_number) *sample_number = t.next_sample + 1;
  uint32_t duration = 0;
  if (mp4_read_sample(d, &duration) < 0) {
    d.console->err("mp4demux_frame() error\n");
    return -1;
  }
  const auto sample = std::span<const uint8_t>(t.frame_buffer).first(t.frame_length);
  try {
    data.clear();
    if (description) {
      try {
        data.assign(description->bytes.begin(), description->bytes.end());
      } catch (const std::bad_alloc&) {
        data.clear();  // the sample goes without the description
      }
    }
    data.insert(data.end(), sample.begin(), sample.end());
  } catch (const std::bad_alloc&) {
    data.clear();
    return -1;
  }
  // Any 32-bit duration fits the 64-bit result, so none can be mistaken for -1.
  return duration;
}

}  // namespace iamf
