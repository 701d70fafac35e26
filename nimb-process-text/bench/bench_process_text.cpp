// Throughput of ProcessTextBuffer appends: 64 KiB pieces of ASCII (with and without line breaks),
// single bytes, and mixed UTF-8 cut at arbitrary byte boundaries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nimb/process_text/process_text_buffer.hpp"

namespace {

using nimb::process_text::ProcessTextBuffer;

// Each 64 KiB piece fits the 1 MiB (1 << 20 byte) limit; once the text passes it or 10000 lines,
// every append also trims the front.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kMaxBytes = 1 << 20;
constexpr std::uint64_t kMaxLines = 10000;

// Returns exactly `size` bytes of lowercase letters in lines of 20 to 119 characters, each ended
// by a line feed while room remains; the fixed seed repeats the same data on every run.
std::string ascii_lines(std::size_t size) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    const std::size_t len = 20 + (x >> 16) % 100;
    for (std::size_t i = 0; i < len && out.size() < size; ++i)
      out += static_cast<char>('a' + (i * 7 + x) % 26);
    if (out.size() < size) out += '\n';
  }
  return out;
}

std::string mixed_utf8(std::size_t size) {
  const std::vector<std::string> tokens = {
      "build ", "\xc3\xa9t\xc3\xa9 ",       "\xe4\xb8\xad\xe6\x96\x87 ", "\xf0\x9f\x9a\x80 ",
      "ok\n",   "\xe2\x94\x80\xe2\x94\x80 "};
  std::string out;
  // The index (i * 5 + i / 3) % 6 varies the token order: i = 0, 1, 2, 3 pick tokens 0, 5, 4, 4.
  for (std::size_t i = 0; out.size() < size; ++i) out += tokens[(i * 5 + i / 3) % tokens.size()];
  out.resize(size);  // may cut a sequence: the next piece completes it through the carry
  return out;
}

// One buffer serves all iterations with `final` false, so a sequence cut at a piece end waits in
// the carry. Offsets wrap modulo data.size() - piece + 1 to keep each piece inside `data`: with
// 4194304 bytes and 65536-byte pieces they run 0 to 4128768, then 65535.
void feed_pieces(benchmark::State& state, const std::string& data, std::size_t piece) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  ProcessTextBuffer buffer(kMaxBytes, kMaxLines);
  std::size_t at = 0;
  for (auto _ : state) {
    buffer.append_bytes({bytes + at, piece}, false);
    at = (at + piece) % (data.size() - piece + 1);
  }
  benchmark::DoNotOptimize(buffer.retained_source_bytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece));
}

void BM_ascii_lines_64k(benchmark::State& state) {
  feed_pieces(state, ascii_lines(64 * kPiece), kPiece);
}
void BM_ascii_no_breaks_64k(benchmark::State& state) {
  feed_pieces(state, std::string(64 * kPiece, 'x'), kPiece);
}
void BM_mixed_utf8_64k(benchmark::State& state) {
  feed_pieces(state, mixed_utf8(64 * kPiece + 1), kPiece - 1);
}
void BM_ascii_one_byte(benchmark::State& state) { feed_pieces(state, ascii_lines(kPiece), 1); }
void BM_mixed_utf8_one_byte(benchmark::State& state) { feed_pieces(state, mixed_utf8(kPiece), 1); }

// A fresh buffer per iteration takes 1 MiB in one final call, so the time includes the drain's
// copy of the text and one length entry per character.
void BM_drain_full_buffer(benchmark::State& state) {
  const std::string data = mixed_utf8(kMaxBytes);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (auto _ : state) {
    ProcessTextBuffer buffer(kMaxBytes, kMaxLines);
    buffer.append_bytes({bytes, data.size()}, true);
    benchmark::DoNotOptimize(buffer.drain());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_ascii_lines_64k);
BENCHMARK(BM_ascii_no_breaks_64k);
BENCHMARK(BM_mixed_utf8_64k);
BENCHMARK(BM_ascii_one_byte);
BENCHMARK(BM_mixed_utf8_one_byte);
BENCHMARK(BM_drain_full_buffer);
BENCHMARK_MAIN();
