// Reading the capture API's request records and writing its results.

#include <gtest/gtest.h>

#include "capture/records.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace kavix::capture {
namespace {

TEST(CaptureRequestRead, AcceptedForms) {
  // Whitespace around the object is accepted; an empty object leaves kind unset and tags empty.
  auto empty = read_capture_request(" {} ");
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_FALSE(empty->kind);
  EXPECT_TRUE(empty->tags.empty());

  // Keys are case-sensitive, so "Kind" is ignored like "other" and its nested values; a null title
  // reads as absent, and the action may be an object with one null-valued key.
  auto full = read_capture_request(
      R"({"kind":"image","Kind":"x","other":[1,{"a":2}],"tags":["a","b"],"title":null,)"
      R"("duplicateAction":{"keep_latest":null},"duplicateId":"ID"})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->kind, "image");
  EXPECT_EQ(full->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(full->title);
  EXPECT_EQ(full->duplicateAction, Action::KeepLatest);
  EXPECT_EQ(full->duplicateId, "ID");

  // In the array form, fields are read by position: the first element is expectedLibrary and the
  // third is url, and fields with no element stay absent.
  auto positional = read_capture_request(R"(["/lib", "bookmark", "https://a.example/"])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->expectedLibrary, "/lib");
  EXPECT_EQ(positional->url, "https://a.example/");
  EXPECT_FALSE(positional->imageUrl);

  auto actions = read_capture_request(R"({"duplicateAction":"keep_both"})");
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->duplicateAction, Action::KeepBoth);
  // A null action means no decision, not a refusal.
  auto none = read_capture_request(R"({"duplicateAction":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->duplicateAction);
}

TEST(CaptureRequestRead, RefusedForms) {
  struct Case {
    std::string body;
    std::string message_start;
  };
  // Tags must be an array of strings and may not be null, unlike title. A repeated key is refused.
  // Action names must match in case, and the object form needs exactly one known key whose value
  // is null. An array longer than the record, or anything after the value, gives "trailing
  // characters".
  const std::vector<Case> cases = {
      {R"({"tags":null})", "invalid type: null"},
      {R"({"tags":"a"})", "invalid type"},
      {R"({"tags":["a",1]})", "invalid type"},
      {R"({"kind":"image","kind":"bookmark"})", "duplicate field `kind`"},
      {R"({"url":5})", "invalid type"},
      {R"({"duplicateAction":"KEEP_BOTH"})", "unknown variant `KEEP_BOTH`, expected `keep_both` or `keep_latest`"},
      {R"({"duplicateAction":{"other":null}})", "unknown variant `other`"},
      {R"({"duplicateAction":{"keep_latest":1}})", "invalid type"},
      {R"({"duplicateAction":{}})", "invalid value"},
      {R"({"duplicateAction":{"keep_both":null,"keep_latest":null}})", "invalid value"},
      {R"({"duplicateAction":true})", "invalid type"},
      {R"({"duplicateAction":[]})", "invalid type"},
      {"[null,null,null,null,null,null,null,[],null,null,null,null,null,null]", "trailing characters"},
      {"{} x", "trailing characters"},
      {"5", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = read_capture_request(c.body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.message_start)) << r.error().display();
  }
}

TEST(CaptureRequestRead, BatchAndFolder) {
  // items is required; an empty list is accepted.
  auto missing = read_capture_batch_request("{}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("missing field `items`"));
  auto empty = read_capture_batch_request(R"({"items":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  // The array form wraps the item list in an outer array; an empty outer array is refused with
  // "invalid length 0".
  auto positional = read_capture_batch_request(R"([[{"kind":"x"},{}]])");
  ASSERT_TRUE(positional) << positional.error().display();
  ASSERT_EQ(positional->items.size(), 2u);
  EXPECT_EQ(positional->items[0].kind, "x");
  EXPECT_TRUE(read_capture_batch_request("[]").error().display().starts_with("invalid length 0"));
  // A null list, or one bad item, fails the whole batch.
  EXPECT_FALSE(read_capture_batch_request(R"({"items":null})"));
  EXPECT_FALSE(read_capture_batch_request(R"({"items":[{"tags":null}]})"));

  // name is required and parentId is optional; the array form is refused with one element and
  // accepted with three, where the third is expectedLibrary.
  auto folder = read_folder_request(R"({"name":"a"})");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->name, "a");
  EXPECT_FALSE(folder->parentId);
  EXPECT_FALSE(read_folder_request(R"(["a"])"));
  auto three = read_folder_request(R"(["a", null, null])");
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->expectedLibrary);
  EXPECT_TRUE(read_folder_request(R"({"parentId":"p"})").error().display().starts_with("missing field `name`"));
  EXPECT_FALSE(read_folder_request(R"({"name":null})"));
}

TEST(CaptureActionValue, ParsedArgumentForms) {
  struct Case {
    std::string json;
    std::optional<std::optional<Action>> expected;  // outer none: refused
  };
  // Only the exact lower-case string or the one-key object with a null value is an action; JSON
  // null gives an accepted empty action.
  const std::vector<Case> cases = {
      {"null", std::optional<Action>()},
      {R"("keep_both")", Action::KeepBoth},
      {R"({"keep_latest":null})", Action::KeepLatest},
      {R"("Keep_Both")", std::nullopt},
      {R"({"keep_latest":0})", std::nullopt},
      {R"({})", std::nullopt},
      {"1", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::parse_value_text(c.json);
    ASSERT_TRUE(value);
    auto action = action_from_value(*value);
    ASSERT_EQ(action.has_value(), c.expected.has_value());
    if (action) {
      EXPECT_EQ(*action, *c.expected);
    }
  }
}

TEST(CaptureResultWrite, PayloadsKeepFieldOrderRepliesSortKeys) {
  const CaptureResult r{"ID", "n\"x", "png", "image", 3};
  // The payload writer keeps the declared field order and escapes the quote in the name, while
  // to_json of the value form sorts keys.
  EXPECT_EQ(capture_result_json(r), R"({"id":"ID","name":"n\"x","ext":"png","kind":"image","itemCount":3})");
  EXPECT_EQ(json::to_json(capture_result_value(r)), R"({"ext":"png","id":"ID","itemCount":3,"kind":"image","name":"n\"x"})");

  BatchCaptureResult batch;
  batch.saved = 1;
  batch.failed = 2;
  batch.itemCount = 7;
  batch.items = {r};
  batch.errors = {"e1", "e2"};
  // A failure without a conflict leaves the conflict key out in both forms.
  batch.failures = {{0, "e1", Conflict{"C", "c", "bytes"}}, {2, "e2", std::nullopt}};
  EXPECT_EQ(batch_result_json(batch),
            R"({"saved":1,"failed":2,"itemCount":7,"items":[{"id":"ID","name":"n\"x","ext":"png","kind":"image","itemCount":3}],)"
            R"("errors":["e1","e2"],"failures":[{"index":0,"error":"e1","conflict":{"id":"C","name":"c","reason":"bytes"}},)"
            R"({"index":2,"error":"e2"}]})");
  EXPECT_EQ(json::to_json(batch_result_value(batch)),
            R"({"errors":["e1","e2"],"failed":2,"failures":[{"conflict":{"id":"C","name":"c","reason":"bytes"},"error":"e1","index":0},)"
            R"({"error":"e2","index":2}],"itemCount":7,"items":[{"ext":"png","id":"ID","itemCount":3,"kind":"image","name":"n\"x"}],"saved":1})");
  // The message names the item the same way whatever the reason.
  EXPECT_EQ(conflict_message(Conflict{"i", "x", "similar"}), "素材库中已有相同或相似图片「x」");
}

}  // namespace
}  // namespace kavix::capture
