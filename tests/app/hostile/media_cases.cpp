#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/app_fixture.hpp"
#include "app/media_host.hpp"
#include "fixtures/image_files.hpp"
#include "hostile_case.hpp"
#include "media/hostile_images.hpp"

namespace kavix::app::hostile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One media request as the web view makes it, answered through the
// program's pools; nothing when no answer came in time.
std::optional<media::MediaResponse> request(const AppHandle& app, const std::string& uri) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<media::MediaResponse> got;
  route_media_request(app, uri, "main", [&](media::MediaResponse r) {
    std::lock_guard lock(m);
    got = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait_for(lock, 30s, [&] { return got.has_value(); });
  return got;
}

struct Request {
  std::string kind;
  std::vector<int> sound_statuses;  // an error for that item (or no picture)
};

// A library of two items: the hostile one (its main file made by `make`, no
// stored thumbnail unless `make` writes one) and a good PNG. Every request
// for the hostile item answers one of its sound statuses; the good item's
// thumbnail still comes after them.
std::string hostile_item(const fs::path& tmp, const std::string& main_name,
                         const std::function<bool(const fs::path& item_dir, const fs::path& main)>& make,
                         const std::vector<Request>& requests) {
  const std::string bad = fixtures::item_id(1), good = fixtures::item_id(2);
  const auto dot = main_name.rfind('.');
  fixtures::LibraryBuilder lib(tmp / "hostile.library");
  lib.add_item(fixtures::item_meta(bad, main_name.substr(0, dot), main_name.substr(dot + 1)),
               {.main = std::nullopt, .thumbnail = false});
  lib.add_item(fixtures::item_meta(good, "good", "png"), {.main = std::nullopt, .thumbnail = false});
  test::write_png(lib.item_dir(good) / "good.png", 300, 200, test::solid(9, 99, 199), 3);
  if (!make(lib.item_dir(bad), lib.item_dir(bad) / main_name)) return "could not make " + main_name;

  testing::TestApp app;
  auto opened = testing::call(app.app, "open_library", testing::object({{"path", json::Value(lib.root().string())}}));
  if (!opened) return "open_library failed: " + opened.error();
  for (const Request& r : requests) {
    const auto answer = request(app.app, "veduvazi://localhost/" + r.kind + "/" + bad);
    if (!answer) return r.kind + ": no answer";
    bool sound = false;
    for (int s : r.sound_statuses) sound = sound || answer->status == s;
    if (!sound) return r.kind + ": status " + std::to_string(answer->status) + " " + answer->body;
  }
  const auto thumb = request(app.app, "veduvazi://localhost/thumb/" + good);
  if (!thumb || thumb->status != 200) return "the good item's thumbnail no longer loads";
  return "";
}

const std::vector<Request> kEveryDecode = {{"thumb", {500}}, {"raster", {415}}, {"preview", {204}}};

// A main file that is no regular file: the library may already count it as
// missing (no original: 204, 404), else its open is refused (500, 415).
const std::vector<Request> kNotAFile = {{"thumb", {500, 204}}, {"raster", {415, 404}}, {"preview", {204, 404}}, {"full", {500, 404}}};

bool copy_from(const fs::path& source, const fs::path& main) {
  std::error_code ec;
  return fs::copy_file(source, main, ec);
}

}  // namespace

std::vector<HostileCase> media_cases() {
  std::vector<HostileCase> cases;
  int n = 0;
  for (const fs::path& crash : test::jxr_crash_files()) {
    cases.push_back({"JpegXrCrashInput" + std::to_string(++n), [crash](const fs::path& tmp) {
                       return hostile_item(tmp, "photo.jxr",
                                           [&](const fs::path&, const fs::path& main) { return copy_from(crash, main); },
                                           kEveryDecode);
                     }});
  }
  cases.push_back({"ProgressiveJpegScanBomb", [](const fs::path& tmp) {
                     return hostile_item(
                         tmp, "bomb.jpg",
                         [](const fs::path&, const fs::path& main) {
                           fixtures::write_file(main, test::scan_bomb_jpeg(256, 256, 3000));
                           return true;
                         },
                         // The raster route passes a JPEG through; the picture fits, so no preview.
                         {{"thumb", {500}}, {"preview", {204}}});
                   },
                   {.wall = 60s}});
  cases.push_back({"MainFileIsFifo", [](const fs::path& tmp) {
                     return hostile_item(tmp, "photo.png",
                                         [](const fs::path&, const fs::path& main) { return test::make_fifo(main); },
                                         kNotAFile);
                   }});
  cases.push_back({"MainFileLinksToDevZero", [](const fs::path& tmp) {
                     return hostile_item(tmp, "photo.jpg",
                                         [](const fs::path&, const fs::path& main) { return test::link_to_dev_zero(main); },
                                         kNotAFile);
                   }});
  cases.push_back({"HugeStoredThumbnail", [](const fs::path& tmp) {
                     return hostile_item(
                         tmp, "photo.png",
                         [](const fs::path& dir, const fs::path& main) {
                           test::write_png(main, 100, 50, test::solid(1, 2, 3), 3);
                           return test::make_sparse_file(dir / "photo_thumbnail.png", std::uint64_t{3} << 30);
                         },
                         // Made from the original instead: a small JPEG, not 3 GiB.
                         {{"thumb", {200}}});
                   }});
  return cases;
}

}  // namespace kavix::app::hostile
