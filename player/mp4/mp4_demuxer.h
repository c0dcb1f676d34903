// The player's MP4 demuxer: reads the first audio track of an MP4 file whose
// samples carry IAMF, from plain sample tables or from movie fragments.
//
// Boxes are found by a table-driven walker (box_reader.h). Every count and
// size read from the file is checked against the bytes of its box or of the
// file before anything is allocated from it, so a damaged or hostile file
// gives a message and an error result, never a crash or a huge allocation.
// Messages to standard output and standard error go through a Console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "console.h"
#include "file_ptr.h"

namespace iamf {

struct BoxRule;

// A run of chunks from `stsc`.
struct ChunkRun {
  uint32_t first_chunk = 0;        // 1-based chunk number
  uint32_t samples_per_chunk = 0;
  uint32_t samples_before = 0;     // sum of samples_per_chunk of the earlier runs
  uint32_t description_index = 0;  // 1-based
};
inline constexpr uint32_t kChunkRunSentinel = 0xFFFFFFFFu;

// One `iamf` sample entry.
struct SampleDescription {
  uint32_t size = 0;           // bytes.size()
  std::vector<uint8_t> bytes;  // the descriptor OBUs of the entry's `iacb` box
  uint32_t edit_media_time = 0;  // the track's priming when the entry was read
  uint32_t timescale = 0;        // the track's media timescale
};

struct Mp4Track {
  uint32_t track_id = 0;
  uint32_t creation_time = 0;
  uint32_t modification_time = 0;
  uint32_t timescale = 0;
  uint32_t duration = 0;
  uint32_t channel_count = 0;
  uint32_t sample_size_bits = 0;
  uint32_t default_sample_size = 0;
  uint32_t default_sample_duration = 0;

  // Tables are zero-filled and carry one spare zero entry at the end; an
  // empty table is an absent one.
  std::vector<ChunkRun> chunk_runs;  // chunk_run_count runs, then the sentinel
  uint32_t chunk_run_count = 0;
  // Entry k: the sum over runs 0..k of samples_per_chunk + samples_before,
  // the sample number at which a description change after run k is looked
  // for; kept so that finding it is a search, not a walk per sample.
  std::vector<uint64_t> chunk_run_positions;
  std::vector<uint32_t> sample_offsets;
  std::vector<uint32_t> sample_sizes;
  std::vector<uint32_t> sample_durations;
  uint32_t sample_count = 0;  // samples in the tables (of the current fragment)
  uint32_t sample_base = 0;   // samples in the fragments before the current one
  uint32_t next_sample = 0;   // over the whole track, from 0
  uint32_t max_sample_size = 0;
  int64_t edit_media_time = 0;

  // 0: none yet; positive: the 1-based index in force; negative: the bitwise
  // NOT of an index that takes effect at the first sample of the fragment.
  int32_t description_index = 0;
  std::vector<SampleDescription> descriptions;  // in `stsd` order
  uint32_t max_description_size = 0;

  uint32_t frame_length = 0;         // length of the sample last read
  std::vector<uint8_t> frame_buffer;  // holds one sample

  uint32_t description_count() const { return static_cast<uint32_t>(descriptions.size()); }
};

// Kinds of `track_kinds`.
inline constexpr uint32_t kTrackKindNone = 0;
inline constexpr uint32_t kTrackKindOther = 1;
inline constexpr uint32_t kTrackKindAudio = 2;

struct Mp4Demuxer {
  FilePtr file;
  int64_t file_size = 0;
  std::FILE* log = nullptr;     // verbose header dump, or none
  Console* console = nullptr;   // standard output and standard error
  const BoxRule* rule = nullptr;  // the grammar entry the walker works on

  uint32_t movie_creation_time = 0;
  uint32_t movie_modification_time = 0;
  uint32_t movie_timescale = 0;
  uint32_t movie_duration = 0;
  uint32_t tkhd_count = 0;
  uint32_t next_track_id = 0;
  int64_t moof_offset = 0;
  int64_t moof_end = 0;  // the next fragment is looked for from here on at the earliest
  int32_t fragmented = 0;
  bool moov_found = false;
  // An audio track whose only IAMF entry is protected (`enca` with an
  // original format of `iamf`): its samples cannot be read without a key.
  bool encrypted_iamf = false;
  // Bytes of the samples read so far, and one more per sample. Samples of a
  // sound file do not share bytes, so this never passes twice the file size;
  // tables that point many samples at the same bytes stop there.
  uint64_t sample_bytes_read = 0;

  int32_t current_track = -1;       // index into tracks the handlers write to
  int32_t current_track_slot = -1;  // track_ID - 1 of the `trak` being parsed
  uint32_t current_track_kind = kTrackKindNone;  // also for track IDs above 8
  uint32_t track_kinds[8] = {};     // per track_ID 1-8
  std::vector<Mp4Track> tracks;     // audio tracks in file order

  int32_t track_count() const { return static_cast<int32_t>(tracks.size()); }
  Mp4Track* track() { return current_track >= 0 ? &tracks[static_cast<size_t>(current_track)] : nullptr; }
};

// The walker: searches `size` bytes from the file position for the box the
// current rule names and runs its handler and children. On success `size`
// receives the size of the box found and the result is 0; otherwise the
// result is negative.
int mp4_parse_boxes(Mp4Demuxer& demuxer, uint32_t& size);

// Opens the file and reads its `moov` box (and, for a fragmented file, the
// first fragment). Nothing when the file cannot be opened or has no `ftyp`
// or `moov` box, or memory runs out. `log` receives a verbose header dump
// when given.
std::unique_ptr<Mp4Demuxer> mp4_demuxer_open(const char* path, std::FILE* log, Console& console);
void mp4_release_tracks(Mp4Demuxer& demuxer);
void mp4_demuxer_close(std::unique_ptr<Mp4Demuxer> demuxer);

// Reads the next `moof` after the file position. 0; -1 when there is none
// (or the end of the file is reached); -2 when the file is not fragmented.
int mp4_load_next_fragment(Mp4Demuxer& demuxer);

// Reads the next sample of the first track into its frame_buffer. 0 or -1.
int mp4_read_sample(Mp4Demuxer& demuxer, uint32_t* duration);

// The next sample of the first track in `data` (a changed sample description
// first, when the sample starts using one). Returns the sample's duration,
// or -1 when no sample is left or it cannot be read. `offset` receives the
// sample's file offset (when the track has an offset table) and
// `sample_number` its 1-based number.
int64_t mp4_read_frame(Mp4Demuxer& demuxer, std::vector<uint8_t>& data, uint32_t* offset = nullptr,
                       uint32_t* sample_number = nullptr);

// Opens `path` for the player into `slot`; `description` receives the
// description the decoder is configured with. 1; kMp4EncryptedIamf after
// printing "encrypted IAMF track: cannot decode" when the only IAMF track is
// protected by Common Encryption; or -1 after printing the reason (the slot
// keeps what was opened).
inline constexpr int kMp4EncryptedIamf = -2;

int mp4_open_iamf(std::unique_ptr<Mp4Demuxer>& slot, const char* path, const SampleDescription** description,
                  Console& console);

}  // namespace iamf
