/*
 * Checks how the list_items params and update_items patch arguments are read. Bad values must be
 * refused with one message that names the command, the argument key and the reader's reason. Good
 * values may come as a keyed object or as a fixed-length positional array, and both forms must
 * give equal records. expect_argument_errors sends each bad case through a full command call on a
 * fresh TestApp that has no library open. The read_* functions are also called directly so that
 * whole records can be compared.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "app/arg_records.hpp"
#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::TestApp;

// Reports a literal that does not parse as a test failure. It still returns a default json::Value,
// so the case runs on and fails on its own assertions.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

struct ErrorCase {
  const char* args;  // the whole argument object, as the page sends it
  // The reader's own message, which must match the error text after the fixed prefix exactly.
  const char* reason;
};

// With no library open, a call whose arguments read cleanly stops at the
// library check; one with a bad argument must stop earlier with its reason.
void expect_argument_errors(const char* command, const char* key, std::span<const ErrorCase> cases) {
  TestApp t;
  // For list_items and params this gives "invalid args `params` for command `list_items`: ", so
  // each reason is checked as the exact tail of the error.
  const std::string prefix = std::string("invalid args `") + key + "` for command `" + command + "`: ";
  for (const auto& c : cases) {
    // All cases share one loop, so this puts the argument text of the failing case into the gtest
    // output.
    SCOPED_TRACE(c.args);
    auto r = call(t.app, command, parse(c.args));
    // ASSERT stops at the first accepted case, because r.error() may only be read when the call
    // failed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + c.reason);
  }
}

TEST(ListParamsArg, MalformedFormsNameTheKeyAndTheReason) {
  // Keys are matched case-sensitively, so "Params" counts as missing. Positional arrays need
  // exactly 5 elements: lengths 0, 2 and 4 report the expected count, and 6 reports too many.
  // Elements are read in order up to the fifth before the length is judged. So [1] fails on its
  // first element, and a false in fifth place beats the length 6 complaint, while a bad sixth
  // element is never read.
  const ErrorCase cases[] = {
      {R"({})", "command list_items missing required key params"},
      {R"({"Params": {}})", "command list_items missing required key params"},
      {R"({"params": null})", "invalid type: null, expected struct ListParams"},
      {R"({"params": "all"})", "invalid type: string \"all\", expected struct ListParams"},
      {R"({"params": 5})", "invalid type: integer `5`, expected struct ListParams"},
      {R"({"params": true})", "invalid type: boolean `true`, expected struct ListParams"},
      {R"({"params": []})", "invalid length 0, expected struct ListParams with 5 elements"},
      {R"({"params": ["F", null]})", "invalid length 2, expected struct ListParams with 5 elements"},
      {R"({"params": [null, null, null, null]})", "invalid length 4, expected struct ListParams with 5 elements"},
      {R"({"params": [null, null, null, null, null, null]})", "invalid length 6, expected fewer elements in array"},
      // The extra element is not read: the length decides.
      {R"({"params": ["a", "b", "c", "d", "e", 7]})", "invalid length 6, expected fewer elements in array"},
      // An element that cannot be read comes before any length complaint.
      {R"({"params": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"params": [null, null, null, null, false, null]})", "invalid type: boolean `false`, expected a string"},
      {R"({"params": {"folderId": 3}})", "invalid type: integer `3`, expected a string"},
      {R"({"params": {"view": []}})", "invalid type: sequence, expected a string"},
      {R"({"params": {"query": {}}})", "invalid type: map, expected a string"},
      {R"({"params": {"tag": "a", "tag": "b"}})", "duplicate field `tag`"},
      // The repeat is found before the value is read.
      {R"({"params": {"view": 1, "view": "all"}})", "duplicate field `view`"},
  };
  expect_argument_errors("list_items", "params", cases);
}

// The five-element array and the keyed object with its keys in reverse order give the same record.
// So the positional order is folderId, smartFolderId, tag, query, view.
TEST(ListParamsArg, KeyedAndPositionalFormsGiveTheSameRecord) {
  const struct {
    const char* json;
    ListParams want;
  } cases[] = {
      {R"({})", {}},
      {R"([null, null, null, null, null])", {}},
      {R"({"folderId": null, "view": null})", {}},
      {R"(["F", null, null, null, null])", {.folderId = "F"}},
      {R"({"folderId": "F"})", {.folderId = "F"}},
      {R"(["f", "s", "t", "q", "v"])", {"f", "s", "t", "q", "v"}},
      {R"({"view": "v", "query": "q", "tag": "t", "smartFolderId": "s", "folderId": "f"})", {"f", "s", "t", "q", "v"}},
      // Keys match exactly; others are ignored whatever they hold.
      {R"({"FolderId": "F", "folder_id": "F", "extra": [1, {"x": null}], "query": ""})", {.query = ""}},
      // However often they stand, and whatever repeats inside them.
      {R"({"extra": 1, "extra": 2, "more": [{"x": 1, "x": 2}], "query": "q"})", {.query = "q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_list_params(parse(c.json));
    // display() is reached only when the read failed, and it adds the reader's message to the
    // failed assertion.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want);
  }
  // Accepted forms go on to the library check.
  TestApp t;
  // In this second pass each accepted form becomes the params key of a full list_items call. With
  // no library open, the only failure left is the library-check message.
  for (const auto& c : cases) {
    // Building the object from members puts params in exactly once, whatever the inner value
    // holds.
    auto args = json::Object::from_members({{"params", parse(c.json)}});
    auto r = call(t.app, "list_items", json::Value(std::move(args)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "尚未打开素材库") << c.json;
  }
}

TEST(ItemPatchArg, MalformedFormsNameTheKeyAndTheReason) {
  // Each field has its own kind: lists of strings, booleans, strings, and star as an unsigned
  // 32-bit value. -1 and 4294967296 fall just outside 0..4294967295, and floating point is refused
  // even when whole, as 3.0 shows. [null, -1] shows that star is second and is read before the
  // length check. The 12-element case shows that the last position takes a boolean. A repeated key
  // is refused even when its second value is null.
  const ErrorCase cases[] = {
      {R"({"ids": []})", "command update_items missing required key patch"},
      {R"({"ids": [], "patch": null})", "invalid type: null, expected struct ItemPatch"},
      {R"({"ids": [], "patch": "x"})", "invalid type: string \"x\", expected struct ItemPatch"},
      {R"({"ids": [], "patch": {"tags": "a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"ids": [], "patch": {"tags": ["a", 1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"ids": [], "patch": {"addFolders": {}}})", "invalid type: map, expected a sequence"},
      {R"({"ids": [], "patch": {"pinned": "yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"ids": [], "patch": {"isDeleted": 0}})", "invalid type: integer `0`, expected a boolean"},
      {R"({"ids": [], "patch": {"name": false}})", "invalid type: boolean `false`, expected a string"},
      {R"({"ids": [], "patch": {"star": -1}})", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": {"star": 4294967296}})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": {"star": 2.5}})",
       "invalid type: floating point `2.5`, expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": {"star": 3.0}})",
       "invalid type: floating point `3.0`, expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": {"star": "3"}})", "invalid type: string \"3\", expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": []})", "invalid length 0, expected struct ItemPatch with 12 elements"},
      {R"({"ids": [], "patch": [null, null, null, null, null, null, null, null, null, null, null]})",
       "invalid length 11, expected struct ItemPatch with 12 elements"},
      {R"({"ids": [], "patch": [null, null, null, null, null, null, null, null, null, null, null, null, null]})",
       "invalid length 13, expected fewer elements in array"},
      {R"({"ids": [], "patch": [null, -1]})", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {R"({"ids": [], "patch": {"name": "a", "name": "a"}})", "duplicate field `name`"},
      {R"({"ids": [], "patch": {"removeFolders": ["F"], "removeFolders": null}})",
       "duplicate field `removeFolders`"},
      {R"({"ids": [], "patch": [null, null, null, null, null, null, null, null, null, null, null, "no"]})",
       "invalid type: string \"no\", expected a boolean"},
  };
  expect_argument_errors("update_items", "patch", cases);
}

TEST(ItemPatchArg, KeyedAndPositionalFormsGiveTheSameRecord) {
  // full sets all 12 fields, so the keyed and positional cases check every position. star uses
  // 4294967295, the top of the unsigned 32-bit range.
  const ItemPatch full{
      .name = "n",
      .star = 4294967295u,
      .pinned = true,
      .tags = edits::StringList{"t"},
      .addTags = edits::StringList{"at"},
      .removeTags = edits::StringList{},
      .annotation = "a",
      .url = "https://u",
      .folders = edits::StringList{"F1", "F2"},
      .addFolders = edits::StringList{"AF"},
      .removeFolders = edits::StringList{"RF"},
      .isDeleted = false,
  };
  // no_tags differs from a default patch only by an empty tags list. It separates an empty list
  // from an absent or null one.
  ItemPatch no_tags;
  no_tags.tags = edits::StringList{};
  const struct {
    const char* json;
    ItemPatch want;
  } cases[] = {
      {R"({})", {}},
      {R"([null, null, null, null, null, null, null, null, null, null, null, null])", {}},
      {R"({"tags": null, "star": null})", {}},
      // An empty list is a list, not "leave alone".
      {R"({"tags": []})", no_tags},
      {R"({"Tags": ["x"], "other": {"deep": [1]}, "is_deleted": true})", {}},
      {R"({"other": 1, "other": {"deep": [1], "deep": 2}, "tags": []})", no_tags},
      {R"(["n", 4294967295, true, ["t"], ["at"], [], "a", "https://u", ["F1", "F2"], ["AF"], ["RF"], false])", full},
      {R"({"isDeleted": false, "removeFolders": ["RF"], "addFolders": ["AF"], "folders": ["F1", "F2"],
           "url": "https://u", "annotation": "a", "removeTags": [], "addTags": ["at"], "tags": ["t"],
           "pinned": true, "star": 4294967295, "name": "n"})",
       full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Misspelled keys such as "Tags" or "is_deleted" are ignored like any unknown key, which
    // leaves every field unset.
    auto r = read_item_patch(parse(c.json));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want);
  }
}

}  // namespace
}  // namespace kavix::app
