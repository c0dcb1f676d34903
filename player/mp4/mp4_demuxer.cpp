// The box grammar, opening and closing, and the handlers of the movie,
// track and media header boxes.
#include <climits>
#include <new>
#include <string>

#include "mp4/box_reader.h"

namespace iamf {

namespace {

constexpr BoxRule name(const char (&s)[5]) { return {RuleKind::kName, box_type(s), nullptr}; }
constexpr BoxRule handler(BoxHandler h) { return {RuleKind::kHandler, 0, h}; }
constexpr BoxRule kChildren{RuleKind::kChildren};
constexpr BoxRule kEndChildren{RuleKind::kEndChildren};
constexpr BoxRule kEnd{RuleKind::kEnd};

std::string four_chars(uint32_t v) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return s;
}

// Times of the version 1 layouts are 64-bit; the records keep 32 bits.
uint32_t read_time(PayloadReader& r, uint8_t version) {
  return version == 1 ? static_cast<uint32_t>(r.u64()) : r.u32();
}

bool is_audio(const Mp4Demuxer& d) { return d.current_track_kind == kTrackKindAudio && d.current_track >= 0; }

}  // namespace

// clang-format off
const BoxRule kFileTypeRules[] = {name("ftyp"), handler(mp4_ftyp), kEnd};
const BoxRule kMovieRules[] = {name("moov"), handler(mp4_moov), kEnd};
const BoxRule kMovieHeaderRules[] = {name("mvhd"), handler(mp4_mvhd), kEnd};
const BoxRule kTrackRules[] = {name("trak"), handler(mp4_trak), kEnd};
const BoxRule kTrackHeaderRules[] = {name("tkhd"), handler(mp4_tkhd), kEnd};
const BoxRule kEditListRules[] = {
    name("edts"), handler(mp4_no_op), kChildren,
        name("elst"), handler(mp4_elst),
    kEndChildren,
    kEnd};
const BoxRule kMediaRules[] = {
    name("mdia"), kChildren,
        name("mdhd"), handler(mp4_mdhd),
        name("hdlr"), handler(mp4_hdlr),
    kEndChildren,
    kEnd};
const BoxRule kSoundMediaRules[] = {
        handler(mp4_hdlr),  // stands for the handler that spliced these in
        name("minf"), kChildren,
            name("dinf"),
            name("stbl"), handler(mp4_stbl),
        kEndChildren,
    kEndChildren,  // of mdia
    kEnd};
const BoxRule kSampleDescriptionRules[] = {name("stsd"), handler(mp4_stsd), kEnd};
const BoxRule kTimeToSampleRules[] = {name("stts"), handler(mp4_stts), kEnd};
const BoxRule kSampleToChunkRules[] = {name("stsc"), handler(mp4_stsc), kEnd};
const BoxRule kSampleSizeRules[] = {name("stsz"), handler(mp4_stsz), kEnd};
const BoxRule kChunkOffsetRules[] = {name("stco"), handler(mp4_stco), kEnd};
const BoxRule kSampleEntryRules[] = {name("iamf"), handler(mp4_iamf), kEnd};
const BoxRule kEncryptedEntryRules[] = {name("enca"), handler(mp4_enca), kEnd};
const BoxRule kFragmentRules[] = {
    name("moof"), handler(mp4_moof), kChildren,
        name("traf"), handler(mp4_no_op), kChildren,
            name("tfhd"), handler(mp4_tfhd),
            name("trun"), handler(mp4_trun),
        kEndChildren,
    kEndChildren,
    kEnd};
// A fragment found, not read.
const BoxRule kFragmentLookAheadRules[] = {name("moof"), handler(mp4_no_op), kEnd};
// clang-format on

int mp4_no_op(Mp4Demuxer&, uint32_t) { return 0; }

int mp4_ftyp(Mp4Demuxer& d, uint32_t size) {
  auto r = mp4_read_fields(d, size, 48);
  if (!r) return -1;
  const uint32_t brand = r->u32();
  const uint32_t version = r->u32();
  std::string compatible;
  for (int i = 0; i < 40 && r->remaining() > 0; ++i) {
    const uint8_t c = r->u8();
    if (c == 0) break;
    compatible.push_back(static_cast<char>(c));
  }
  if (d.log) {
    std::fprintf(d.log, "Brand:\t\t\t%s(version %d)\n", four_chars(brand).c_str(), static_cast<int>(version));
    std::fprintf(d.log, "Compatible brands:\t%s\n", compatible.c_str());
  }
  return 0;
}

