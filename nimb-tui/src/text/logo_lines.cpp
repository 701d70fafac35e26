// The logo pictures and the choice of the picture that fits.
#include "text/logo_lines.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "nimb/term/unicode.hpp"

namespace nimb::tui::display {
namespace {

// Capital block letters over 22 columns.
constexpr std::array<std::string_view, 5> kClassic{
    "█   █ ███ █    █ ████ ", "██  █  █  ██  ██ █   █", "█ █ █  █  █ ██ █ ████ ",
    "█  ██  █  █    █ █   █", "█   █ ███ █    █ ████ ",
};

// Each Braille picture's column width is given where `variants_of` wraps it, not measured from its
// rows. Rows narrower than that width are padded with spaces when drawn.
constexpr std::array<std::string_view, 16> kNimbBrailleLarge{
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣀⣀⣀⣀⣀⣀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣤⣶⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣦⣄⠀⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣄⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⣴⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⡀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⣸⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⡀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⢠⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡇⠀⠀⠀⠀",
    "⠀⠀⠀⠀⣠⣼⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀⠀⠀⠀", "⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣦⡀⠀⠀",
    "⠀⢠⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡄⠀", "⠀⣼⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀",
    "⠀⢻⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀", "⠀⠘⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡟⠀",
    "⠀⠀⠈⠻⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠟⠀⠀", "⠀⠀⠀⠀⠈⠛⠿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡟⠋⠁⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠇⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
};
constexpr std::array<std::string_view, 10> kNimbBrailleMedium{
    "⠀⠀⠀⠀⠀⠀⢀⣀⣤⣤⣤⣤⣤⣀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⢀⣴⣿⣿⣿⣿⣿⣿⣿⣿⣿⣦⡀⠀⠀⠀", "⠀⠀⠀⢰⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡄⠀⠀", "⠀⠀⠀⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⠀⠀",
    "⠀⣠⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡀⠀", "⢰⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡆", "⢸⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡿", "⠀⢻⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡿⠃",
    "⠀⠀⠉⠛⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠋⠀⠀", "⠀⠀⠀⠀⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠀⠀⠀",
};
constexpr std::array<std::string_view, 5> kNimbBrailleSmall{
    "⠀⠀⢀⣠⣤⣀⠀⠀", "⠀⣰⣿⣿⣿⣿⣷⠀", "⣠⣿⣿⣿⣿⣿⣿⣄", "⠻⣿⣿⣿⣿⣿⣿⡟", "⠀⠘⠛⠛⠛⠛⠃⠀",
};
constexpr std::array<std::string_view, 19> kMavoBrailleLarge{
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⣀⣀⣤⣤⣤⣤⣤⣤⣤⣀⣀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⢀⣠⣴⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣦⣄⡀⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⣠⣴⣿⣿⣿⣿⣿⠿⠛⠛⠉⠉⠉⠉⠉⠛⠛⠿⣿⣿⣿⣿⣿⣦⣄⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⢠⣾⣿⣿⣿⡿⠛⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠛⢿⣿⣿⣿⣷⡄⠀⠀⠀⠀",
    "⠀⠀⠀⣴⣿⣿⣿⡿⠋⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠙⢿⣿⣿⣿⣦⠀⠀⠀", "⠀⠀⣼⣿⣿⣿⠏⠀⠀⣶⣶⣶⣶⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣶⣶⣶⣶⠀⠀⠹⣿⣿⣿⣧⠀⠀",
    "⠀⣸⣿⣿⣿⠇⠀⠀⠀⣿⣿⣿⣿⣿⣆⠀⠀⠀⠀⠀⠀⠀⣰⣿⣿⣿⣿⣿⠀⠀⠀⠸⣿⣿⣿⣇⠀", "⢀⣿⣿⣿⡏⠀⠀⠀⠀⣿⣿⣿⣿⣿⣿⣷⡄⠀⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⠀⠀⠀⠀⢹⣿⣿⣿⡀",
    "⢸⣿⣿⣿⠁⠀⠀⠀⠀⣿⣿⣿⡇⠙⢿⣿⣿⣦⠀⣴⣿⣿⡿⠋⢸⣿⣿⣿⠀⠀⠀⠀⠈⣿⣿⣿⡇", "⢸⣿⣿⣿⠀⠀⠀⠀⠀⣿⣿⣿⡇⠀⠈⠻⣿⣿⣿⣿⣿⠟⠁⠀⢸⣿⣿⣿⠀⠀⠀⠀⠀⣿⣿⣿⡇",
    "⢸⣿⣿⣿⡀⠀⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠉⠉⠉⠉⠉⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⠀⢀⣿⣿⣿⡇", "⠈⣿⣿⣿⣇⠀⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⠀⣸⣿⣿⣿⠁",
    "⠀⢹⣿⣿⣿⡆⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⢰⣿⣿⣿⡏⠀", "⠀⠀⢻⣿⣿⣿⣆⠀⠀⠿⠿⠿⠇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠸⠿⠿⠿⠀⠀⣰⣿⣿⣿⡟⠀⠀",
    "⠀⠀⠀⠻⣿⣿⣿⣷⣄⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⣠⣾⣿⣿⣿⠟⠀⠀⠀", "⠀⠀⠀⠀⠘⢿⣿⣿⣿⣷⣤⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣤⣾⣿⣿⣿⡿⠃⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠙⠻⣿⣿⣿⣿⣿⣶⣤⣤⣀⣀⣀⣀⣀⣤⣤⣶⣿⣿⣿⣿⣿⠟⠋⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠈⠙⠻⢿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡿⠟⠋⠁⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠉⠉⠛⠛⠛⠛⠛⠛⠛⠉⠉⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
};
constexpr std::array<std::string_view, 10> kMavoBrailleMedium{
    "⠀⠀⠀⠀⠀⣀⣠⣤⣴⣶⣦⣤⣄⣀⠀⠀⠀⠀⠀", "⠀⠀⢀⣴⣾⡿⠟⠛⠉⠉⠉⠛⠻⢿⣷⣦⡀⠀⠀", "⠀⣠⣿⡿⢋⣀⡀⠀⠀⠀⠀⠀⢀⣀⡙⢿⣿⣄⠀", "⢠⣿⡟⠀⢸⣿⣿⣆⠀⠀⠀⣰⣿⣿⡇⠀⢻⣿⡄",
    "⣼⣿⠁⠀⢸⣿⡏⢿⣷⣤⣾⡿⢹⣿⡇⠀⠈⣿⣧", "⢻⣿⡀⠀⢸⣿⡇⠀⠙⠛⠋⠀⢸⣿⡇⠀⢀⣿⡟", "⠘⣿⣧⠀⢸⣿⡇⠀⠀⠀⠀⠀⢸⣿⡇⠀⣼⣿⠃", "⠀⠙⣿⣷⣌⠉⠁⠀⠀⠀⠀⠀⠈⠉⣡⣾⣿⠋⠀",
    "⠀⠀⠈⠻⢿⣷⣦⣤⣀⣀⣀⣤⣴⣾⡿⠟⠁⠀⠀", "⠀⠀⠀⠀⠀⠉⠙⠛⠻⠿⠟⠛⠋⠉⠀⠀⠀⠀⠀",
};
constexpr std::array<std::string_view, 5> kMavoBrailleSmall{
    "⠀⠀⠀⣠⡶⠞⠛⠳⢶⣄⠀⠀⠀", "⠀⠀⣾⠃⣶⡄⠀⢠⣶⠘⣷⠀⠀", "⠀⢸⡇⠀⣿⠙⠶⠋⣿⠀⢸⡇⠀", "⠀⠀⢿⡄⠿⠀⠀⠀⠿⢠⡿⠀⠀", "⠀⠀⠀⠙⠷⢦⣤⡴⠾⠋⠀⠀⠀",
};
constexpr std::array<std::string_view, 16> kMavoMarkBrailleLarge{
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀", "⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⣿⣿⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀",
    "⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣿⣿⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀", "⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
};
constexpr std::array<std::string_view, 10> kMavoMarkBrailleMedium{
    "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⢀⣴⣿⣦⡀⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⢀⣴⣿⠟⠉⠻⣿⣦⡀⠀⠀⠀⠀", "⠀⠀⢀⣴⣿⠟⠁⠀⣀⠀⠈⠻⣿⣦⡀⠀⠀",
    "⢀⣴⣿⠟⠁⠀⣠⣾⣿⣷⣄⠀⠈⠻⣿⣦⡀", "⠈⠻⣿⣦⡀⠀⠙⢿⣿⡿⠋⠀⢀⣴⣿⠟⠁", "⠀⠀⠈⠻⣿⣦⡀⠀⠉⠀⢀⣴⣿⠟⠁⠀⠀", "⠀⠀⠀⠀⠈⠻⣿⣦⣀⣴⣿⠟⠁⠀⠀⠀⠀",
    "⠀⠀⠀⠀⠀⠀⠈⠻⣿⠟⠁⠀⠀⠀⠀⠀⠀", "⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀",
};
constexpr std::array<std::string_view, 5> kMavoMarkBrailleSmall{
    "⠀⠀⠀⠀⣠⣶⣄⠀⠀⠀⠀", "⠀⠀⣠⡾⠋⣀⠙⢷⣄⠀⠀", "⠀⢾⣏⠀⢾⣿⡷⠀⣹⡷⠀", "⠀⠀⠙⢷⣄⠉⣠⡾⠋⠀⠀", "⠀⠀⠀⠀⠙⠶⠋⠀⠀⠀⠀",
};

// A picture's rows and the column width it is centred and padded to. The span views one of the
// static arrays above, so it stays valid for the program's life.
struct Picture {
  std::span<const std::string_view> rows;
  std::size_t width = 0;
};

// Large, medium and small, in that order.
struct Variants {
  std::array<Picture, 3> pictures;
};

// Deduces the row count from the array. `width` is taken as given, not checked against the rows.
template <std::size_t N>
constexpr Picture picture(const std::array<std::string_view, N>& rows, std::size_t width) {
  return {std::span<const std::string_view>(rows), width};
}

// The four variant sets are built once, on the first call, and returned by reference. Classic has
// one picture, used at all three sizes. In practice only its large check can pass: if 22 columns
// or 5 rows do not fit, the medium and small checks fail too.
const Variants& variants_of(StartupLogo logo) {
  static const Variants classic{
      {picture(kClassic, 22), picture(kClassic, 22), picture(kClassic, 22)}};
  static const Variants nimb{{picture(kNimbBrailleLarge, 34), picture(kNimbBrailleMedium, 20),
                              picture(kNimbBrailleSmall, 8)}};
  static const Variants mavo{{picture(kMavoBrailleLarge, 37), picture(kMavoBrailleMedium, 19),
                              picture(kMavoBrailleSmall, 13)}};
  static const Variants mark{{picture(kMavoMarkBrailleLarge, 36),
                              picture(kMavoMarkBrailleMedium, 17),
                              picture(kMavoMarkBrailleSmall, 11)}};
  switch (logo) {
    case StartupLogo::NimbBraille:
      return nimb;
    case StartupLogo::MavoBraille:
      return mavo;
    case StartupLogo::MavoMarkBraille:
      return mark;
    // Random has no pictures of its own and falls through to Classic, as does any value the switch
    // does not list.
    case StartupLogo::Random:
    case StartupLogo::Classic:
      break;
  }
  return classic;
}

// The medium and small pictures are taken only with room for their nominal heights of 10 and 5
// rows, whatever the picture's own height.
const Picture* pick(const Variants& variants, std::size_t width, std::size_t height) {
  // Tries large, then medium, then small. For example, NimbBraille in 30 by 12 cells fails large
  // (34 columns) and takes medium (20 columns, 12 ≥ 10 rows). In 30 by 8 cells it takes small. The
  // Mavo large picture also needs at least 19 rows.
  const auto& [large, medium, small] = variants.pictures;
  if (large.width <= width && large.rows.size() <= height) return &large;
  if (medium.width <= width && height >= 10) return &medium;
  if (small.width <= width && height >= 5) return &small;
  // Null when neither the smallest picture's width nor its room of 5 rows fits. `logo_lines` then
  // returns no lines.
  return nullptr;
}

}  // namespace

std::vector<term::Line> logo_lines(StartupLogo logo, std::size_t width, std::size_t height,
                                   const ResolvedPalette& palette, bool no_color) {
  std::vector<term::Line> lines;
  const Picture* chosen = pick(variants_of(logo), width, height);
  if (chosen == nullptr) return lines;

  // The fixed Mavo colour applies only to the two Mavo logos. When colour is off, the palette is
  // monochrome, or the logo is not a Mavo logo, `primary` is used if set. With no `primary` the
  // picture keeps the default style.
  const bool mavo = logo == StartupLogo::MavoBraille || logo == StartupLogo::MavoMarkBraille;
  term::Style style;
  if (mavo && !no_color && !palette.monochrome) {
    style = style.with_fg(kMavoColor);
  } else if (palette.primary) {
    style = style.with_fg(*palette.primary);
  }
  // `pick` only returns pictures no wider than `width`, so this subtraction cannot wrap. An odd
  // leftover column goes to the right. For example, width 30 with the 20-column picture gives 5
  // spaces.
  const std::string indent((width - chosen->width) / 2, ' ');
  lines.reserve(chosen->rows.size());
  for (const std::string_view row : chosen->rows) {
    std::string text(row);
    // Each row is padded to the picture's width so every line of the picture is equally wide. A
    // row already at or past that width is left as it is.
    const std::size_t row_width = term::display_width(row);
    if (row_width < chosen->width) text.append(chosen->width - row_width, ' ');
    // The indent is a separate unstyled span, so only the picture itself takes the colour.
    lines.emplace_back(
        std::vector<term::Span>{term::Span(indent), term::Span(std::move(text), style)});
  }
  return lines;
}

}  // namespace nimb::tui::display
