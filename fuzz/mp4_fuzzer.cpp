// Arbitrary bytes as an MP4 file through the player's MP4 run loop: the
// demuxer opens and reads the file, and whatever IAMF samples it yields go
// through the public decoder API exactly as the player plays them, into a
// WAV writer that discards its output.
//
// The first input byte is the output layout (bits 0-6 % 15: 0-13 a sound
// system, 14 binaural); bit 7 of the second disables the limiter. The rest
// is the file, handed to the player as a path to an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "console.h"
#include "decoder_api.h"
#include "run_mp4.h"
#include "run_options.h"

namespace {

constexpr size_t kSettingsBytes = 2;

// One in-memory file for the whole run, rewritten for every input.
int memory_file() {
  static const int fd = memfd_create("mp4_fuzzer", 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

bool write_input(int fd, const uint8_t* data, size_t size) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace iamf;
  if (size < kSettingsBytes) return 0;
  const int fd = memory_file();
  if (!write_input(fd, data + kSettingsBytes, size - kSettingsBytes)) return 0;

  RunSettings settings;
  settings.input_path = "/proc/self/fd/" + std::to_string(fd);
  const uint8_t layout = (data[0] & 0x7F) % 15;
  if (layout == 14) {
    settings.output_layout.layout_type = LAYOUT_TYPE_BINAURAL;
  } else {
    settings.output_layout.layout_type = LAYOUT_TYPE_SOUND_SYSTEM;
    settings.output_layout.sound_system = layout;
  }
  if (data[1] & 0x80) settings.flags |= RUN_FLAG_NO_LIMITER;

  RunOptions options;
  options.plain = true;
  options.output_path = "/dev/null";
  CapturedConsole console;
  LibraryDecoder decoder;
  run_mp4(settings, options, console, decoder);
  return 0;
}
