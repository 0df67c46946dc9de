#pragma once

// The HTML sanitiser's colour and inline-style rules: which colours and style declarations survive,
// with sizes brought into a readable range, and whether a style hides its element.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvale::ui::sanitizer {

using Rgb = uint32_t;

struct Colours {
    Rgb text = 0;
    Rgb background = 0;
};

// The colour forms both this reader and the rich-text engine read the same way: "#rgb", "#rrggbb",
// "rgb(r, g, b)" and the basic names. Anything else (alpha, "transparent", system colours) is dropped
// rather than guessed, so that what is compared is what is drawn.
std::optional<Rgb> ParseColour(std::string_view value);
std::string ColourText(Rgb rgb);  // "#rrggbb"

// Text too close in brightness to what is behind it cannot be read: a contrast ratio below 1.5:1
// (black on white is 21:1; white on yellow 1.07:1).
bool Unreadable(Rgb text, Rgb background);

struct Declaration {
    std::string_view property;
    std::string value;
};

struct StyleResult {
    std::vector<Declaration> kept;  // normalised, in order
    bool hidden = false;
    std::optional<Rgb> colour, background;
};

// The declarations of an inline style (references already decoded) that are kept.
StyleResult FilterStyle(std::string_view style);

}  // namespace morvale::ui::sanitizer
