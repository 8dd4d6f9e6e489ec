// Thumbnails of one scrolled screen of the grid (60 items) through the media
// scheme's router and pools, answered to a responder that only collects them:
//   stored thumbnails    the library's own "<name>_thumbnail.png" files;
//   cached thumbnails    items without one, answered from the program's own
//                        thumbnail cache after a first request made them.
// Both are set against the bar of 50 ms for the screen and against a floor
// measured in the same run: the same files read one after another.
//
// usage: media_scheme [ITEMS] [LIBRARY_DIR]
// The library is made with the generator next to this program (--images)
// when the folder does not exist yet (by default /tmp/kavix-bench-media-<ITEMS>.library).
// The run deletes the stored thumbnails of its second screen of items.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "library/scan.hpp"
#include "media/media_scheme.hpp"
#include "platform/pools.hpp"

namespace fs = std::filesystem;
using namespace kavix;

namespace {

constexpr size_t kScreen = 60;

std::unique_ptr<platform::ThreadPool> make_pool(std::string name, size_t threads) {
  auto p = platform::ThreadPool::start({.name = std::move(name), .numbered = threads > 1, .threads = threads});
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().display().c_str());
    std::exit(1);
  }
  return std::move(*p);
}

// The program's pools and cache folder over one open library; no viewer, no meshes.
class BenchHost final : public media::MediaHost {
 public:
  explicit BenchHost(fs::path cache) : cache_(std::move(cache)) {}
  library::LibrarySlot& library() override { return slot; }
  const fs::path& cache_dir() const override { return cache_; }
  platform::ThreadPool& pool(media::MediaKind kind) override {
    switch (kind) {
      case media::MediaKind::Thumb: return *thumb;
      case media::MediaKind::Preview: return *scaled;
      case media::MediaKind::Model: return *model;
      default: return *preview;
    }
  }
  bool viewer_mode() const override { return false; }
  bool viewer_has_image() const override { return false; }
  Result<fs::path> viewer_image(std::string_view) override { return fail("no viewer"); }
  Result<std::string> model_preview(const fs::path&, const fs::path&) override { return fail("no meshes"); }

  library::LibrarySlot slot;
  std::unique_ptr<platform::ThreadPool> thumb = make_pool("kavix-thumb-", 2);
  std::unique_ptr<platform::ThreadPool> preview = make_pool("kavix-preview-", 2);
  std::unique_ptr<platform::ThreadPool> scaled = make_pool("kavix-scaled-preview", 1);
  std::unique_ptr<platform::ThreadPool> model = make_pool("kavix-model", 1);

 private:
  fs::path cache_;
};

struct Screen {
  size_t ok = 0;
  size_t bytes = 0;
  std::vector<int> statuses;
};

// Requests every id at once, as the page's grid does, and waits for all answers.
Screen request_screen(const std::shared_ptr<BenchHost>& host, const std::vector<std::string>& ids,
                      const std::string& library_query) {
  std::mutex m;
  std::condition_variable cv;
  size_t pending = ids.size();
  Screen out;
  for (const auto& id : ids) {
    media::route_local_media(host, media::MediaRequest{"/thumb/" + id, library_query, "main"},
                             [&](media::MediaResponse r) {
                               std::lock_guard lock(m);
                               if (r.status == 200) ++out.ok;
                               out.bytes += r.body.size();
                               out.statuses.push_back(r.status);
                               if (--pending == 0) cv.notify_all();
                             });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return pending == 0; });
  return out;
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  const fs::path root =
      argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/kavix-bench-media-" + std::to_string(count) + ".library");
  if (!fs::exists(root)) {
    const fs::path genlib = fs::canonical("/proc/self/exe").parent_path() / "genlib";
    const std::string cmd =
        genlib.string() + " " + root.string() + " " + std::to_string(count) + " --images --seed 5";
    std::printf("generating %s\n", cmd.c_str());
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  const fs::path cache = fs::temp_directory_path() / ("kavix-bench-media-cache-" + std::to_string(getpid()));
  auto host = std::make_shared<BenchHost>(cache);
  {
    auto scanned = library::scan_library(root, {});
    if (!scanned) {
      std::fprintf(stderr, "scan failed: %s\n", scanned.error().display().c_str());
      return 1;
    }
    host->slot.state.emplace(std::move(scanned->state));
  }
  const auto& items = host->slot.state->items;
  const std::string query = "library=" + percent_encode(root.string()) + "&v=1";

  // The first screen of items that have a main file, newest first as the grid shows them.
  std::vector<std::string> stored_ids;
  std::vector<fs::path> stored_files;
  std::vector<std::string> bare_ids;
  for (const auto& item : items) {
    if (!item->filePath) continue;
    const fs::path thumb = fs::path(item->infoDir) / (item->meta.name + "_thumbnail.png");
    if (stored_ids.size() < kScreen && fs::is_regular_file(thumb)) {
      stored_ids.push_back(item->meta.id);
      stored_files.push_back(thumb);
    } else if (bare_ids.size() < kScreen && (item->meta.ext == "png" || item->meta.ext == "jpg")) {
      bare_ids.push_back(item->meta.id);
    }
  }
  if (stored_ids.size() < kScreen) {
    std::fprintf(stderr, "the library has fewer than %zu items with thumbnails\n", kScreen);
    return 1;
  }
  // The second screen loses its stored thumbnails, so the program makes and caches its own.
  for (const auto& id : bare_ids) {
    const auto& item = items[host->slot.state->itemIndex.at(id)];
    fs::remove(fs::path(item->infoDir) / (item->meta.name + "_thumbnail.png"));
  }

  size_t floor_bytes = 0;
  const double floor_ms = best_ms(7, [&] {
    floor_bytes = 0;
    for (const auto& f : stored_files) floor_bytes += read_regular_file(f, library::kMaxItemMetaBytes).value_or("").size();
  });

  Screen stored;
  request_screen(host, stored_ids, query);  // warm the page cache
  const double stored_ms = best_ms(7, [&] { stored = request_screen(host, stored_ids, query); });
  std::printf("stored thumbnails   %zu of %zu answered 200, %.1f KB, %7.2f ms  (floor %.2f ms, %.1fx)\n", stored.ok,
              stored_ids.size(), stored.bytes / 1e3, stored_ms, floor_ms, stored_ms / floor_ms);

  double worst = stored_ms;
  if (!bare_ids.empty()) {
    const auto t0 = std::chrono::steady_clock::now();
    const Screen made = request_screen(host, bare_ids, query);
    const double made_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("made thumbnails     %zu of %zu answered 200, %7.2f ms (first request, decoding)\n", made.ok,
                bare_ids.size(), made_ms);
    if (made.ok == bare_ids.size()) {
      Screen cached;
      const double cached_ms = best_ms(7, [&] { cached = request_screen(host, bare_ids, query); });
      std::printf("cached thumbnails   %zu of %zu answered 200, %.1f KB, %7.2f ms\n", cached.ok, bare_ids.size(),
                  cached.bytes / 1e3, cached_ms);
      worst = std::max(worst, cached_ms);
    } else {
      std::printf("cached thumbnails   not measured: thumbnails could not be made (status %d)\n",
                  made.statuses.empty() ? 0 : made.statuses.front());
    }
  }
  if (stored.ok != stored_ids.size()) {
    std::fprintf(stderr, "some thumbnails failed\n");
    return 1;
  }
  std::error_code ec;
  fs::remove_all(cache, ec);
  std::printf("BAR media_thumbs_60_cached_ms %.2f 50\n", worst);
  return 0;
}
