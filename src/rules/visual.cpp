/*
 * Matches the type, shape and colour rules of a smart folder against one item. Type rules compare
 * the rule text with the item's extension, either directly or through a named class of extensions,
 * with bookmark sites as extra classes that also read the item's medium. Shape rules classify an
 * item's pixel size once into a shape word, then compare words or, for a custom rule, aspect
 * ratios. Colour rules first screen the item's leading palette entries cheaply by exact value and
 * per-channel distance, and only then convert to CIELAB and measure CIE76 and CIEDE2000
 * differences against the rule colour.
 */
#include "rules/visual.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "rules/matchers.hpp"
#include "rules/vocabulary.hpp"

namespace kavix::rules {

namespace {

// ---- type classes

template <size_t N>
using Exts = std::array<std::string_view, N>;

constexpr Exts<9> kModel = {"glb", "obj", "fbx", "3ds", "3mf", "dae", "ifc", "ply", "stl"};
constexpr Exts<18> kRaw = {"arw", "cr2", "cr3", "crw", "dng", "raf", "rw2", "orf", "nef",
                           "nrw", "raw", "3fr", "erf", "srw", "sr2", "pef", "x3f", "mrw"};
constexpr Exts<26> kImage = {"png", "jpg", "jxl",  "jpe",  "gif",  "tif",  "psd",  "psb",  "svg",
                             "bmp", "ico", "hif",  "tga",  "dds",  "hdr",  "exr",  "jfif", "insp",
                             "tiff", "jpeg", "psdt", "icns", "webp", "avif", "heic", "heif"};
constexpr Exts<5> kFont = {"ttf", "otf", "ttc", "woff", "woff2"};
constexpr Exts<2> kWord = {"doc", "docx"};
constexpr Exts<2> kExcel = {"xls", "xlsx"};
constexpr Exts<3> kPowerpoint = {"ppt", "pptx", "potx"};
constexpr Exts<3> kPresentation = {"ppt", "key", "pptx"};
constexpr Exts<10> kOffice = {"doc", "xls", "ppt", "key", "docx", "xlsx", "pptx", "potx", "pages", "numbers"};
constexpr Exts<18> kVideo = {"ts",  "3gp", "360", "afx", "vap", "eva", "mp4", "mov",  "m4v",
                             "mkv", "avi", "wmv", "mpg", "mts", "flv", "f4v", "webm", "m2ts"};
constexpr Exts<6> kAudio = {"mp3", "wav", "ogg", "aac", "m4a", "flac"};

struct TypeClass {
  std::string_view name;
  std::span<const std::string_view> exts;
};

// Several names share one extension list, so "3d" and "model", "image" and "base", "video" and
// "videos" match the same items; type_hit stops at the first entry whose name matches.
constexpr std::array<TypeClass, 14> kTypeClasses = {{
    {"3d", kModel},
    {"model", kModel},
    {"raw", kRaw},
    {"image", kImage},
    {"base", kImage},
    {"font", kFont},
    {"word", kWord},
    {"excel", kExcel},
    {"powerpoint", kPowerpoint},
    {"presentation", kPresentation},
    {"office", kOffice},
    {"video", kVideo},
    {"videos", kVideo},
    {"audio", kAudio},
}};

// Bookmarks ("url" items) of these sites form classes of their own.
constexpr std::array<std::string_view, 3> kBookmarkSites = {"youtube", "bilibili", "vimeo"};
constexpr std::string_view kBookmarkExt = "url";

// Tried in order: the rule text equal to the extension itself, then a class name, then a bookmark
// site. For example "image" with "png" hits through kImage, while "youtube" hits only an item with
// extension "url" whose medium is "youtube". Comparisons are byte for byte, so letter case must
// already agree.
bool type_hit(std::string_view v, std::string_view ext, const std::optional<std::string>& medium) {
  if (v == ext) return true;
  // An empty rule text names no class, so it can only have matched an empty extension just above.
  if (v.empty()) return false;
  for (const TypeClass& c : kTypeClasses) {
    if (c.name != v) continue;
    return std::find(c.exts.begin(), c.exts.end(), ext) != c.exts.end();
  }
  if (std::find(kBookmarkSites.begin(), kBookmarkSites.end(), v) != kBookmarkSites.end())
    return ext == kBookmarkExt && medium && *medium == v;
  return false;
}

// ---- colour helpers

int hex_digit(char c) {
  // Returns -1 for any character outside 0-9, a-f and A-F so the caller can reject the whole
  // colour.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgb> palette_rgb(const records::PaletteColor& p) {
  // A palette entry with fewer than three components gives none; components past the third are
  // ignored.
  if (p.color.size() < 3) return std::nullopt;
  return Rgb{p.color[0], p.color[1], p.color[2]};
}

bool is_grey(Rgb c) {
  const int r = c.red, g = c.green, b = c.blue;
  // Grey means all three channels lie within 7 of each other, so (120, 125, 127) counts while
  // (120, 128, 128) does not.
  return std::abs(r - g) <= 7 && std::abs(r - b) <= 7 && std::abs(g - b) <= 7;
}

// Compared as int so the difference of two bytes can be negative before its absolute value is
// taken.
bool within(uint8_t x, uint8_t y, int limit) { return std::abs(int{x} - int{y}) <= limit; }

double linearise(uint8_t byte) {
  const double c = byte / 255.0;
  // Undoes the sRGB transfer curve: linear below the 0.04045 knee, a 2.4 power above it; the
  // result lies in [0, 1].
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The CIELAB companding function: a cube root above the 0.008856 threshold and a straight line
// below it.
double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

constexpr double kDeg = 180.0 / std::numbers::pi;
double radians(double degrees) { return degrees / kDeg; }

// Hue angle in degrees in [0, 360); 0 when both components are 0.
double hue_degrees(double b, double a) {
  if (a == 0 && b == 0) return 0;
  double h = std::atan2(b, a) * kDeg;
  // atan2 gives angles in (-180, 180]; negative ones are shifted up by a full turn.
  if (h < 0) h += 360;
  return h;
}

}  // namespace

bool match_type_rule(const records::Rule& rule, std::string_view ext, const std::optional<std::string>& medium) {
  // Any method other than equal or unequal never matches, whatever the item.
  const bool equal = rule.method == "equal";
  if (!equal && rule.method != "unequal") return false;
  const bool hit = type_hit(rule_value_text(rule), ext, medium);
  return equal ? hit : !hit;
}

ItemShape item_shape(uint32_t width, uint32_t height) {
  // Sides are kept as doubles so the custom-ratio comparison divides without integer truncation.
  ItemShape s{static_cast<double>(width), static_cast<double>(height), ShapeWord::None};
  // A zero side leaves the word None, which every shape rule treats as a miss.
  if (width == 0 || height == 0) return s;
  constexpr double kPanoramic = 2.5;
  // The panoramic threshold is a long-to-short ratio of 2.5: 2000 by 1000 gives 2 and is
  // Landscape, 3000 by 1000 gives 3 and is PanoramicLandscape, and 1000 by 2500 gives exactly 2.5
  // and is PanoramicPortrait.
  if (s.width < s.height)
    s.word = s.height / s.width < kPanoramic ? ShapeWord::Portrait : ShapeWord::PanoramicPortrait;
  else if (s.width > s.height)
    s.word = s.width / s.height < kPanoramic ? ShapeWord::Landscape : ShapeWord::PanoramicLandscape;
  else
    s.word = ShapeWord::Square;
  return s;
}

std::string_view shape_word_text(ShapeWord word) {
  switch (word) {
    case ShapeWord::Portrait: return "portrait";
    case ShapeWord::PanoramicPortrait: return "panoramic-portrait";
    case ShapeWord::Landscape: return "landscape";
    case ShapeWord::PanoramicLandscape: return "panoramic-landscape";
    case ShapeWord::Square: return "square";
    case ShapeWord::None: break;
  }
  return {};
}

bool match_shape_rule(const records::Rule& rule, const ItemShape& shape) {
  // An item without a shape fails the rule outright, even when the method would otherwise invert
  // the hit.
  if (shape.word == ShapeWord::None) return false;
  const std::string v = rule_value_text(rule);
  bool hit = false;
  if (v == "custom") {
    // A custom rule needs both sides present and positive; it then compares width over height of
    // the rule and of the item, so a 16 by 9 rule matches 1920 by 1080 only when the two quotients
    // agree within a very small absolute tolerance.
    if (!rule.width || !rule.height || !(*rule.width > 0) || !(*rule.height > 0)) return false;
    hit = std::abs(*rule.width / *rule.height - shape.width / shape.height) < 2.220446049250313e-16;
  } else {
    hit = v == shape_word_text(shape.word);
  }
  // Any method other than equal inverts the hit.
  return rule.method == "equal" ? hit : !hit;
}

// Linearised channels go through the sRGB-to-XYZ matrix, with X and Z divided by the D65 white so
// that white (255, 255, 255) lands at X = Y = Z = 1 and so at L = 100, a = b = 0.
Lab srgb_to_lab(Rgb color) {
  const double r = linearise(color.red), g = linearise(color.green), b = linearise(color.blue);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const Lab& x, const Lab& y) {
  constexpr double k25pow7 = 6103515625.0;  // 25^7
  // Chroma from the original a* and b*, then the factor g that stretches a* according to the
  // seventh power of their mean chroma.
  const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
  const double cmean7 = std::pow((c1 + c2) / 2, 7);
  const double g = 0.5 * (1 - std::sqrt(cmean7 / (cmean7 + k25pow7)));
  const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
  const double c1p = std::hypot(a1, x.b), c2p = std::hypot(a2, y.b);
  const double h1 = hue_degrees(x.b, a1), h2 = hue_degrees(y.b, a2);

  const double dl = y.l - x.l;
  const double dc = c2p - c1p;
  // When either adjusted chroma is zero the hue is undefined, so the hue difference stays 0 and
  // the mean hue below is the unhalved sum.
  const bool achromatic = c1p * c2p == 0;
  double dh = 0;
  if (!achromatic) {
    dh = h2 - h1;
    // Hue differences wrap into [-180, 180]: hues 350 and 10 give -340, which becomes 20.
    if (dh > 180)
      dh -= 360;
    else if (dh < -180)
      dh += 360;
  }
  // Turns the hue angle difference into a hue distance scaled by the geometric mean of the two
  // chromas.
  const double dhh = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2));

