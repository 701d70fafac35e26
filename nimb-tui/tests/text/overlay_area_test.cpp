// The centred modal rectangle and the blanking of an overlay's rectangle.
#include "text/overlay_area.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_palettes.hpp"

namespace nimb::tui::display {
namespace {

using term::Rect;
using Rows = std::vector<std::string>;

TEST(OverlayArea, CenteredModal) {
  const struct {
    Rect area;
    std::optional<Rect> modal;
  } cases[] = {
      {Rect(0, 0, 29, 40), std::nullopt},
      {Rect(0, 0, 100, 7), std::nullopt},
      {Rect(0, 0, 30, 8), Rect(0, 0, 30, 8)},
      {Rect(0, 0, 37, 9), Rect(3, 0, 30, 8)},
      {Rect(0, 0, 200, 60), Rect(50, 16, 100, 28)},
      {Rect(0, 0, 50, 20), Rect(5, 2, 40, 16)},
      {Rect(10, 5, 38, 10), Rect(14, 6, 30, 8)},
      {Rect(0, 0, 65535, 65535), Rect(32717, 32753, 100, 28)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centered_modal_area(c.area), c.modal) << c.area.width << "x" << c.area.height;
  }
}

TEST(OverlayArea, ClearPaintsTheOverlayColoursAndBlanksACutWideCharacter) {
  term::Buffer buffer(Rect(0, 0, 8, 3));
  buffer.set_string(0, 0, "ab漢cdef", term::Style{});
  buffer.set_string(0, 1, "a漢bcdef", term::Style{});
  buffer.set_string(0, 2, "abcdefgh", term::Style{});
  clear_overlay_area(buffer, Rect(3, 0, 3, 2), testing::colour_palette());
  EXPECT_EQ(term::testing::dump_buffer(buffer), Rows({
                                                    "ab<fg=#d4d4d4 bg=#18181e>    </>ef",
                                                    "a漢<fg=#d4d4d4 bg=#18181e>   </>ef",
                                                    "abcdefgh",
                                                }));

  // A theme that keeps the terminal's background: `surface` fills the overlay, and a blanked wide
  // character outside it gets only the text colour.
  buffer.set_string(0, 0, "ab漢cdef", term::Style{});
  clear_overlay_area(buffer, Rect(3, 0, 3, 1), testing::terminal_background_palette());
  EXPECT_EQ(term::testing::dump_buffer(buffer)[0],
            "ab<fg=#f7f8ff> </><fg=#f7f8ff bg=#252a35>   </>ef");

  // At the frame's left edge nothing lies to the left.
  clear_overlay_area(buffer, Rect(0, 2, 2, 1), testing::monochrome_palette());
  EXPECT_EQ(term::testing::dump_buffer(buffer)[2], "<fg=#d4d4d4 bg=#181818>  </>cdefgh");
}

}  // namespace
}  // namespace nimb::tui::display
