#include "element/codec_versions.h"

#include <FLAC/format.h>
#include <fdk-aac/aacdecoder_lib.h>
#include <opus/opus.h>

#include <string>

namespace iamf {
namespace {

std::string fdk_aac_version() {
  LIB_INFO info[FDK_MODULE_LAST] = {};
  for (auto& entry : info) entry.module_id = FDK_NONE;
  if (aacDecoder_GetLibInfo(info) != 0) return "FDK AAC";
  for (const LIB_INFO& entry : info)
    if (entry.module_id == FDK_AACDEC) return std::string("FDK AAC ") + entry.versionStr;
  return "FDK AAC";
}

}  // namespace

const char* codec_library_versions() {
  // Built once; the libraries' versions do not change while a process runs.
  static const std::string text =
      std::string(opus_get_version_string()) + "; " + fdk_aac_version() + "; FLAC " + FLAC__VERSION_STRING;
  return text.c_str();
}

}  // namespace iamf
