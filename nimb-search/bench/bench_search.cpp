// Throughput of `scan_descriptor` on generated 256 MiB files (made on first use under
// $NIMB_BENCH_DIR, by default the build tree's bench-data directory).
//
//   bench_search                 runs the benchmarks
//   bench_search --list-cases     prints "name<TAB>path<TAB>pattern" per case, creating the files,
//   for
//                                the script that times grep on the same files
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nimb/search/literal_scanner.hpp"

namespace {

using nimb::search::ScanOptions;

// 256 << 20 is 268,435,456 bytes; file_for rebuilds any data file smaller than this, and the last
// generated line makes each file slightly larger.
constexpr std::size_t kFileSize = std::size_t{256} << 20;
// Used as the match, output-line and output-byte limits, so no limit ends a scan early and every
// iteration reads the whole file.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Xorshift with shifts 13, 7 and 17: the same seed always yields the same sequence, so a file
  // rebuilt from scratch has the same contents.
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Plain modulo, so n must be non-zero; for example, below(8) yields 0..7.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::vector<std::string> ascii_words(Rng& rng) {
  // Letters a..w only, so patterns with x, y, z or '_' never occur by chance.
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    // 2 + below(8) gives words of 2 to 9 letters.
    const std::size_t len = 2 + rng.below(8);
    for (std::size_t k = 0; k < len; ++k) w += static_cast<char>('a' + rng.below(23));
    words.push_back(w);
  }
  return words;
}

std::vector<std::string> cjk_words(Rng& rng) {
  // Characters U+4E00..U+5DFF, never U+9xxx, which the CJK pattern uses.
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const std::size_t len = 1 + rng.below(4);
    for (std::size_t k = 0; k < len; ++k) {
      // cp ranges from 0x4E00 to 0x4E00 + 0xFFF = 0x5DFF, so every character takes three UTF-8
      // bytes.
      const unsigned cp = 0x4E00 + static_cast<unsigned>(rng.below(0x1000));
      // Standard three-byte encoding; for cp = 0x4E00, the bytes are E4 B8 80.
      w += static_cast<char>(0xE0 | (cp >> 12));
      w += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      w += static_cast<char>(0x80 | (cp & 0x3F));
    }
    words.push_back(w);
  }
  return words;
}

struct Case {
  const char* name;
  const char* file;  // cases with the same file share it
  std::string pattern;
  std::uint64_t context_lines;
  std::uint64_t max_line_chars;
  // Appends one line (without its terminator) to `out`.
  void (*line)(Rng&, const std::vector<std::string>&, const std::string& pattern, std::string& out);
  bool cjk;
};

// Joins `count` random words with single spaces and adds no leading or trailing space.
void words_line(Rng& rng, const std::vector<std::string>& words, std::size_t count,
                std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ' ';
    out += words[rng.below(words.size())];
  }
}

const Case kCases[] = {
    {"ascii_no_match", "ascii_words", "missing_word", 0, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string&, std::string& out) {
       words_line(rng, w, 3 + rng.below(12), out);
     },
     false},
    // The same file, with a pattern whose last byte never occurs: the best case for a skipping
    // search.
    {"ascii_no_match_z", "ascii_words", "needle_zz", 0, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string&, std::string& out) {
       words_line(rng, w, 3 + rng.below(12), out);
     },
     false},
    {"ascii_dense", "ascii_dense", "missing_word", 0, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string& p, std::string& out) {
       // Every line matches.
       words_line(rng, w, 1 + rng.below(6), out);
       // Spaces on both sides keep the pattern from merging with the neighbouring words.
       out += ' ' + p + ' ';
       words_line(rng, w, 1 + rng.below(6), out);
     },
     false},
    {"ascii_context2", "ascii_context2", "missing_word", 2, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string& p, std::string& out) {
       // One line in 50 matches, each with two lines of context on both sides.
       words_line(rng, w, 3 + rng.below(12), out);
       // below(50) == 0 holds on average once per 50 lines.
       if (rng.below(50) == 0) out += ' ' + p;
     },
     false},
    {"cjk_no_match", "cjk", "\xe9\x9b\xb7\xe9\x9b\xa8", 0, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string&, std::string& out) {
       words_line(rng, w, 5 + rng.below(15), out);
       out += "\xe3\x80\x82";
     },
     true},
    {"ascii_long_lines", "ascii_long_lines", "missing_word", 0, 4096,
     [](Rng& rng, const std::vector<std::string>& w, const std::string&, std::string& out) {
       // Lines of 3800 to 4096 characters against a limit of 4096.
       const std::size_t target = 3800 + rng.below(297);
       // Appends whole words plus spaces until the target is reached, then cuts back to exactly
       // `target` bytes. This may split the last word.
       const std::size_t start = out.size();
       while (out.size() - start < target) {
         out += w[rng.below(w.size())];
         out += ' ';
       }
       out.resize(start + target);
     },
     false},
};

