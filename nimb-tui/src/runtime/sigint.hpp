// SIGINT as a stream: while registered, a handler writes one byte per signal to a self-pipe whose
// read end a poll() can watch. Unregistered, SIGINT keeps its previous disposition.
#pragma once

#include <expected>
#include <system_error>

#include "runtime/unique_fd.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui {

class SigintStream {
 public:
  // Installs the handler; one stream at a time (a second registration fails with EBUSY).
  static std::expected<SigintStream, std::error_code> register_stream();

  SigintStream(SigintStream&& other) noexcept;
  SigintStream& operator=(SigintStream&&) = delete;
  SigintStream(const SigintStream&) = delete;
  SigintStream& operator=(const SigintStream&) = delete;
  // Puts the previous disposition back.
  ~SigintStream();

  // Whether a signal may wait to be taken, known without a system call: true from the moment a
  // signal's byte is in the pipe until the next take.
  bool pending() const noexcept;
  // Takes the signals that arrived since the last take, as one; false when none did.
  std::expected<bool, std::error_code> try_next();
  // Waits until `deadline` for a signal: true when one was taken, false at the deadline.
  std::expected<bool, std::error_code> next(Instant deadline = kNoDeadline);
  // Readable while a signal waits to be taken.
  int fd() const noexcept { return read_end_.get(); }

 private:
  explicit SigintStream(UniqueFd read_end) noexcept : read_end_(std::move(read_end)) {}

  UniqueFd read_end_;
};

// SIGPIPE is ignored process-wide so that writing to a pipe whose reader has gone fails with EPIPE
// instead of ending the client.
void ignore_sigpipe();

}  // namespace nimb::tui
