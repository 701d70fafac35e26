// Helpers shared by the scanner tests: temporary files and default options.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "nimb/search/literal_scanner.hpp"

namespace nimb::search::testing {

// A temporary file holding the given bytes, open for reading at offset 0.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/nimb_search_XXXXXX";
    fd_ = ::mkstemp(path_.data());
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

inline ScanOptions options_for(std::string pattern) {
  ScanOptions o;
  o.pattern = std::move(pattern);
  // Built in place: assigning a literal trips a false -Wrestrict in GCC 12's optimised string code.
  o.display_path = std::string(1, 'f');
  o.remaining_matches = 1000;
  o.max_output_lines = 1000;
  o.max_output_bytes = 1000000;
  o.max_line_chars = 1000000;
  return o;
}

}  // namespace nimb::search::testing
