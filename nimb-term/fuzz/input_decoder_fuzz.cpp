// Fuzz target for the input decoder: any bytes, fed whole and in pieces, must decode without fault
// and give the same events both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nimb/term/input_decoder.hpp"
#include "nimb/term/unicode.hpp"

namespace {

std::vector<nimb::term::Event> decode(std::string_view bytes, std::size_t piece) {
  nimb::term::InputDecoder decoder;
  std::vector<nimb::term::Event> events;
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    decoder.feed(bytes.substr(pos, piece), events);
  }
  decoder.flush(events);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whole = decode(bytes, bytes.size() == 0 ? 1 : bytes.size());
  // Pieces of one byte and of an odd size cross every sequence boundary.
  if (decode(bytes, 1) != whole || decode(bytes, 7) != whole) std::abort();
  for (const auto& event : whole) {
    if (const auto* paste = std::get_if<nimb::term::PasteEvent>(&event)) {
      if (nimb::term::to_valid_utf8(paste->text) != paste->text) std::abort();
      if (paste->text.size() > nimb::term::InputDecoder::kMaxPasteBytes) std::abort();
    }
  }
  return 0;
}
