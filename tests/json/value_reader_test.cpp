/*
 * Tests the JSON reader and writer through two inputs that must agree: whole bytes via
 * parse_value_bytes, and a stream via Reader::limited over an in-memory file (parse_limited).
 * Tables pin down how each number text is classified and written back, how doubles and strings are
 * laid out, and the exact message and position for each syntax fault. Further tests cover the cap
 * on the limited stream, buffer crossings, read and write failures from the system, the nesting
 * budget, the syntax-only skipper, and object key order with the memory of repeated keys.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "json_stream_util.hpp"

namespace kavix::json {
namespace {

// Collapses a result to "ok" or its displayed error, so a table can compare one string for both
// outcomes.
std::string error_of(const Result<Value>& r) { return r ? std::string("ok") : r.error().display(); }

// Reads the same text through the stream path instead of the byte path. The cap defaults to no
// limit; as the trailing-character cases below show, read_whole also rejects text after the value.
Result<Value> parse_limited(std::string_view data, uint64_t cap = UINT64_MAX) {
  const int fd = memfd_with(data);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_GE(fd, 0);
  auto out = read_whole<Value>(Reader::limited(fd, cap), [](Reader& r, Value& v) { return r.read_value(v); });
  close(fd);
  return out;
}

// Integers that fit uint64 give U64 and negative ones that fit int64 give I64. Everything else
// gives F64: fractions, exponents, "-0", and integers just past either end. For example,
// "-9223372036854775809" is one below INT64_MIN and "18446744073709551616" is one above
// UINT64_MAX. "1e-400" underflows to zero rather than failing.
TEST(NumberClassification, TextGivesExactlyOneKind) {
  struct Case {
    const char* text;
    Kind kind;
    double as_double;
  };
  const Case cases[] = {
      {"0", Kind::U64, 0},
      {"18446744073709551615", Kind::U64, 18446744073709551615.0},
      {"-1", Kind::I64, -1},
      {"-9223372036854775808", Kind::I64, -9223372036854775808.0},
      {"-9223372036854775809", Kind::F64, -9223372036854775809.0},
      {"18446744073709551616", Kind::F64, 18446744073709551616.0},
      {"1.0", Kind::F64, 1.0},
      {"1e3", Kind::F64, 1000.0},
      {"5E-1", Kind::F64, 0.5},
      {"-0", Kind::F64, -0.0},
      {"-0.0", Kind::F64, -0.0},
      {"1e-400", Kind::F64, 0.0},
      {"-1e-400", Kind::F64, -0.0},
      {"123456789012345678901234567890", Kind::F64, 123456789012345678901234567890.0},
      {"2.2250738585072011e-308", Kind::F64, 2.2250738585072011e-308},
      {"4.9e-324", Kind::F64, 4.9e-324},
      {"0e99999999999999999999", Kind::F64, 0.0},
  };
  // Each value is turned into a double through the accessor of its own kind, so a wrong kind shows
  // up as a wrong number or a FAIL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_value_bytes(c.text);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->kind(), c.kind);
    double d = 0;
    switch (v->kind()) {
      case Kind::U64: d = static_cast<double>(v->as_u64()); break;
      case Kind::I64: d = static_cast<double>(v->as_i64()); break;
      case Kind::F64: d = v->as_f64(); break;
      default: FAIL();
    }
    EXPECT_EQ(d, c.as_double);
    // The sign is checked separately because == treats -0.0 and 0.0 as equal, and "-0" and
    // "-1e-400" must keep their sign.
    EXPECT_EQ(std::signbit(d), std::signbit(c.as_double));
  }
}

// A number the written form would change in value is written back as read;
// every other number takes the written form. Both inputs agree.
TEST(NumberWriteBack, KeepsTheSourceTextOnlyWhenTheWrittenFormWouldChangeTheValue) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Examples: "1e3" reads as F64 and is written with the float layout as "1000.0"; "1.50" becomes
  // "1.5". "100000000000000000000" is too big for U64, but its double prints as "1e+20" without
  // changing the value, so the written form is used.
  const Case cases[] = {
      // Beyond 64 bits or beyond a double's digits: kept.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551616", "18446744073709551616"},  // a double, but not the written one
      {"18446744073709551617", "18446744073709551617"},
      {"0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827"},
      {"1.00000000000000001", "1.00000000000000001"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740993.0"},
      {"1e-400", "1e-400"},
      {"-2E-999", "-2E-999"},
      {"4.9406564584124654e-324", "4.9406564584124654e-324"},
      // The same value in the written form.
      {"100000000000000000000", "1e+20"},
      {"-10000000000000000000", "-1e+19"},
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e3", "1000.0"},
      {"1.50", "1.5"},
      {"0.0250E2", "2.5"},
      {"1e16", "1e+16"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-0", "-0.0"},
      {"0e-999", "0.0"},
      {"0.000", "0.0"},
      {"123456789012345.6", "123456789012345.6"},
      // Integers are exact anyway.
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each number sits inside an array inside an object, so it is read as a nested element rather
    // than as the whole document.
    const std::string doc = std::string("{\"k\":[") + c.text + "]}";
    const std::string expected = std::string("{\"k\":[") + c.written + "]}";
    auto bytes = parse_value_bytes(doc);
    auto stream = parse_limited(doc);
    ASSERT_TRUE(bytes) << bytes.error().display();
    ASSERT_TRUE(stream) << stream.error().display();
    EXPECT_EQ(to_json(*bytes), expected);
    EXPECT_EQ(to_json(*stream), expected);
    // Written, read and written again: the same text.
    auto again = parse_value_bytes(to_json(*bytes));
    ASSERT_TRUE(again);
    EXPECT_EQ(to_json(*again), expected);
  }
}

// Only magnitudes above the largest finite double fail; 1.8e308 is just past it, while
// 1.7976931348623157e308 still parses.
TEST(NumberClassification, OnlyOverflowFails) {
  for (const char* t : {"1e400", "-1e400", "1e99999999999999999999", "200000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "1.8e308"}) {
    SCOPED_TRACE(t);
    auto v = parse_value_bytes(t);
    ASSERT_FALSE(v);
    // rfind with position 0 is a starts-with test; the column varies with each input, so only the
    // prefix is fixed.
    EXPECT_EQ(v.error().message().rfind("number out of range at line 1 column ", 0), 0u) << v.error().message();
  }
  EXPECT_TRUE(parse_value_bytes("1.7976931348623157e308"));
}

// Plain decimal layout is used from 1e-5 up to below 1e16, and exponent form outside that range
// ("1e-6", "1e+16"). Integral values get ".0", digits are the shortest that read back, and NaN and
// both infinities are written as null.
TEST(FloatWriter, LayoutTable) {
  struct Case {
    double d;
    const char* text;
  };
  const Case cases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {2, "2.0"},
      {0.5, "0.5"},
      {1234.25, "1234.25"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {2.5e20, "2.5e+20"},
      {1.5e-7, "1.5e-7"},
      {-3.0, "-3.0"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.1, "0.1"},
      {123456789012345.6, "123456789012345.6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string s;
    format_f64(s, c.d);
    EXPECT_EQ(s, c.text);
  }
}

// A xorshift64 generator (shifts 13, 7, 17) with a fixed seed gives reproducible 64-bit patterns,
// which are used as doubles. Every finite one must be written, read back as F64 and match bit for
// bit, so signed zero is checked too.
TEST(FloatWriter, RoundTripsRandomBitPatterns) {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  int checked = 0;
  for (int i = 0; i < 100000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double d;
    // memcpy reinterprets the bits with defined behaviour.
    std::memcpy(&d, &state, sizeof d);
    // Only patterns with all exponent bits set are non-finite, about 1 in 2048, so well over 90000
    // of the 100000 remain.
    if (!std::isfinite(d)) continue;
    std::string s;
    format_f64(s, d);
    auto v = parse_value_bytes(s);
    ASSERT_TRUE(v) << s;
    ASSERT_EQ(v->kind(), Kind::F64) << s;
    const double back = v->as_f64();
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << s;
    ++checked;
  }
  EXPECT_GT(checked, 90000);
}

TEST(StringWriter, EscapesOnlyWhatMustBe) {
  // The NUL is appended separately because a string literal would end at it. The text has a slash,
  // a DEL (0x7f) and multi-byte UTF-8, none of which may be escaped.
  const std::string in = std::string("a\"b\\c/\x1f\t\n\r\b\f\x7f") + "\xC3\xA9\xE4\xB8\xAD" + std::string(1, '\0');
  std::string out;
  StringOut o{out};
  write_string(o, in);
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\u001f\\t\\n\\r\\b\\f\x7f\xC3\xA9\xE4\xB8\xAD\\u0000\"");
  auto back = parse_value_bytes(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), in);
}

TEST(StringReader, EscapesAndSurrogates) {
  struct Case {
    const char* json;
    const char* expect;  // decoded text, or the error message
  };
  const Case cases[] = {
      {R"("na\u006de")", "name"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\/\b\f\n\r\t\"\\")", "/\b\f\n\r\t\"\\"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = parse_value_bytes(c.json);
    if (v) {
      ASSERT_TRUE(v->is_string());
      EXPECT_EQ(v->as_string(), c.expect);
    } else {
      EXPECT_EQ(v.error().display(), c.expect);
    }
  }
  // Text input is valid by construction: no UTF-8 check there.
  EXPECT_TRUE(parse_value_text("\"\xff\""));
}

// One fixture per syntax message, with the position it must carry.
TEST(SyntaxMessages, TextAndPosition) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f{}", "expected value at line 1 column 1"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[\"\xc3\"]", "invalid unicode code point at line 1 column 4"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(parse_value_bytes(c.json)), c.message);
  }
}

TEST(SyntaxMessages, StreamCountsTheLookAheadByte) {
  // Same faults through the limited stream: one column further where the reader looked ahead.
  struct Case {
    const char* json;
    const char* bytes_msg;
    const char* stream_msg;
  };
  const Case cases[] = {
      {"{} x", "trailing characters at line 1 column 4", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", "expected `,` or `]` at line 1 column 4"},
      {"[1e999]", "number out of range at line 1 column 6", "number out of range at line 1 column 7"},
      {"[1e999\n]", "number out of range at line 1 column 6", "number out of range at line 2 column 0"},
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(parse_value_bytes(c.json)), c.bytes_msg);
    EXPECT_EQ(error_of(parse_limited(c.json)), c.stream_msg);
  }
}

TEST(LimitedStream, CapEndsTheInputAndLongInputsCrossBuffers) {
  // A cap of 5 ends the input right after "[1,2]", so the trailing text is never seen. A cap of 4
  // cuts off the closing bracket.
  EXPECT_EQ(error_of(parse_limited("[1,2] trailing", 5)), "ok");
  EXPECT_EQ(error_of(parse_limited("[1,2]", 4)), "EOF while parsing a list at line 1 column 4");

  // Strings, numbers and escapes that straddle the 8 KiB buffer boundary.
  std::string big = "[";
  for (int i = 0; i < 3000; ++i) {
    // Each element mixes an escape, raw UTF-8 and an exponent number, repeated 3000 times. The
    // text is far longer than one buffer, so these pieces land across buffer boundaries.
    big += "\"k\\u00e9\xE4\xB8\xAD" + std::to_string(i) + "\",-12345.678e-3,";
  }
  // A 20000-byte key alone is longer than a buffer, so a single string must be gathered across
  // several refills.
  big += "{\"" + std::string(20000, 'x') + "\":true}]";
  auto a = parse_value_bytes(big);
  auto b = parse_limited(big);
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*a, *b);
}

// Opening a directory with O_DIRECTORY succeeds, but reading from it fails with EISDIR. The error
// then carries only the system text, with no line or column.
TEST(BufferedFile, ReadFailureGivesTheSystemTextWithoutPosition) {
  char dir[] = "/tmp/kavix-json-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const int fd = open(dir, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto r = read_whole<Value>(Reader::file(fd), [](Reader& rd, Value& v) { return rd.read_value(v); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), std::system_category().message(EISDIR));
  rmdir(dir);
  // The reader owned the descriptor and closed it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// 127 nested arrays parse; the 128th opening bracket exceeds the budget and is reported at its own
// column, 128.
TEST(Nesting, BudgetOf128SharedByTheInput) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_value_bytes(nested(127)));
  EXPECT_EQ(error_of(parse_value_bytes(nested(128))), "recursion limit exceeded at line 1 column 128");
  // Skipped values use no budget and no call stack.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  Reader r = Reader::bytes(deep);
  EXPECT_TRUE(r.skip_value() && r.finish());
  // Deep nesting inside an object member is skipped as well, not only at the top level.
  const std::string deep_obj = "{\"a\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  Reader r2 = Reader::bytes(deep_obj);
  EXPECT_TRUE(r2.skip_value() && r2.finish());
}

TEST(SkipValue, ChecksSyntaxButNotUnicode) {
  struct Case {
    const char* json;
    const char* result;
  };
  const Case cases[] = {
      {"{\"a\":[1,-2.5e3,\"x\",{\"b\":null}],\"c\":true}", "ok"},
      {"\"\xff\xfe\"", "ok"},
      {"\"\\udc00\"", "ok"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1e999]", "ok"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[[1,],2]", "trailing comma at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":{\"b\":1 ,\n}}", "trailing comma at line 2 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Reader r = Reader::bytes(c.json);
    const bool ok = r.skip_value() && r.finish();
    EXPECT_EQ(ok ? std::string("ok") : r.take_error().display(), c.result);
  }
}

// Keys are written in byte order: the empty key first, then "Zed" (uppercase sorts before
// lowercase), and the multi-byte "é" after all ASCII keys. The later "zeta":7 replaces the earlier
// 1.
TEST(ObjectOrder, KeysByBytesLaterDuplicateWins) {
  auto v = parse_value_bytes(R"({"zeta":1,"Zed":2,"alpha":3,"":4,"é":5,"a":6,"zeta":7})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json(*v), R"({"":4,"Zed":2,"a":6,"alpha":3,"zeta":7,"é":5})");
  Object o;
  // insert_or_assign with an existing key replaces its value in place, so one "b" with value 3
  // remains.
  o.insert_or_assign("b", Value(1));
  o.insert_or_assign("a", Value(2));
  o.insert_or_assign("b", Value(3));
  EXPECT_EQ(to_json(Value(std::move(o))), R"({"a":2,"b":3})");
}

// The tree keeps the later value, but a reader that must refuse a repeated key
// can still find it, in copies too.
TEST(ObjectOrder, RepeatedKeysAreRememberedAnywhereInTheTree) {
  // Each case pairs a text with the repeated key expected, where an empty string means none. In
  // the third case, "x" is expected even though "y" repeats first in the text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"b":{"c":[1,{"d":2}]}})", ""},
      {R"({"a":1,"a":2})", "a"},
      {R"({"b":{"y":1,"x":2,"y":3,"x":4}})", "x"},
      {R"([0,{"c":[{"d":1}]},{"c":[{"d":1,"d":1}]}])", "d"},
      {R"({"a":{"q":1,"q":2},"b":{"p":1,"p":2}})", "q"},
  };
  for (const auto& [text, repeated] : cases) {
    SCOPED_TRACE(text);
    auto v = parse_value_bytes(text);
    ASSERT_TRUE(v);
    const Value copy = *v;
    Value assigned;
    assigned = copy;
    // The parsed tree, a copy-constructed one and a copy-assigned one must all still report the
    // same repeated key.
    const Value* trees[] = {&*v, &copy, &assigned};
    for (const Value* tree : trees) {
      const std::string* key = first_repeated_key(*tree);
      EXPECT_EQ(key ? *key : std::string(), repeated);
    }
  }
  auto v = parse_value_bytes(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  // repeated() answers per key within one object, and find returns the later value.
  EXPECT_TRUE(v->as_object().repeated("a"));
  EXPECT_FALSE(v->as_object().repeated("b"));
  EXPECT_EQ(v->as_object().find("a")->as_u64(), 3u);
}

// A non-negative signed integer is classified as U64, as Value(int64_t{5}) shows; NaN is written
// as null and 2.0 keeps its ".0".
TEST(ValueWriter, IntegersAndNonFiniteFloats) {
  Array a{Value(uint64_t{18446744073709551615ULL}), Value(int64_t{-9223372036854775807LL - 1}), Value(int64_t{5}),
          Value(std::nan("")), Value(2.0)};
  const Value v(std::move(a));
  EXPECT_EQ(to_json(v), "[18446744073709551615,-9223372036854775808,5,null,2.0]");
  EXPECT_EQ(Value(int64_t{5}).kind(), Kind::U64);
}

TEST(FileWriter, ReportsTheFirstFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // writing into a pipe without a reader fails with EPIPE
  // Without ignoring SIGPIPE, the failed write would kill the test process instead of returning
  // EPIPE.
  signal(SIGPIPE, SIG_IGN);
  FileWriter w(fds[1]);
  // About 165,000 bytes of strings. Whatever fails while writing them must still come out of flush
  // as the first error.
  for (int i = 0; i < 5000; ++i) write_string(w, "some text that fills the buffer");
  auto r = w.flush();
  close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), std::system_category().message(EPIPE));

  // On success, an empty in-memory file receives the compact form, which is read back after
  // rewinding.
  const int fd = memfd_with("");
  FileWriter ok(fd);
  write_value(ok, Value(Array{Value(1), Value("x")}));
  ASSERT_TRUE(ok.flush());
  char buf[32] = {};
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(read(fd, buf, sizeof buf))), "[1,\"x\"]");
  close(fd);
}

}  // namespace
}  // namespace kavix::json

namespace kavix::json {
namespace {

// Short decimal texts take an exact shortcut; it must agree bit for bit with
// the general correctly rounded conversion.
TEST(NumberClassification, DecimalTextsConvertCorrectlyRounded) {
  // A fixed seed and the same xorshift steps as above make each run test the same texts.
  uint64_t state = 0xD1B54A32D192ED03ULL;
  auto rnd = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Random texts are built with an optional sign, an integer part, an optional fraction of up to 9
  // digits and an optional exponent from -30 to 29. Each is compared bit for bit with
  // std::from_chars, which rounds correctly. Integer texts come back as U64 or I64 and are
  // compared after casting to double.
  for (int i = 0; i < 100000; ++i) {
    std::string t;
    if (rnd() % 4 == 0) t += '-';
    // % binds tighter than >>, so the value is first reduced below 10^17 and then shifted right 0
    // to 49 bits, which varies the number of digits.
    t += std::to_string(rnd() % 100000000000000000ULL >> (rnd() % 50));
    if (rnd() % 2) t += "." + std::to_string(rnd() % 1000000000);
    if (rnd() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rnd() % 60) - 30);
    double expect = 0;
    std::from_chars(t.data(), t.data() + t.size(), expect);
    auto v = parse_value_bytes(t);
    ASSERT_TRUE(v) << t;
    double got = 0;
    switch (v->kind()) {
      case Kind::U64: got = static_cast<double>(v->as_u64()); break;
      case Kind::I64: got = static_cast<double>(v->as_i64()); break;
      case Kind::F64: got = v->as_f64(); break;
      default: FAIL() << t;
    }
    ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << t;
  }
}

}  // namespace
}  // namespace kavix::json
