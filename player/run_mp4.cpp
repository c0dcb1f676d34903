#include "run_mp4.h"

namespace iamf {

int run_mp4(const RunSettings& settings, Console& console) {
  LibraryDecoder decoder;
  return run_mp4(settings, console, decoder);
}

int run_mp4(const RunSettings&, Console& console, DecoderApi&) {
  console.err("MP4 input is not supported yet\n");
  return -1;
}

}  // namespace iamf
