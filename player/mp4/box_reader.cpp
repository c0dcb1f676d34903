/*
 * Walks the boxes of an MP4 file along a table of rules, running the handler given for a box and
 * then descending into its children. mp4_search sets the range and the rules; mp4_parse_boxes does
 * the walk and calls itself for nested boxes. Both share the demuxer's file position and current
 * rule with the handlers, so a handler that changes the rule changes what is looked for next.
 */
#include "mp4/box_reader.h"

#include <new>

namespace iamf {

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

int64_t mp4_tell(const Mp4Demuxer& demuxer) { return demuxer.file ? ftello(demuxer.file.get()) : -1; }

bool mp4_seek(Mp4Demuxer& demuxer, int64_t position) {
  return demuxer.file && position >= 0 && fseeko(demuxer.file.get(), static_cast<off_t>(position), SEEK_SET) == 0;
}

size_t mp4_read(Mp4Demuxer& demuxer, void* dest, size_t n) {
  return demuxer.file && n ? std::fread(dest, 1, n, demuxer.file.get()) : 0;
}

std::optional<std::vector<uint8_t>> mp4_read_payload(Mp4Demuxer& demuxer, uint64_t n) {
  const int64_t pos = mp4_tell(demuxer);
  // The checks on pos come first, so the subtraction cannot go negative: at 900 of 1000 bytes, a
  // request for 101 is refused.
  if (pos < 0 || pos > demuxer.file_size || n > static_cast<uint64_t>(demuxer.file_size - pos)) return std::nullopt;
  try {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (mp4_read(demuxer, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// With a limit of 8 the file is left eight bytes further on, where mp4_stsd starts looking for
// entries.
std::optional<PayloadReader> mp4_read_fields(Mp4Demuxer& demuxer, uint32_t payload_size, uint32_t limit) {
  auto bytes = mp4_read_payload(demuxer, std::min(payload_size, limit));
  if (!bytes) return std::nullopt;
  return PayloadReader(std::move(*bytes));
}

// The rule is put back on failure too, but the file position is not, so a caller can go on after
// the box just found.
int mp4_search(Mp4Demuxer& demuxer, const BoxRule* rules, int64_t from, int64_t end) {
  if (end < from || !mp4_seek(demuxer, from)) return -1;
  const BoxRule* saved = demuxer.rule;
  demuxer.rule = rules;
  // Whole-file searches run to the largest 32-bit size.
  uint32_t size = static_cast<uint32_t>(std::min<int64_t>(end - from, INT32_MAX));
  const int result = mp4_parse_boxes(demuxer, size);
  demuxer.rule = saved;
  return result;
}

// Handles the first box that matches the current rule. On success, size becomes that box's full
// size and the file stands at its end.
int mp4_parse_boxes(Mp4Demuxer& d, uint32_t& size) {
  if (!d.rule || d.rule->kind != RuleKind::kName) {
    if (d.log) std::fprintf(d.log, "parse error: root is not a 'name' atom_type\n");
    return -1;
  }
  const int64_t start = mp4_tell(d);
  if (start < 0) return -1;
  const int64_t end = start + size;
  int64_t pos = start;
  while (pos + 8 <= end) {
    uint8_t head[8];
    const size_t got = mp4_read(d, head, 4);
    const uint32_t box_size = got == 4 ? be32(head) : 0;
    // A box must hold its own header and end inside the box searched.
    if (box_size < 8 || box_size > end - pos) {
      d.console->errf("invalid atom size %x @%lx\n", box_size, static_cast<unsigned long>(pos + got));
      break;
    }
    if (mp4_read(d, head + 4, 4) != 4) break;
    const int64_t box_end = pos + box_size;
    if (be32(head + 4) != d.rule->name) {
      pos = box_end;
      if (!mp4_seek(d, pos)) break;
      continue;
    }

    size = box_size;
    ++d.rule;
    if (d.rule->kind == RuleKind::kHandler) {
      const int r = d.rule->handler(d, box_size - 8);
      if (r < 0) {
        mp4_seek(d, box_end);
        return r;
      }
      // The handler may have spliced in other rules; go on after the one
      // in force now.
      ++d.rule;
    }
    if (d.rule->kind == RuleKind::kChildren) {
      ++d.rule;
      // The handler may have read the payload, so go back to the first child.
      mp4_seek(d, pos + 8);
      while (d.rule->kind != RuleKind::kEnd) {
        if (d.rule->kind == RuleKind::kEndChildren) {
          ++d.rule;
          break;
        }
        // Each child is searched from where the previous one ended, up to
        // the end of this box.
        const int64_t here = mp4_tell(d);
        // If the box ends at 160 and the last child ended at 132, 28 bytes are left to search.
        uint32_t child_size = here >= 0 && here < box_end ? static_cast<uint32_t>(box_end - here) : 0;
        const int r = mp4_parse_boxes(d, child_size);
        // A child that is not found fails its parent too, so children must appear in rule order.
        if (r < 0) return r;
      }
    }
    mp4_seek(d, box_end);
    return 0;
  }
  return -1;
}

}  // namespace iamf
