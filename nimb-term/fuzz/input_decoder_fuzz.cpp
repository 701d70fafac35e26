// Fuzz target for the input decoder: any bytes, fed whole and in pieces, must decode without fault
// and give the same events both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "nimb/term/input_decoder.hpp"
#include "nimb/term/unicode.hpp"

namespace {

void decode(std::string_view bytes, std::size_t piece, std::vector<nimb::term::Event>& events) {
  nimb::term::InputDecoder decoder;
  events.clear();
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    decoder.feed(bytes.substr(pos, piece), events);
  }
  decoder.flush(events);
  decoder.end_paste(events);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The event lists keep their capacity from one input to the next, as a reader's list would:
  // growing three fresh ones for every input took half the fuzzer's time in the allocator.
  static std::vector<nimb::term::Event> whole, ones, sevens;
  decode(bytes, bytes.empty() ? 1 : bytes.size(), whole);
  // Pieces of one byte and of an odd size cross every sequence boundary.
  decode(bytes, 1, ones);
  decode(bytes, 7, sevens);
  if (ones != whole || sevens != whole) std::abort();
  for (const auto& event : whole) {
    if (const auto* paste = std::get_if<nimb::term::PasteEvent>(&event)) {
      if (nimb::term::to_valid_utf8(paste->text) != paste->text) std::abort();
      if (paste->text.size() > nimb::term::InputDecoder::kMaxPasteBytes) std::abort();
    }
  }
  return 0;
}
