// Names and versions of the codec libraries the element decoders use.
#pragma once

namespace iamf {

// "libopus 1.3.1; FDK AAC 2.0.2; FLAC 1.4.2"; a static text.
const char* codec_library_versions();

}  // namespace iamf
