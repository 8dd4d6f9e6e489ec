#pragma once

// Rules that read what an item is rather than what it is called: its kind
// (by extension), its shape (by aspect ratio) and its dominant colours.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/comment_palette.hpp"
#include "records/item_meta.hpp"
#include "records/smart_folder.hpp"

namespace kavix::rules {

// ---- type

// Reads the extension and, for bookmarks, the site the item comes from.
bool match_type_rule(const records::Rule& rule, std::string_view ext, const std::optional<std::string>& medium);
inline bool match_type_rule(const records::Rule& rule, const records::ItemMeta& item) {
  return match_type_rule(rule, item.ext, item.medium);
}

// ---- shape

enum class ShapeWord : uint8_t { None, Portrait, PanoramicPortrait, Landscape, PanoramicLandscape, Square };

// An item's pixel size with the shape word derived from it, computed once per item.
struct ItemShape {
  double width = 0;
  double height = 0;
  ShapeWord word = ShapeWord::None;  // None when either side is 0
};

ItemShape item_shape(uint32_t width, uint32_t height);
// The text by which a rule names the shape; empty for None.
std::string_view shape_word_text(ShapeWord word);

bool match_shape_rule(const records::Rule& rule, const ItemShape& shape);
inline bool match_shape_rule(const records::Rule& rule, uint32_t width, uint32_t height) {
  return match_shape_rule(rule, item_shape(width, height));
}

// ---- colour

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Lab {
  double l = 0;
  double a = 0;
  double b = 0;
};

struct ColorDifference {
  double cie76 = 0;
  double ciede2000 = 0;
};

// sRGB to CIELAB under the D65 white point.
Lab srgb_to_lab(Rgb color);
// CIEDE2000 with kL = kC = kH = 1.
double ciede2000(const Lab& x, const Lab& y);
ColorDifference color_difference(Rgb x, Rgb y);

// A rule colour: the text trimmed, leading "#" dropped, then six hex digits;
// anything after the sixth is ignored.
std::optional<Rgb> parse_rule_color(std::string_view text);

bool match_color_rule(const records::Rule& rule, std::span<const records::PaletteColor> palettes);

}  // namespace kavix::rules
