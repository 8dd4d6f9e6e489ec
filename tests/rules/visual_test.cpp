/*
 * Checks the colour maths and the type, shape and colour rule matchers against tables of expected
 * results. CIEDE2000 is compared with reference pairs in both argument orders, srgb_to_lab with
 * known colours, and color_difference for both its CIE76 and CIEDE2000 measures. Each rule test
 * builds a Rule from a property, a method and JSON value text with the local rule helper, then
 * passes it with an ItemMeta, a pixel size or a palette to match_type_rule, match_shape_rule or
 * match_color_rule. The last test pins the distances that the colour table's near cases rely on.
 */
#include "rules/visual.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"

namespace kavix::rules {
namespace {

using records::ItemMeta;
using records::PaletteColor;
using records::Rule;

// A text that does not parse records a failure naming the text and returns a default Value, so the
// table keeps running.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Leaves unit, width and height unset; shape_rule sets width and height afterwards for custom
// ratios.
Rule rule(std::string property, std::string method, std::string_view value) {
  Rule r;
  r.property = std::move(property);
  r.method = std::move(method);
  r.value = parse(value);
  return r;
}

// ---- CIEDE2000 and the colour conversion

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data and mathematical
// observations", Table 1.
struct SharmaPair {
  Lab x;
  Lab y;
  // Expected CIEDE2000 difference between x and y, given to four decimals.
  double de00;
};
// Thirty-four rows; the first test checks that count, so adding or removing a row means changing
// it there too.
const SharmaPair kSharma[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(Ciede2000, MatchesThePublishedReferencePairsToFourDecimals) {
  int row = 0;
  for (const SharmaPair& p : kSharma) {
    ++row;
    // A tolerance of 0.00005 is half a unit in the fourth decimal, so the result must round to the
    // table value; the reversed call checks that the order of arguments does not matter.
    EXPECT_NEAR(ciede2000(p.x, p.y), p.de00, 0.00005) << "pair " << row;
    EXPECT_NEAR(ciede2000(p.y, p.x), p.de00, 0.00005) << "pair " << row << " reversed";
  }
  // Catches a table that has silently lost or gained rows.
  EXPECT_EQ(row, 34);
}

TEST(Ciede2000, IdenticalAndAchromaticColours) {
  // Identical inputs must give exactly zero, not just a tiny value.
  EXPECT_EQ(ciede2000({50, 10, -10}, {50, 10, -10}), 0.0);
  // Both chromas zero: only lightness differs.
  const double d = ciede2000({40, 0, 0}, {60, 0, 0});
  EXPECT_GT(d, 0.0);
  // Exact equality: swapping two achromatic colours must give the same double bit for bit.
  EXPECT_EQ(d, ciede2000({60, 0, 0}, {40, 0, 0}));
}

// Each case converts one 8-bit colour and compares L, a and b within 0.01; greys such as 1,1,1
// must come out with a and b at zero.
TEST(SrgbToLab, KnownColours) {
  struct Case {
    Rgb rgb;
    Lab lab;
  };
  const Case cases[] = {
      {{255, 255, 255}, {100.0, 0.0, 0.0}},
      {{0, 0, 0}, {0.0, 0.0, 0.0}},
      {{255, 0, 0}, {53.2408, 80.0925, 67.2032}},
      {{0, 255, 0}, {87.7347, -86.1827, 83.1793}},
      {{0, 0, 255}, {32.2970, 79.1875, -107.8602}},
      {{1, 1, 1}, {0.2742, 0.0, 0.0}},  // below the linear-segment threshold
  };
  for (const Case& c : cases) {
    const Lab lab = srgb_to_lab(c.rgb);
    // Names the failing colour in the failure message.
    const std::string label = std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
                              std::to_string(c.rgb.blue);
    EXPECT_NEAR(lab.l, c.lab.l, 0.01) << label;
    EXPECT_NEAR(lab.a, c.lab.a, 0.01) << label;
    EXPECT_NEAR(lab.b, c.lab.b, 0.01) << label;
  }
}

TEST(ColorDifference, GivesBothMeasures) {
  const ColorDifference same = color_difference({12, 200, 7}, {12, 200, 7});
  EXPECT_EQ(same.cie76, 0.0);
  EXPECT_EQ(same.ciede2000, 0.0);
  // Pure red against pure blue: about 176.31 in CIE76 but 52.88 in CIEDE2000, within 0.05, so the
  // two measures differ widely for the same pair.
  const ColorDifference rb = color_difference({255, 0, 0}, {0, 0, 255});
  EXPECT_NEAR(rb.cie76, 176.31, 0.05);
  EXPECT_NEAR(rb.ciede2000, 52.88, 0.05);
}

// ---- type

ItemMeta typed(std::string ext, std::optional<std::string> medium = std::nullopt) {
  // Sets only the extension and, for bookmarks, the medium; every other ItemMeta field keeps its
  // default.
  ItemMeta m;
  m.ext = std::move(ext);
  m.medium = std::move(medium);
  return m;
}

TEST(TypeRule, ClassesAndDirectExtensions) {
  struct Case {
    std::string_view method;
    std::string_view value;
    ItemMeta item;
    bool expected;
  };
  // The rows expect case-sensitive matching of both value and extension, no leading dot, and class
  // names only as written (videos and model do not match). Unequal negates equal, and contain
  // matched no row. For bookmarks, url matches any url item whatever its medium, while a medium
  // name matches only a url item whose medium is exactly that text.
  const std::vector<Case> cases = {
      {"equal", R"("image")", typed("jpeg"), true},
      {"equal", R"("image")", typed("heic"), true},
      {"equal", R"("image")", typed("JPG"), false},
      {"equal", R"("base")", typed("webp"), true},
      {"equal", R"("jpg")", typed("jpg"), true},
      {"equal", R"("png")", typed("jpg"), false},
      {"equal", R"("Image")", typed("jpg"), false},
      {"equal", R"(".jpg")", typed("jpg"), false},
      {"equal", R"("3d")", typed("stl"), true},
      {"equal", R"("model")", typed("gltf"), false},
      {"equal", R"("raw")", typed("cr3"), true},
      {"equal", R"("font")", typed("woff2"), true},
      {"equal", R"("word")", typed("docx"), true},
      {"equal", R"("excel")", typed("xlsx"), true},
      {"equal", R"("powerpoint")", typed("potx"), true},
      {"equal", R"("presentation")", typed("key"), true},
      {"equal", R"("presentation")", typed("potx"), false},
      {"equal", R"("office")", typed("numbers"), true},
      {"equal", R"("video")", typed("m2ts"), true},
      {"equal", R"("videos")", typed("mpeg"), false},
      {"equal", R"("audio")", typed("flac"), true},
      {"equal", R"("audio")", typed("mp4"), false},
      {"unequal", R"("office")", typed("png"), true},
      {"unequal", R"("office")", typed("doc"), false},
      {"contain", R"("office")", typed("doc"), false},
      {"contain", R"("office")", typed("png"), false},
      // Bookmarks.
      {"equal", R"("url")", typed("url"), true},
      {"equal", R"("url")", typed("url", "youtube"), true},
      {"equal", R"("youtube")", typed("url", "youtube"), true},
      {"equal", R"("youtube")", typed("url"), false},
      {"equal", R"("youtube")", typed("url", "vimeo"), false},
      {"equal", R"("vimeo")", typed("url", "vimeo"), true},
      {"equal", R"("bilibili")", typed("url", "bilibili"), true},
      {"equal", R"("youtube")", typed("mp4", "youtube"), false},
      {"equal", R"("youtube")", typed("url", "YouTube"), false},
      {"unequal", R"("youtube")", typed("url", "vimeo"), true},
      // Values that are not texts read through the value text.
      {"equal", R"(["png"])", typed("png"), true},
      {"equal", "null", typed(""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_type_rule(rule("type", std::string(c.method), c.value), c.item), c.expected)
        << c.method << " " << c.value << " ext " << c.item.ext << " medium " << c.item.medium.value_or("<none>");
  }
}

// ---- shape

TEST(ShapeRule, ShapeWords) {
  struct Case {
    uint32_t w;
    uint32_t h;
    ShapeWord word;
  };
  // A ratio of 2.5 or more either way is panoramic: 250x100 is, 249x100 is not. A zero side gives
  // None, and 4000000000x1 checks that a width near the top of uint32_t still classifies.
  const Case cases[] = {
      {250, 100, ShapeWord::PanoramicLandscape}, {249, 100, ShapeWord::Landscape},
      {100, 100, ShapeWord::Square},             {100, 250, ShapeWord::PanoramicPortrait},
      {100, 249, ShapeWord::Portrait},           {0, 100, ShapeWord::None},
      {100, 0, ShapeWord::None},                 {4000000000u, 1, ShapeWord::PanoramicLandscape},
  };
  // Only the word in item_shape's result is checked here.
  for (const Case& c : cases) EXPECT_EQ(item_shape(c.w, c.h).word, c.word) << c.w << "x" << c.h;
}

TEST(ShapeRule, Methods) {
  // Custom shapes take their ratio from the rule's width and height fields, which the plain rule
  // helper leaves unset.
  auto shape_rule = [](std::string method, std::string_view value, std::optional<double> w = std::nullopt,
                       std::optional<double> h = std::nullopt) {
    Rule r = rule("shape", std::move(method), value);
    r.width = w;
    r.height = h;
    return r;
  };
  struct Case {
    Rule rule;
    uint32_t w;
    uint32_t h;
    bool expected;
  };
  // Named shapes match case-sensitively, but an item with a zero side fails every method. A custom
  // rule compares the item's ratio with width to height: at 16 to 9, 1920x1080 matches and
  // 1920x1200 does not. A missing, zero or negative rule side, or a zero item side, fails both
  // equal and unequal.
  const std::vector<Case> cases = {
      {shape_rule("equal", R"("panoramic-landscape")"), 250, 100, true},
      {shape_rule("equal", R"("landscape")"), 250, 100, false},
      {shape_rule("equal", R"("landscape")"), 249, 100, true},
      {shape_rule("equal", R"("square")"), 100, 100, true},
      {shape_rule("unequal", R"("square")"), 100, 100, false},
      {shape_rule("unequal", R"("square")"), 120, 100, true},
      {shape_rule("contain", R"("square")"), 120, 100, true},  // any other method negates
      {shape_rule("equal", R"("Square")"), 100, 100, false},
      {shape_rule("unequal", R"("square")"), 0, 100, false},
      {shape_rule("equal", R"("square")"), 0, 0, false},
      {shape_rule("equal", R"("custom")", 16, 9), 1920, 1080, true},
      {shape_rule("equal", R"("custom")", 16, 9), 1920, 1200, false},
      {shape_rule("unequal", R"("custom")", 16, 9), 1920, 1200, true},
      {shape_rule("equal", R"("custom")", std::nullopt, 9), 1920, 1080, false},
      {shape_rule("unequal", R"("custom")", std::nullopt, 9), 1920, 1080, false},
      {shape_rule("unequal", R"("custom")", 16, 0), 1920, 1080, false},
      {shape_rule("unequal", R"("custom")", -16, 9), 1920, 1080, false},
      {shape_rule("unequal", R"("custom")", 16, 9), 0, 1080, false},
  };
  // Rows are counted from one, so a failure names its table row.
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    EXPECT_EQ(match_shape_rule(c.rule, c.w, c.h), c.expected)
        << "row " << row << ": " << c.rule.method << " " << c.w << "x" << c.h;
  }
}

// ---- colour

PaletteColor entry(uint8_t r, uint8_t g, uint8_t b, double ratio) { return PaletteColor{{r, g, b}, ratio}; }

// The rows expect white space at both ends to be trimmed, including U+3000 and U+00A0, then one or
// two leading # signs, then exactly six hex digits in either case, with anything after them
// ignored. Five digits, a non-hex digit, a space after #, an empty text or a 0x prefix give
// nullopt.
TEST(ColorRule, ParseRuleColor) {
  struct Case {
    std::string_view text;
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"#FF8000", Rgb{255, 128, 0}},
      {"ff8000", Rgb{255, 128, 0}},
      {"  ##aBcDeF  ", Rgb{0xAB, 0xCD, 0xEF}},
      {"\u3000#010203\u00a0", Rgb{1, 2, 3}},
      {"#0102039", Rgb{1, 2, 3}},
      {"#010203zz", Rgb{1, 2, 3}},
      {"#01020", std::nullopt},
      {"#01020G", std::nullopt},
      {"# 010203", std::nullopt},
      {"", std::nullopt},
      {"0x0102", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rule_color(c.text), c.rgb) << c.text;
}

// In these rows an empty palette never matches, even for grayscale. Grayscale passed with a red
// entry at ratio 0.01 but failed with one at 0.02, passed a channel spread of 7 but not 8, and
// skipped entries with only two channels.
TEST(ColorRule, Table) {
  struct Case {
    std::string label;
    std::string method;
    std::string_view value;
    std::vector<PaletteColor> palette;
    bool expected;
  };
  // For colours, an exact first entry needs a ratio of at least 33 and a near one needs more than
  // 33; a near second entry also needs more than 33, while an exact second entry matched at a
  // ratio of 1. A pure blue first entry, or a first entry with two channels, made an exact second
  // entry fail, and a third entry never matched. Equal allows CIEDE2000 below 20 and CIE76 below
  // 70, accuracy is tighter, and any other method acts like equal.
  const std::vector<Case> cases = {
      {"no palette", "equal", R"("#FF0000")", {}, false},
      {"no palette grayscale", "grayscale", "null", {}, false},
      {"grayscale ignores a small red entry", "grayscale", "null",
       {entry(128, 128, 128, 60), entry(255, 0, 0, 0.01), entry(20, 27, 22, 30)}, true},
      {"grayscale fails on a red entry", "grayscale", "null", {entry(128, 128, 128, 60), entry(255, 0, 0, 0.02)},
       false},
      {"grayscale allows a difference of 7", "grayscale", "null", {entry(100, 107, 100, 50)}, true},
      {"grayscale refuses a difference of 8", "grayscale", "null", {entry(100, 100, 108, 50)}, false},
      {"grayscale ignores short colours", "grayscale", "null", {PaletteColor{{255, 0}, 50}}, true},
      {"exact first entry", "equal", R"("#FF0000")", {entry(255, 0, 0, 40)}, true},
      {"gate: ratio below 33", "equal", R"("#FF0000")", {entry(255, 0, 0, 30)}, false},
      {"gate: first entry far away", "equal", R"("#FF0000")", {entry(0, 0, 255, 50), entry(255, 0, 0, 40)}, false},
      {"exact second entry at any ratio", "equal", R"("#FF0000")", {entry(200, 40, 40, 40), entry(255, 0, 0, 1)},
       true},
      {"exact at a ratio of exactly 33", "equal", R"("#FF0000")", {entry(255, 0, 0, 33)}, true},
      {"near needs a ratio above 33", "equal", R"("#FF0000")", {entry(250, 5, 5, 33)}, false},
      {"near first entry", "equal", R"("#FF0000")", {entry(250, 5, 5, 40)}, true},
      {"near first entry, accuracy", "accuracy", R"("#FF0000")", {entry(250, 5, 5, 40)}, true},
      {"within 20 but not 10", "equal", R"("#FF0000")", {entry(200, 60, 60, 40)}, true},
      {"within 20 but not 10, accuracy", "accuracy", R"("#FF0000")", {entry(200, 60, 60, 40)}, false},
      {"CIE76 within 70 but not 60", "equal", R"("#FF0000")", {entry(190, 90, 90, 40)}, true},
      {"CIE76 within 70 but not 60, accuracy", "accuracy", R"("#FF0000")", {entry(190, 90, 90, 40)}, false},
      {"CIE76 beyond 70 although CIEDE2000 is near", "equal", R"("#404080")", {entry(46, 0, 213, 50)}, false},
      {"near second entry", "equal", R"("#FF0000")", {entry(160, 90, 90, 40), entry(250, 5, 5, 34)}, true},
      {"second entry too small", "equal", R"("#FF0000")", {entry(160, 90, 90, 40), entry(250, 5, 5, 33)}, false},
      {"third entry never examined", "equal", R"("#FF0000")",
       {entry(160, 90, 90, 40), entry(0, 0, 255, 40), entry(255, 0, 0, 40)}, false},
      {"five hex digits", "equal", R"("#FF000")", {entry(255, 0, 0, 40)}, false},
      {"non-hex among the first six", "equal", R"("#FF00X0")", {entry(255, 0, 0, 40)}, false},
      {"lower-case value with spaces", "equal", R"("  ff0000 ")", {entry(255, 0, 0, 40)}, true},
      {"short first entry", "equal", R"("#FF0000")", {PaletteColor{{255, 0}, 50}, entry(255, 0, 0, 40)}, false},
      {"any other method uses the default tolerance", "contain", R"("#FF0000")", {entry(200, 60, 60, 40)}, true},
  };
  // Every rule here has property color and no unit; the label names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(match_color_rule(rule("color", c.method, c.value), c.palette), c.expected) << c.label;
  }
}

TEST(ColorRule, ToleranceCasesAreWhereTheTableSaysTheyAre) {
  // Guards the table above: its near cases must sit on the intended side of each bound.
  const Rgb red{255, 0, 0};
  // 250,5,5 must fall inside the tighter bound of 10 used by accuracy.
  EXPECT_LT(color_difference(red, {250, 5, 5}).ciede2000, 10);
  // 200,60,60 lies between 10 and 20 in CIEDE2000 with CIE76 under 60, so only the CIEDE2000 bound
  // separates equal from accuracy in its rows.
  const ColorDifference middle = color_difference(red, {200, 60, 60});
  EXPECT_GT(middle.ciede2000, 10);
  EXPECT_LT(middle.ciede2000, 20);
  EXPECT_LT(middle.cie76, 60);
  // 190,90,90 stays under 20 in CIEDE2000 but falls in CIE76's band from 60 to 70, so its rows
  // test the CIE76 bounds.
  const ColorDifference wide = color_difference(red, {190, 90, 90});
  EXPECT_GE(wide.cie76, 60);
  EXPECT_LT(wide.cie76, 70);
  EXPECT_LT(wide.ciede2000, 20);
  // The far first entry used by the near-second-entry and third-entry rows.
  EXPECT_GT(color_difference(red, {160, 90, 90}).ciede2000, 20);
  // A pair close in CIEDE2000 but at least 70 apart in CIE76, so the default tolerance must check
  // both measures.
  const ColorDifference blue = color_difference({0x40, 0x40, 0x80}, {46, 0, 213});
  EXPECT_GE(blue.cie76, 70);
  EXPECT_LT(blue.ciede2000, 20);
}

}  // namespace
}  // namespace kavix::rules
