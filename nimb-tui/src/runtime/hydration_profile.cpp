// The hydration profile file: opened, appended to and closed for every record, so that records from
// the reader task and the main loop each land whole at the end without a lock.
#include "runtime/hydration_profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/tty.hpp"

namespace nimb::tui::hydration_profile {

void record_stage(std::string_view stage, std::chrono::nanoseconds duration, std::uint64_t count) {
  const char* directory = std::getenv(kDirectoryVariable);
  if (directory == nullptr) return;

  std::string path(directory);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += "zarn-" + std::to_string(getpid()) + ".jsonl";
  // The name is predictable: a link planted there is refused like any other open failure, and the
  // descriptor never reaches the backend. Only a regular file is written: a FIFO would block the
  // open until a reader came (and the reader task with it, holding an event slot), a device would
  // take the records somewhere else.
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return;
  }

  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nanos = duration.count();
  // NOLINTNEXTLINE(bugprone-integer-division): whole seconds, the remainder is added below
  const double seconds = static_cast<double>(nanos / kNanosPerSecond) +
                         static_cast<double>(nanos % kNanosPerSecond) / 1e9;
  nimb::protocol::Json record = nimb::protocol::Json::object();
  record["stage"] = nimb::protocol::json_string_value(stage);
  record["duration_ms"] = nimb::protocol::json_double(seconds * 1000.0);
  record["count"] = nimb::protocol::json_integer(count);
  record["pid"] = nimb::protocol::json_integer(static_cast<std::uint64_t>(getpid()));
  if (auto line = nimb::protocol::to_compact_json(record)) {
    *line += '\n';
    static_cast<void>(nimb::term::write_all(fd, *line));
  }
  close(fd);
}

}  // namespace nimb::tui::hydration_profile