int mp4_moov(Mp4Demuxer& d, uint32_t size) {
  d.moov_found = true;
  const int64_t start = mp4_tell(d);
  const int64_t end = start + size;
  int r = mp4_search(d, kMovieHeaderRules, start, end);
  if (r < 0) return -1;
  int64_t pos = mp4_tell(d);
  // next_track_ID bounds the tracks to look for; a value of 0 or 1 cannot
  // be right when a track follows, so it does not stop the search.
  while (end - pos >= 8 && !(d.next_track_id > 1 && d.tkhd_count >= d.next_track_id - 1)) {
    r = mp4_search(d, kTrackRules, pos, end);
    if (r < 0) break;
    pos = mp4_tell(d);
  }
  return r;
}

int mp4_mvhd(Mp4Demuxer& d, uint32_t size) {
  auto r = mp4_read_fields(d, size, 112);
  if (!r) return -1;
  const uint8_t version = r->u8();
  r->skip(3);
  d.movie_creation_time = read_time(*r, version);
  d.movie_modification_time = read_time(*r, version);
  d.movie_timescale = r->u32();
  d.movie_duration = read_time(*r, version);
  r->skip(16 + 36 + 24);  // rate, volume, reserved; matrix; pre-defined
  d.next_track_id = r->u32();
  d.tkhd_count = 0;
  return r->overrun() ? -1 : 0;
}

int mp4_trak(Mp4Demuxer& d, uint32_t size) {
  const int64_t start = mp4_tell(d);
  const int64_t end = start + size;
  d.current_track_kind = kTrackKindNone;
  d.current_track_slot = -1;
  // The three parts are looked for in any order; a missing one is skipped.
  mp4_search(d, kTrackHeaderRules, start, end);
  mp4_search(d, kEditListRules, start, end);
  mp4_search(d, kMediaRules, start, end);
  return 0;
}

int mp4_tkhd(Mp4Demuxer& d, uint32_t size) {
  auto r = mp4_read_fields(d, size, 92);
  if (!r) return -1;
  const uint8_t version = r->u8();
  r->skip(3);
  read_time(*r, version);  // creation
  read_time(*r, version);  // modification
  const uint32_t track_id = r->u32();
  r->skip(4);              // reserved
  read_time(*r, version);  // duration
  r->skip(8 + 8 + 36);     // reserved; layer, alternate group, volume, reserved; matrix
  const uint32_t width = r->u32();
  const uint32_t height = r->u32();
  if (r->overrun()) return -1;

  d.tkhd_count += 1;
  // Track IDs count from 1; only the first eight have a slot.
  d.current_track_slot = track_id >= 1 && track_id <= 8 ? static_cast<int32_t>(track_id) - 1 : -1;
  // Width and height 0: an audio track. Only one is played: the first with
  // an IAMF sample entry. Once it is read, later tracks are skipped by size,
  // and an audio track without one gives its record to the next.
  d.current_track_kind = width == 0 && height == 0 ? kTrackKindAudio : kTrackKindOther;
  if (d.current_track_kind == kTrackKindAudio && !d.tracks.empty() && !d.tracks.front().descriptions.empty())
    d.current_track_kind = kTrackKindOther;
  if (d.current_track_kind == kTrackKindAudio) {
    try {
      if (d.tracks.empty()) d.tracks.emplace_back();
      d.tracks.front() = Mp4Track{};
    } catch (const std::bad_alloc&) {
      return -1;
    }
    d.current_track = 0;
    d.tracks.front().track_id = track_id;
  } else {
    d.current_track = -1;
  }
  if (d.current_track_slot >= 0 && d.current_track_slot < 8) {
    d.track_kinds[d.current_track_slot] = d.current_track_kind;
  }
  return 0;
}

