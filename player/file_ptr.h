// An owned C stdio file, closed when it goes out of scope.
#pragma once

#include <cstdio>
#include <memory>

namespace iamf {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace iamf
