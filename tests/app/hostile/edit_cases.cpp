/*
 * Builds the hostile cases aimed at item edits. Each case builds a two-item library, opens it in a
 * fresh app and sends one update_items call covering both items through update_both; hooks can
 * change the folder before the open or after it, and a check compares the exact answer text and
 * the files left behind. The cases swap item 1's metadata for a file that is not regular, rename
 * both items to names refused as main file names, keep numbers no double holds under unknown keys,
 * and clear an old write temporary while keeping a recent one. A case answers "" when it held and
 * otherwise a description of what went wrong.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "app/app_fixture.hpp"
#include "hostile_case.hpp"
#include "json/writer.hpp"

namespace kavix::app::hostile {

namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::object;

// Builds a JSON array with one string per entry, in order.
json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

// A library of items 1 and 2 ("photo.<ext>"), opened in a fresh app; `before`
// may change the folder first, `after_open` once it is open. Then one
// update_items call for both items; answers what `check` finds wrong with the
// answer text ({"updated":[…],"failed":[…]}), "" when it held.
std::string update_both(const fs::path& tmp, const std::string& ext, json::Value patch,
                        const std::function<void(const fixtures::LibraryBuilder&)>& after_open,
                        const std::function<std::string(const fixtures::LibraryBuilder&, const std::string&)>& check,
                        const std::function<void(const fixtures::LibraryBuilder&)>& before = {}) {
  fixtures::LibraryBuilder lib(tmp / "hostile.library");
  for (unsigned n : {1u, 2u}) lib.add_item(fixtures::item_meta(fixtures::item_id(n), "photo", ext));
  // Runs before the app exists, so its changes are what open_library reads; `after_open` runs once
  // the library is open, so the app has already loaded what came before it.
  if (before) before(lib);
  testing::TestApp app;
  auto opened = call(app.app, "open_library", object({{"path", json::Value(lib.root().string())}}));
  // Failures are returned as text rather than asserted, because a case reports only through its
  // answer string.
  if (!opened) return "open_library failed: " + opened.error();
  if (after_open) after_open(lib);
  // The call carries no expectedRoot; update_items takes the request without it.
  auto answer = call(app.app, "update_items",
                     object({{"ids", strings({fixtures::item_id(1), fixtures::item_id(2)})}, {"patch", std::move(patch)}}));
  if (!answer) return "update_items failed: " + answer.error();
  return check(lib, *answer);
}

// The patch used where a case needs any edit that rewrites item metadata.
json::Value pin() { return object({{"pinned", json::Value(true)}}); }

// Item 1 failed with exactly `error`, item 2 was written.
std::string first_failed_with(const std::string& answer, const std::string& error) {
  // The whole answer is compared as text, so key order, item order (item 2 updated, item 1 failed)
  // and spacing must match; the error goes through to_json so quotes or backslashes in a path are
  // escaped as the answer escapes them.
  const std::string expected = R"({"updated":[")" + fixtures::item_id(2) + R"("],"failed":[{"id":")" +
                               fixtures::item_id(1) + R"(","error":)" + json::to_json(json::Value(error)) + "}]}";
  return answer == expected ? "" : "answer " + answer + ", expected " + expected;
}

std::string both_updated(const std::string& answer) {
  const std::string expected =
      R"({"updated":[")" + fixtures::item_id(1) + R"(",")" + fixtures::item_id(2) + R"("],"failed":[]})";
  return answer == expected ? "" : "answer " + answer;
}

// After the open, item 1's metadata is removed and `swap` puts something that is not a regular
// file in its place. `meta` and `swapped` are captured by reference and stay valid because
// update_both runs both lambdas before it returns. If the swap fails, the case says so instead of
// judging an answer to an unchanged library.
HostileCase metadata_swapped(std::string name, std::function<bool(const fs::path&)> swap) {
  return {std::move(name), [swap](const fs::path& tmp) {
            fs::path meta;
            bool swapped = false;
            return update_both(
                tmp, "png", pin(),
                [&](const fixtures::LibraryBuilder& lib) {
                  meta = lib.item_dir(fixtures::item_id(1)) / "metadata.json";
                  fs::remove(meta);
                  swapped = swap(meta);
                },
                [&](const fixtures::LibraryBuilder&, const std::string& answer) {
                  if (!swapped) return std::string("could not put the hostile file in place");
                  // The expected error names the full path of item 1's metadata file.
                  return first_failed_with(answer, "无法读取 " + meta.string() + ": 不是普通文件");
                });
          }};
}

// The items get the extension json, so a new name such as METADATA would make the main file
// METADATA.json, which differs from the item's metadata.json only by case. Both items must be
// refused with the same error and item 1's photo.json must stay in place.
HostileCase rename_refused(std::string name, std::string new_name) {
  return {std::move(name), [new_name](const fs::path& tmp) {
            return update_both(tmp, "json", object({{"name", json::Value(new_name)}}), {},
                               [&](const fixtures::LibraryBuilder& lib, const std::string& answer) -> std::string {
                                 const std::string refused = "此名称不能用作素材文件名";
                                 const std::string expected =
                                     R"({"updated":[],"failed":[{"id":")" + fixtures::item_id(1) + R"(","error":")" +
                                     refused + R"("},{"id":")" + fixtures::item_id(2) + R"(","error":")" + refused +
                                     R"("}]})";
                                 if (answer != expected) return "answer " + answer;
                                 if (!fs::exists(lib.item_dir(fixtures::item_id(1)) / "photo.json")) {
                                   return std::string("the main file moved");
                                 }
                                 return std::string();
                               });
          }};
}

}  // namespace

std::vector<HostileCase> edit_cases() {
  std::vector<HostileCase> cases;
  // A FIFO opens with mode 0600 and a link leads to /dev/zero, which reads without end; either way
  // the expected error is that the path is not a regular file, so the update must refuse it rather
  // than read it.
  cases.push_back(metadata_swapped("ItemMetadataIsFifoDuringUpdate",
                                   [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }));
  cases.push_back(metadata_swapped("ItemMetadataLinksToDevZeroDuringUpdate",
                                   [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }));
  cases.push_back(rename_refused("RenameToUpperCaseMetadataRefused", "METADATA"));
  cases.push_back(rename_refused("RenameToCapitalisedMetadataRefused", "Metadata"));

  // A exceeds the unsigned 64-bit range, B is one below the signed 64-bit minimum, C has more
  // digits than a double keeps, 1e-400 is below the smallest double and 18446744073709551616 is 2
  // to the 64th. They are inserted right after the opening brace before the open, and after the
  // edit the written file must still begin with exactly that text.
  cases.push_back({"LongNumbersUnderUnknownKeysSurviveAnEdit", [](const fs::path& tmp) {
                     // Sorted before every key the item file has, so they open the written file as they stand.
                     const std::string numbers =
                         R"("A":123456789012345678901234567890,"B":-9223372036854775809,)"
                         R"("C":0.1000000000000000055511151231257827,"D":[1e-400,18446744073709551616])";
                     return update_both(
                         tmp, "png", pin(), {},
                         [&](const fixtures::LibraryBuilder& lib, const std::string& answer) -> std::string {
                           if (auto wrong = both_updated(answer); !wrong.empty()) return wrong;
                           const std::string file =
                               fixtures::read_file(lib.item_dir(fixtures::item_id(1)) / "metadata.json");
                           if (!file.starts_with("{" + numbers + ",")) return "numbers changed: " + file;
                           return std::string();
                         },
                         [&](const fixtures::LibraryBuilder& lib) {
                           const fs::path meta = lib.item_dir(fixtures::item_id(1)) / "metadata.json";
                           std::string text = fixtures::read_file(meta);
                           text.insert(1, numbers + ",");
                           fixtures::write_file(meta, text);
                         });
                   }});

  // Both temporaries follow the "metadata.<id>.kavix-tmp" pattern and hold a cut-off JSON
  // fragment; only the stale one is backdated two hours, so its age alone separates what the
  // update must remove from what it must keep.
  cases.push_back({"StaleTemporaryRemovedOnWriteFreshKept", [](const fs::path& tmp) {
                     const std::string stale = "metadata.0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2b.kavix-tmp";
                     const std::string fresh = "metadata.1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d.kavix-tmp";
                     return update_both(
                         tmp, "png", pin(),
                         [&](const fixtures::LibraryBuilder& lib) {
                           // Left by killed writes while the library was open.
                           const fs::path dir = lib.item_dir(fixtures::item_id(1));
                           fixtures::write_file(dir / stale, "{\"partial\":");
                           fixtures::write_file(dir / fresh, "{\"partial\":");
                           fs::last_write_time(dir / stale,
                                               fs::file_time_type::clock::now() - std::chrono::hours(2));
                         },
                         [&](const fixtures::LibraryBuilder& lib, const std::string& answer) -> std::string {
                           if (auto wrong = both_updated(answer); !wrong.empty()) return wrong;
                           const fs::path dir = lib.item_dir(fixtures::item_id(1));
                           if (fs::exists(dir / stale)) return std::string("the stale temporary is still there");
                           if (!fs::exists(dir / fresh)) return std::string("the fresh temporary was removed");
                           return std::string();
                         });
                   }});
  return cases;
}

}  // namespace kavix::app::hostile