int mp4_mdhd(Mp4Demuxer& d, uint32_t size) {
  if (!is_audio(d)) return 0;
  auto r = mp4_read_fields(d, size, 32);
  if (!r) return -1;
  const uint8_t version = r->u8();
  r->skip(3);
  const uint32_t creation = read_time(*r, version);
  const uint32_t modification = read_time(*r, version);
  const uint32_t timescale = r->u32();
  const uint32_t duration = read_time(*r, version);
  if (r->overrun()) return -1;
  Mp4Track& t = *d.track();
  t.creation_time = creation;
  t.modification_time = modification;
  t.timescale = timescale;
  t.duration = duration;
  return 0;
}

int mp4_hdlr(Mp4Demuxer& d, uint32_t size) {
  auto r = mp4_read_fields(d, size, 12);
  if (!r) return -1;
  r->skip(8);  // version/flags, pre-defined
  const uint32_t type = r->u32();
  if (r->overrun()) return -1;
  if (d.log) std::fprintf(d.log, "*track media type: '%s': ", four_chars(type).c_str());
  if (type == box_type("vide")) {
    d.console->err("unsupported, skipping in hdlrin\n");
  } else if (type == box_type("soun") && is_audio(d)) {
    // The media box's child search goes on with the sound media boxes.
    d.rule = kSoundMediaRules;
  }
  return 0;
}

int mp4_stbl(Mp4Demuxer& d, uint32_t size) {
  if (!is_audio(d)) return 0;
  const int64_t start = mp4_tell(d);
  const int64_t end = start + size;
  // Each from the start: the boxes may come in any order. The sizes come
  // before the durations and offsets, whose tables the sample count bounds;
  // a track without an IAMF sample entry gets no tables at all.
  mp4_search(d, kSampleDescriptionRules, start, end);
  if (d.track()->descriptions.empty()) return 0;
  mp4_search(d, kSampleSizeRules, start, end);
  mp4_search(d, kTimeToSampleRules, start, end);
  mp4_search(d, kSampleToChunkRules, start, end);
  mp4_search(d, kChunkOffsetRules, start, end);
  return 0;
}

std::unique_ptr<Mp4Demuxer> mp4_demuxer_open(const char* path, std::FILE* log, Console& console) {
  if (!path) return nullptr;
  FilePtr file(std::fopen(path, "rb"));
  if (!file) return nullptr;
  std::unique_ptr<Mp4Demuxer> d(new (std::nothrow) Mp4Demuxer);
  if (!d) return nullptr;
  d->file = std::move(file);
  d->log = log;
  d->console = &console;
  if (fseeko(d->file.get(), 0, SEEK_END) != 0) return nullptr;
  d->file_size = ftello(d->file.get());
  if (d->file_size < 0 || !mp4_seek(*d, 0)) return nullptr;
  if (log) std::fprintf(log, "**** MP4 header ****\n");

  if (mp4_search(*d, kFileTypeRules, 0, INT32_MAX) < 0) return nullptr;
  const int r = mp4_search(*d, kMovieRules, 0, INT32_MAX);
  if (r < 0) {
    console.errf("parse:%d\n", r);
    // A movie box whose contents failed is still used.
    if (!d->moov_found) return nullptr;
  }
  for (int32_t i = 0; i < d->track_count(); ++i) {
    const Mp4Track& t = d->tracks[static_cast<size_t>(i)];
    console.errf("audio track %d, sample count %d.\n", i, static_cast<int>(t.sample_count));
    if (t.sample_count == 0) d->fragmented = 1;
  }
  if (d->fragmented) {
    // The walker left the position at the end of the movie box.
    const int f = mp4_search(*d, kFragmentRules, mp4_tell(*d), INT32_MAX);
    if (f < 0) console.errf("parse:%d\n", f);
  }
  if (d->tracks.empty()) return d;
  try {
    for (Mp4Track& t : d->tracks) {
      // A sample larger than the file cannot be read, so it sets no size.
      const uint64_t sample = std::min<uint64_t>(t.max_sample_size, static_cast<uint64_t>(d->file_size));
      t.frame_buffer.resize(static_cast<size_t>(t.max_description_size + sample + 1));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return d;
}

void mp4_release_tracks(Mp4Demuxer& demuxer) {
  demuxer.tracks.clear();
  demuxer.tracks.shrink_to_fit();
  demuxer.current_track = -1;
}

void mp4_demuxer_close(std::unique_ptr<Mp4Demuxer> demuxer) {
  if (!demuxer) return;
  mp4_release_tracks(*demuxer);
  demuxer.reset();
}

}  // namespace iamf
