// Folder delete on a generated library where every affected item names the
// deleted folder: the root rewrite plus one durable item rewrite per item,
// under the write lock. Measured against the floor of the same disk work in
// the same run: for each affected item, read its metadata.json, write the
// bytes to a temporary file beside it, flush it and rename it over the file
// (no parsing, no edit, no state update).
//
// usage: folder_delete [AFFECTED] [LIBRARY_DIR] [RUNS]
// The library is made with the generator next to this program when the folder
// does not exist yet (by default /tmp/kavix-bench-<AFFECTED>.library); every
// item is made to name the folder before each run, outside the timing.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "edits/atomic_write.hpp"
#include "edits/folder_edit.hpp"
#include "json/parse.hpp"
#include "library/scan.hpp"

namespace fs = std::filesystem;
using namespace kavix;

namespace {

constexpr const char* kFolderId = "BENCHDELETE04";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<fs::path> item_files(const fs::path& root, size_t limit) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(root / "images")) {
    if (e.path().extension() == ".info") out.push_back(e.path() / "metadata.json");
  }
  std::sort(out.begin(), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

bool edit_json(const fs::path& file, auto&& change) {
  auto bytes = read_regular_file(file, kMaxLibraryJsonBytes);
  if (!bytes) return false;
  auto value = json::parse_value_bytes(*bytes);
  if (!value || !value->is_object()) return false;
  change(value->as_object());
  return edits::write_json_atomically(file, *bytes, *value).has_value();
}

// The folder at the top level and in every affected item's list.
bool prepare(const fs::path& root, const std::vector<fs::path>& items) {
  bool ok = edit_json(root / "metadata.json", [](json::Object& r) {
    json::Value* folders = r.find("folders");
    if (folders == nullptr || !folders->is_array()) return;
    json::Object f;
    f.insert_or_assign("id", kFolderId);
    f.insert_or_assign("name", "bench delete");
    f.insert_or_assign("children", json::Array{});
    folders->as_array().push_back(std::move(f));
  });
  for (const fs::path& item : items) {
    ok = ok && edit_json(item, [](json::Object& m) {
      json::Value* folders = m.find("folders");
      if (folders == nullptr || !folders->is_array()) {
        m.insert_or_assign("folders", json::Array{});
        folders = m.find("folders");
      }
      folders->as_array().push_back(kFolderId);
    });
  }
  return ok;
}

// Read, write beside, flush, rename: what a durable rewrite cannot avoid.
bool floor_rewrite(const std::vector<fs::path>& items) {
  for (const fs::path& item : items) {
    auto bytes = read_regular_file(item, kMaxLibraryJsonBytes);
    if (!bytes) return false;
    const fs::path tmp = item.parent_path() / "metadata.floor.kavix-tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size()) &&
                         ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), item.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while a long run goes on
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const fs::path root =
      argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/kavix-bench-" + std::to_string(count) + ".library");
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (!fs::exists(root)) {
    const fs::path genlib = fs::canonical("/proc/self/exe").parent_path() / "genlib";
    const std::string cmd = genlib.string() + " " + root.string() + " " + std::to_string(count) + " --seed 11";
    std::printf("generating %s\n", cmd.c_str());
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  const std::vector<fs::path> items = item_files(root, count);
  std::printf("library %s, %zu affected items, best of %d\n", root.c_str(), items.size(), runs);

  double best_delete = 1e100;
  double best_floor = 1e100;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d: preparing\n", run + 1);
    if (!prepare(root, items)) {
      std::fprintf(stderr, "cannot prepare the library\n");
      return 1;
    }
    auto scanned = library::scan_library(root, {});
    if (!scanned) {
      std::fprintf(stderr, "cannot open: %s\n", scanned.error().display().c_str());
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto result = edits::apply_folder_mutation(scanned->state, kFolderId, edits::FolderDelete{});
    const double took = seconds_since(t0);
    if (!result || result->failedAssociations != 0) {
      std::fprintf(stderr, "delete failed\n");
      return 1;
    }
    best_delete = std::min(best_delete, took);

    t0 = std::chrono::steady_clock::now();
    if (!floor_rewrite(items)) {
      std::fprintf(stderr, "floor rewrite failed\n");
      return 1;
    }
    best_floor = std::min(best_floor, seconds_since(t0));
  }
  std::printf("folder delete     %8.1f ms  (%.1f us per item)\n", best_delete * 1e3, best_delete * 1e6 / items.size());
  std::printf("rewrite floor     %8.1f ms  (%.1f us per item)\n", best_floor * 1e3, best_floor * 1e6 / items.size());
  std::printf("ratio             %8.2f x the floor\n", best_delete / best_floor);
  return 0;
}
