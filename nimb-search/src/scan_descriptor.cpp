// The scan's entry point: argument checks, the private reopening of the descriptor, the read loop.
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <unistd.h>

#include "nimb/search/literal_scanner.hpp"
#include "scanner_access.hpp"

namespace nimb::search {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<ScanResult, SearchError> scan_descriptor(std::int64_t fd, const ScanOptions& options,
                                                       const std::atomic<bool>& cancellation) {
  if (fd < 0) return std::unexpected(SearchError::invalid_argument(kNegativeDescriptor));
#if defined(__linux__)
  // A fresh open file description gives the scan its own position from the start of the file, and
  // leaves the caller's descriptor as it was.
  char path[48] = "/proc/self/fd/";
  constexpr std::size_t kPrefix = sizeof("/proc/self/fd/") - 1;
  *std::to_chars(path + kPrefix, path + sizeof path - 1, fd).ptr = '\0';
  // Opening a FIFO or pipe for reading waits for a writer, for ever if none comes, and cancellation
  // cannot reach a thread stuck in open(). Opened without blocking, such a file reads as empty once
  // its writers are gone; the reads themselves block again, as the scan expects.
  int raw = -1;
  do {
    raw = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(SearchError::from_errno(errno));
  const UniqueFd file(raw);
  const int status_flags = ::fcntl(raw, F_GETFL);
  if (status_flags < 0 || ::fcntl(raw, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(SearchError::from_errno(errno));
  }

  if (options.pattern.empty()) return std::unexpected(SearchError::invalid_argument(kEmptyPattern));
  if (options.max_line_chars == 0)
    return std::unexpected(SearchError::invalid_argument(kZeroLineLimit));

  LiteralScanner scanner(options, cancellation);
  return detail::run_read_loop(
      scanner,
      [&file](std::uint8_t* into, std::size_t capacity) -> std::expected<std::size_t, SearchError> {
        for (;;) {
          const ssize_t got = ::read(file.get(), into, capacity);
          if (got >= 0) return static_cast<std::size_t>(got);
          // A signal delivered to this thread must not fail the scan.
          if (errno != EINTR) return std::unexpected(SearchError::from_errno(errno));
        }
      });
#else
  (void)options;
  (void)cancellation;
  return std::unexpected(SearchError{SearchError::UnsupportedPlatform{}});
#endif
}

}  // namespace nimb::search