  const double lmean = (x.l + y.l) / 2;
  const double cmeanp = (c1p + c2p) / 2;
  double hmean = h1 + h2;
  if (!achromatic) {
    // The mean hue takes the short way round the circle: 300 and 40 are 260 apart with a sum below
    // 360, giving 350; 350 and 10 sum to 360, giving 0.
    if (std::abs(h1 - h2) <= 180)
      hmean /= 2;
    else if (hmean < 360)
      hmean = (hmean + 360) / 2;
    else
      hmean = (hmean - 360) / 2;
  }

  const double t = 1 - 0.17 * std::cos(radians(hmean - 30)) + 0.24 * std::cos(radians(2 * hmean)) +
                   0.32 * std::cos(radians(3 * hmean + 6)) - 0.20 * std::cos(radians(4 * hmean - 63));
  const double dtheta = 30 * std::exp(-std::pow((hmean - 275) / 25, 2));
  const double cmeanp7 = std::pow(cmeanp, 7);
  const double rc = 2 * std::sqrt(cmeanp7 / (cmeanp7 + k25pow7));
  const double l50 = (lmean - 50) * (lmean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cmeanp;
  const double sh = 1 + 0.015 * cmeanp * t;
  // RT couples the chroma and hue terms, its rotation peaking for mean hues near 275 degrees.
  const double rt = -std::sin(radians(2 * dtheta)) * rc;

  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  // With kL, kC and kH all 1, each difference is divided only by its weighting function.
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

ColorDifference color_difference(Rgb x, Rgb y) {
  // CIE76 is the plain Euclidean distance in Lab; both measures are returned so match_color_rule
  // can require each.
  const Lab lx = srgb_to_lab(x), ly = srgb_to_lab(y);
  const double dl = lx.l - ly.l, da = lx.a - ly.a, db = lx.b - ly.b;
  return ColorDifference{std::sqrt(dl * dl + da * da + db * db), ciede2000(lx, ly)};
}

std::optional<Rgb> parse_rule_color(std::string_view text) {
  // All leading "#" characters are dropped, so "##ff8000" parses like "ff8000".
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Only the first six characters are read: "ff8000zz" gives (255, 128, 0), while "fff" is too
  // short and gives none.
  if (text.size() < 6) return std::nullopt;
  std::array<uint8_t, 3> channels{};
  for (size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two hex digits per channel, high digit first: "8" and "0" give 8 * 16 + 0 = 128.
    channels[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

bool match_color_rule(const records::Rule& rule, std::span<const records::PaletteColor> palettes) {
  // An item without a palette matches no colour rule, grayscale included.
  if (palettes.empty()) return false;

  if (rule.method == "grayscale") {
    // Grayscale holds when every entry that counts is grey; the negated comparison means an entry
    // whose ratio is below 0.02 or NaN, or whose colour is unreadable, is skipped rather than
    // failing the rule.
    return std::all_of(palettes.begin(), palettes.end(), [](const records::PaletteColor& p) {
      const auto rgb = palette_rgb(p);
      return !(p.ratio >= 0.02) || !rgb || is_grey(*rgb);
    });
  }

  const auto target = parse_rule_color(rule_value_text(rule));
  if (!target) return false;
  // The accuracy method uses a tolerance of 10; any other method uses 20.
  const double tolerance = rule.method == "accuracy" ? 10 : 20;

  // Only a colour that dominates the picture (a third or more) can qualify.
  const auto first = palette_rgb(palettes[0]);
  // The negated comparison also rejects a NaN ratio.
  if (!first || !(palettes[0].ratio >= 33)) return false;
  constexpr int kGate = 96;
  // A per-channel screen on the first entry only: a difference above 96 in any channel fails the
  // rule before any Lab conversion, and a near second colour cannot rescue a far first one.
  if (!within(first->red, target->red, kGate) || !within(first->green, target->green, kGate) ||
      !within(first->blue, target->blue, kGate))
    return false;

  const std::optional<Rgb> second = palettes.size() > 1 ? palette_rgb(palettes[1]) : std::nullopt;
  // An exact match of the first or second colour succeeds without further ratio checks, so a first
  // entry at exactly 33 can only match this way.
  if (*first == *target || (second && *second == *target)) return true;

  auto near = [&](Rgb c) {
    const ColorDifference d = color_difference(*target, c);
    // Both distances must pass: with tolerance 20, CIE76 must be under 70 and CIEDE2000 under 20.
    return d.cie76 < tolerance + 50 && d.ciede2000 < tolerance;
  };
  // Near matches need a ratio strictly above 33, checked for the first entry and then the second.
  if (palettes[0].ratio > 33 && near(*first)) return true;
  return second && palettes[1].ratio > 33 && near(*second);
}

}  // namespace kavix::rules
