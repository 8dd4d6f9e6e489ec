#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "app/app_fixture.hpp"
#include "hostile_case.hpp"
#include "json/parse.hpp"
#include "library/index_file.hpp"

namespace kavix::app::hostile {

namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::object;

json::Value path_arg(const fs::path& root) { return object({{"path", json::Value(root.string())}}); }

// Opens `root` in a fresh app: the open must answer with an error that names
// `culprit`, within the case's time.
std::string open_fails_naming(const fs::path& root, const fs::path& culprit) {
  testing::TestApp app;
  auto r = call(app.app, "open_library", path_arg(root));
  if (r) return "open_library succeeded: " + *r;
  if (r.error().find(culprit.filename().string()) == std::string::npos) return "error does not name the file: " + r.error();
  return "";
}

// A library of items 1..n, each "item-<i>".
fixtures::LibraryBuilder library_of(const fs::path& root, unsigned n) {
  fixtures::LibraryBuilder lib(root);
  for (unsigned i = 1; i <= n; ++i) lib.add_item(fixtures::item_meta(fixtures::item_id(i), "item-" + std::to_string(i)));
  return lib;
}

// Opens `root` in `app`: the open must succeed and list exactly `want`, with
// empty tag lists when `no_tags`.
std::string open_lists(const AppHandle& app, const fs::path& root, const std::set<std::string>& want,
                       bool no_tags = false) {
  auto opened = call(app, "open_library", path_arg(root));
  if (!opened) return "open_library failed: " + opened.error();
  auto summary = json::parse_value_text(*opened);
  if (!summary || !summary->is_object()) return "summary is not an object: " + *opened;
  if (no_tags) {
    for (const char* key : {"historyTags", "starredTags"}) {
      const json::Value* tags = summary->as_object().find(key);
      if (!tags || !tags->is_array() || !tags->as_array().empty()) return std::string(key) + " not empty: " + *opened;
    }
  }
  auto listed = call(app, "list_items", object({{"params", object({})}}));
  if (!listed) return "list_items failed: " + listed.error();
  auto items = json::parse_value_text(*listed);
  if (!items || !items->is_array()) return "list is not an array: " + *listed;
  std::set<std::string> ids;
  for (const auto& item : items->as_array()) ids.insert(item.as_object().find("id")->as_string());
  if (ids != want) return "listed " + *listed;
  return "";
}

std::string open_lists(const fs::path& root, const std::set<std::string>& want, bool no_tags = false) {
  testing::TestApp app;
  return open_lists(app.app, root, want, no_tags);
}

// Puts a FIFO, or a link to `device`, where the file `file` was.
std::string replace_with(const fs::path& file, const char* device) {
  fs::remove(file);
  if (device == nullptr) return ::mkfifo(file.c_str(), 0600) == 0 ? "" : "mkfifo failed";
  std::error_code ec;
  fs::create_symlink(device, file, ec);
  return ec ? "symlink failed: " + ec.message() : "";
}

constexpr const char* kFifo = nullptr;

std::string age_two_hours(const fs::path& p) {
  const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  return ::utimensat(AT_FDCWD, p.c_str(), two_hours_ago, 0) == 0 ? "" : "utimensat failed: " + p.string();
}

// A row per file kind a library may hold where the program expects a file:
// the open either names the file in its error (the root record) or goes on
// without it (tags, one item).
void add_device_rows(std::vector<HostileCase>& cases, const char* kind, const char* device) {
  cases.push_back({std::string("RootMetadataIs") + kind, [device](const fs::path& tmp) {
                     const fs::path root = tmp / "root.library";
                     auto lib = library_of(root, 1);
                     const fs::path meta = root / "metadata.json";
                     if (auto e = replace_with(meta, device); !e.empty()) return e;
                     return open_fails_naming(root, meta);
                   }});
  cases.push_back({std::string("TagsJsonIs") + kind, [device](const fs::path& tmp) {
                     const fs::path root = tmp / "tags.library";
                     auto lib = library_of(root, 2);
                     if (auto e = replace_with(root / "tags.json", device); !e.empty()) return e;
                     return open_lists(root, {fixtures::item_id(1), fixtures::item_id(2)}, true);
                   }});
  cases.push_back({std::string("ItemMetadataIs") + kind, [device](const fs::path& tmp) {
                     const fs::path root = tmp / "item.library";
                     auto lib = library_of(root, 3);
                     if (auto e = replace_with(lib.item_dir(fixtures::item_id(2)) / "metadata.json", device); !e.empty())
                       return e;
                     return open_lists(root, {fixtures::item_id(1), fixtures::item_id(3)});
                   }});
}

}  // namespace