std::string bench_dir() {
  const char* dir = std::getenv("NIMB_BENCH_DIR");
  // NIMB_BENCH_DATA_DIR is the build-time default used when the variable is unset.
  return dir != nullptr ? dir : NIMB_BENCH_DATA_DIR;
}

std::string file_for(const Case& c) {
  const std::string dir = bench_dir();
  ::mkdir(dir.c_str(), 0755);
  // Cases that name the same `file` map to one path; the first case that needs it builds it, and
  // later cases reuse it.
  const std::string path = dir + "/search_" + c.file + ".txt";
  struct stat st {};
  // Only the size is checked, so an existing file is reused without reading its contents.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= kFileSize)
    return path;
  // The seed depends only on the file name's length, so every rebuild of a given file starts from
  // the same state.
  Rng rng(0x9E3779B97F4A7C15ULL ^ std::strlen(c.file));
  const std::vector<std::string> words = c.cjk ? cjk_words(rng) : ascii_words(rng);
  std::string data;
  // The extra 8192 bytes leave room for the final line and newline, which push the data past
  // kFileSize.
  data.reserve(kFileSize + 8192);
  while (data.size() < kFileSize) {
    c.line(rng, words, c.pattern, data);
    data += '\n';
  }
  // Writing to ".part" and then renaming means the final name appears only after a complete write.
  const std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
    std::exit(1);
  }
  std::rename(tmp.c_str(), path.c_str());
  return path;
}

void run_case(benchmark::State& state, const Case& c) {
  const std::string path = file_for(c);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The file size comes from seeking to the end. Scans reopen the file on their own, so this
  // offset change does not affect them.
  const auto size = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END));
  ScanOptions o;
  o.pattern = c.pattern;
  o.display_path = "bench.txt";
  o.context_lines = c.context_lines;
  o.remaining_matches = kUnlimited;
  o.max_output_lines = kUnlimited;
  o.max_output_bytes = kUnlimited;
  o.max_line_chars = c.max_line_chars;
  // Never set, so no scan is cancelled.
  const std::atomic<bool> cancelled{false};
  std::uint64_t matches = 0;
  std::size_t lines = 0;
  // Each iteration scans the whole file; the counters keep the values from the last iteration.
  for (auto _ : state) {
    auto result = nimb::search::scan_descriptor(fd, o, cancelled);
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      break;
    }
    matches = result->match_count;
    lines = result->lines.size();
    benchmark::DoNotOptimize(result);
  }
  ::close(fd);
  // Bytes per second is computed from iterations times the file size; for example, 3 iterations
  // count 3 × 256 MiB.
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["out_lines"] = static_cast<double>(lines);
}

}  // namespace

int main(int argc, char** argv) {
  // Prints each case and creates any missing files, then exits without running benchmarks.
  if (argc > 1 && std::strcmp(argv[1], "--list-cases") == 0) {
    for (const Case& c : kCases)
      std::printf("%s\t%s\t%s\n", c.name, file_for(c).c_str(), c.pattern.c_str());
    return 0;
  }
  for (const Case& c : kCases) {
    // Captures a reference to an element of the static kCases array, which lives until the program
    // exits.
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { run_case(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Registration comes first, so benchmark flags such as filters apply to the registered cases.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
