// Test and loop access to the scanner's internals: a scanner over a chosen kernel table, and the
// read loop over any source of pieces.
#pragma once

#include <cstring>
#include <expected>
#include <memory>

#include "kernels.hpp"
#include "nimb/search/literal_scanner.hpp"

namespace nimb::search::detail {

inline constexpr std::size_t kPieceSize = 65536;

struct ScannerAccess {
  static LiteralScanner make(const ScanOptions& options, const std::atomic<bool>& cancellation,
                             const Kernels& kernels) {
    return LiteralScanner(options, cancellation, kernels);
  }
  static const Kernels& kernels(const LiteralScanner& scanner) { return scanner.kernels_; }
  static std::expected<ChunkFeed, SearchError> feed_piece(LiteralScanner& scanner,
                                                          std::span<const std::uint8_t> bytes,
                                                          bool ascii, bool cr) {
    return scanner.feed_piece(bytes, ascii, cr);
  }
};

inline ScanResult empty_result(ScanStatus status) {
  ScanResult result;
  result.status = status;
  return result;
}

// The read loop. `read(into, capacity)` returns the bytes read (0 at the end) or an error.
template <class Read>
std::expected<ScanResult, SearchError> run_read_loop(LiteralScanner& scanner, Read&& read) {
  // Room in front of the piece for a UTF-8 sequence cut by the previous read, so the two join in
  // place.
  constexpr std::size_t kCarryRoom = 4;
  // Left uninitialised: only bytes a read has filled are ever looked at.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCarryRoom + kPieceSize);
  std::uint8_t* const piece = buffer.get() + kCarryRoom;
  std::size_t carry = 0;
  const Kernels& kernels = ScannerAccess::kernels(scanner);
  for (;;) {
    if (scanner.cancelled()) return empty_result(ScanStatus::Cancelled);
    const std::expected<std::size_t, SearchError> got = read(piece, kPieceSize);
    if (!got) return std::unexpected(got.error());
    const std::size_t size = *got;
    if (size == 0) {
      if (carry != 0) return empty_result(ScanStatus::Binary);
      if (scanner.cancelled()) return empty_result(ScanStatus::Cancelled);
      if (auto finished = scanner.finish_last_line(); !finished)
        return std::unexpected(finished.error());
      return std::move(scanner).into_result();
    }
    const PieceFlags flags = kernels.scan_piece(piece, size);
    if (flags.nul) return empty_result(ScanStatus::Binary);
    // A carried sequence start is never ASCII.
    const auto fed = ScannerAccess::feed_piece(scanner, {piece - carry, size + carry},
                                               flags.ascii && carry == 0, flags.cr);
    carry = 0;
    if (!fed) return std::unexpected(fed.error());
    switch (fed->kind) {
      case ChunkFeed::Kind::Consumed:
        break;
      case ChunkFeed::Kind::IncompleteTail:
        carry = fed->tail_size;
        std::memcpy(piece - carry, fed->tail.data(), carry);
        break;
      case ChunkFeed::Kind::InvalidUtf8:
        return empty_result(ScanStatus::Binary);
      case ChunkFeed::Kind::Stop:
        return std::move(scanner).into_result();
    }
  }
}

}  // namespace nimb::search::detail