std::vector<HostileCase> library_cases() {
  std::vector<HostileCase> cases;
  add_device_rows(cases, "Fifo", kFifo);
  add_device_rows(cases, "DevZeroLink", "/dev/zero");
  add_device_rows(cases, "DevUrandomLink", "/dev/urandom");

  // The index cache file is only a cache: a FIFO there means a full scan.
  cases.push_back({"IndexCacheFileIsFifo", [](const fs::path& tmp) {
                     const fs::path root = tmp / "indexed.library";
                     auto lib = library_of(root, 2);
                     testing::TestApp app;
                     auto location = library::index_cache_path(app.app->cache_dir(), root);
                     if (!location) return "no index location: " + location.error().display();
                     fs::create_directories(location->indexPath.parent_path());
                     if (::mkfifo(location->indexPath.c_str(), 0600) != 0) return std::string("mkfifo failed");
                     return open_lists(app.app, root, {fixtures::item_id(1), fixtures::item_id(2)});
                   }});

  // Leftovers of interrupted writes: those older than an hour go, at start
  // (index) or when the item folder is next listed (item records); fresh ones
  // may belong to a writer still at work and stay.
  cases.push_back({"StaleTemporariesRemovedFreshOnesKept", [](const fs::path& tmp) {
                     const fs::path root = tmp / "leftovers.library";
                     auto lib = library_of(root, 1);
                     const fs::path item = lib.item_dir(fixtures::item_id(1));
                     const fs::path stale_item = item / "metadata.0b1c2d3e-0000-4000-8000-000000000000.kavix-tmp";
                     const fs::path fresh_item = item / "metadata.1b1c2d3e-0000-4000-8000-000000000000.kavix-tmp";
                     const fs::path index_dir = tmp / "profile" / "cache" / "library-index";
                     const fs::path stale_index = index_dir / "0b1c2d3e-0000-4000-8000-000000000000.tmp";
                     const fs::path fresh_index = index_dir / "1b1c2d3e-0000-4000-8000-000000000000.tmp";
                     for (const fs::path& p : {stale_item, fresh_item, stale_index, fresh_index})
                       fixtures::write_file(p, "{}");
                     for (const fs::path& p : {stale_item, stale_index}) {
                       if (auto e = age_two_hours(p); !e.empty()) return e;
                     }
                     auto made = setup_app(SetupValues{}, testing::profile_env(tmp / "profile"),
                                           std::make_shared<testing::FakeServices>());
                     if (!made) return "setup failed: " + made.error().display();
                     AppHandle app = std::move(*made);
                     if (auto e = open_lists(app, root, {fixtures::item_id(1)}); !e.empty()) return e;
                     if (fs::exists(stale_item)) return std::string("stale item temporary kept");
                     // The index folder is cleaned by a background job of the start.
                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                     while (fs::exists(stale_index) && std::chrono::steady_clock::now() < deadline)
                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     if (fs::exists(stale_index)) return std::string("stale index temporary kept");
                     if (!fs::exists(fresh_item) || !fs::exists(fresh_index)) return std::string("fresh temporary removed");
                     return std::string();
                   }});
  return cases;
}

}  // namespace kavix::app::hostile
