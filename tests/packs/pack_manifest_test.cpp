/*
 * Checks that write_pack_manifest emits a fixed, indented JSON layout that read_pack_manifest
 * reads back. It also checks that the reader takes a manifest either as a keyed object or as a
 * nine-element array. The reader must refuse wrong types, missing or repeated fields and trailing
 * text, and every refusal must say where in the input it happened.
 */
#include "packs/pack_manifest.hpp"

#include <gtest/gtest.h>

#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

TEST(PackManifest, WrittenFormReadsBackAndIsPretty) {
  json::Object filters;
  filters.insert_or_assign("view", json::Value("all"));
  filters.insert_or_assign("ids", json::Value(nullptr));
  // createdAt is larger than 2^32, so the round trip shows it is kept in 64 bits; the source path
  // mixes backslashes with non-ASCII text.
  const PackManifest m{.format = "kavix.pack",
                       .formatVersion = 1,
                       .app = "Kavix",
                       .appVersion = "0.1.1",
                       .createdAt = 1700000000123,
                       .sourceLibrary = "D:\\素材\\Lib.library",
                       .itemCount = 2,
                       .filters = json::Value(std::move(filters)),
                       .items = {"A", "B"}};
  const std::string text = write_pack_manifest(m);
  // Top-level keys come out in field order with two-space indents. The filters object lists "ids"
  // before "view" though "view" was inserted first, so object keys are written sorted. Backslashes
  // are escaped, non-ASCII is written as is, and no newline follows the final brace.
  EXPECT_EQ(text,
            "{\n  \"format\": \"kavix.pack\",\n  \"formatVersion\": 1,\n  \"app\": \"Kavix\",\n"
            "  \"appVersion\": \"0.1.1\",\n  \"createdAt\": 1700000000123,\n"
            "  \"sourceLibrary\": \"D:\\\\素材\\\\Lib.library\",\n  \"itemCount\": 2,\n"
            "  \"filters\": {\n    \"ids\": null,\n    \"view\": \"all\"\n  },\n"
            "  \"items\": [\n    \"A\",\n    \"B\"\n  ]\n}");
  auto back = read_pack_manifest(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->sourceLibrary, m.sourceLibrary);
  EXPECT_EQ(back->items, m.items);
  EXPECT_EQ(back->filters, m.filters);
  EXPECT_EQ(back->createdAt, m.createdAt);
}

TEST(PackManifest, ReaderAcceptsAndRefuses) {
  // head and tail together hold all nine fields; the cases splice them apart to drop, repeat or
  // reorder fields.
  const std::string tail = R"("sourceLibrary":"s","itemCount":3,"filters":null,"items":[])";
  const std::string head =
      R"("format":"kavix.pack","formatVersion":1,"app":"a","appVersion":"v","createdAt":0,)";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Accepted cases: fields in any order with an unknown "extra" key ignored, the array form in
  // field order with a negative createdAt, and trailing whitespace. The "1.0" case also lacks
  // several fields, yet the type error is the one reported.
  const Case cases[] = {
      {"{" + head + tail + "}", ""},
      {R"({"items":[],"extra":{"x":[1,{}]},"filters":{"a":1},)" + head +
           R"("sourceLibrary":"s","itemCount":3})",
       ""},
      {R"(["kavix.pack",0,"a","v",-5,"s",3,null,["x"]])", ""},
      {"{" + head + tail + "} \n\t", ""},
      {"{" + head + R"("sourceLibrary":"s","itemCount":3,"items":[]})", "missing field `filters`"},
      {"{" + head + R"("sourceLibrary":"s","itemCount":3,"filters":null,"items":null})",
       "invalid type: null"},
      {"{" + head + R"("sourceLibrary":"s","itemCount":3,"filters":null,"items":[null]})",
       "invalid type: null"},
      {R"({"format":"kavix.pack","formatVersion":1.0,)" + tail.substr(0) + "}",
       "invalid type: floating point"},
      {R"({"format":"kavix.pack","formatVersion":-1,)" + tail + "}", "invalid value: integer `-1`"},
      {"{" + head + R"("sourceLibrary":"s","itemCount":"3","filters":null,"items":[]})",
       "invalid type: string"},
      {"{" + head + R"("format":"x",)" + tail + "}", "duplicate field `format`"},
      {R"(["kavix.pack",0,"a"])", "invalid length 3, expected struct PackManifest with 9 elements"},
      {R"(["kavix.pack",0,"a","v",-5,"s",3,null,[],1])", "trailing"},
      {"{" + head + tail + "}x", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_pack_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
      // Each error's text must contain " at line ", so every refusal points to a place in the
      // input.
      EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << r.error().display();
    }
  }
}

}  // namespace
}  // namespace kavix::packs
