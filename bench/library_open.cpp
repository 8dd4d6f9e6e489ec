// Opening and querying a large library, each figure against a baseline or a
// bar measured in the same run:
//   cold open (full scan, no index)   vs the read floor: a parallel loop that
//                                       lists every item folder and reads every
//                                       metadata.json without parsing it;
//   warm open (from the index file)   vs 1 s;
//   the index reader (file to records) vs RapidJSON's SAX pass over the same
//                                       file through its buffered file stream;
//   list_items with a query            vs 30 ms (the JSON answer written);
//   smart-folder recount               vs 100 ms;
//   resident memory with the library open vs 300 MB, each open measured in a
//                                       fresh process of its own (the larger
//                                       of the index open and the scan).
//
// usage: library_open [ITEMS] [LIBRARY_DIR]
// The library is made with the generator next to this program when the folder
// does not exist yet (by default /tmp/kavix-bench-<ITEMS>.library).

#include <fcntl.h>
#include <malloc.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_for_each.h>

#include "library/index_file.hpp"
#include "library/library_state.hpp"
#include "library/listing.hpp"
#include "library/scan.hpp"
#include "records/result_writers.hpp"
#include "regex_folders.hpp"

namespace fs = std::filesystem;
using namespace kavix;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Every item folder listed and every metadata.json read whole, in parallel,
// without parsing: what no open can go below.
size_t read_floor(const fs::path& root) {
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(root / "images")) folders.push_back(e.path().string());
  std::atomic<size_t> bytes{0};
  tbb::parallel_for_each(folders.begin(), folders.end(), [&](const std::string& dir) {
    for (const auto& f : fs::directory_iterator(dir)) (void)f;  // the scan lists each folder too
    const int fd = ::open((dir + "/metadata.json").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[16384];
    ssize_t n;
    size_t total = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    ::close(fd);
    bytes += total;
  });
  return bytes.load();
}

// Bytes handed out by malloc and not yet freed, all arenas.
size_t heap_in_use() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// Resident memory of one open in a fresh process, so that nothing the
// benchmark itself holds (the index text, states of earlier runs, allocator
// leftovers) is counted. Prints "<resident KB> <heap bytes>".
int resident_probe(const std::string& how, const fs::path& root, const fs::path& cache) {
  const long rss0 = rss_kb();
  const size_t heap0 = heap_in_use();
  std::optional<library::LibraryState> state;
  if (how == "index") {
    auto location = library::index_cache_path(cache, root);
    if (!location) return 1;
    auto s = library::read_library_index(*location, root);
    if (!s) return 1;
    state.emplace(std::move(*s));
  } else {
    auto outcome = library::scan_library(root, {});
    if (!outcome) return 1;
    state.emplace(std::move(outcome->state));
  }
  if (how == "write") {  // leaves an index in `cache` for profiling warm opens
    auto location = library::index_cache_path(cache, root);
    if (!location) return 1;
    auto pending = library::write_library_index(*location, state->items);
    if (!pending || !library::commit_index_file(std::move(*pending))) return 1;
  }
  std::printf("%ld %zu %zu\n", rss_kb() - rss0, heap_in_use() - heap0, state->items.size());
  return 0;
}

struct Resident {
  double mb = 0;
  double bytes_per_item = 0;
};

Resident measure_resident(const std::string& how, const fs::path& root, const fs::path& cache) {
  const std::string cmd = fs::canonical("/proc/self/exe").string() + " --resident " + how + " '" + root.string() +
                          "' '" + cache.string() + "'";
  Resident out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  long kb = 0;
  size_t heap = 0, items = 0;
  if (std::fscanf(p, "%ld %zu %zu", &kb, &heap, &items) == 3 && items > 0) {
    out.mb = kb / 1024.0;
    out.bytes_per_item = static_cast<double>(heap) / static_cast<double>(items);
  }
  if (::pclose(p) != 0) out.mb = 0;
  return out;
}

std::string read_file(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  out.resize(static_cast<size_t>(st.st_size));
  size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = ::read(fd, out.data() + at, out.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--resident") return resident_probe(argv[2], argv[3], argv[4]);
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/kavix-bench-" + std::to_string(count) + ".library");
  if (!fs::exists(root)) {
    const fs::path genlib = fs::canonical("/proc/self/exe").parent_path() / "genlib";
    const std::string cmd = genlib.string() + " " + root.string() + " " + std::to_string(count) + " --seed 11";
    std::printf("generating %s\n", cmd.c_str());
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  const fs::path cache = fs::temp_directory_path() / ("kavix-bench-cache-" + std::to_string(getpid()));
  fs::create_directories(cache);
  const long rss_start = rss_kb();

  // Cold open against the read floor; the floor runs first and last so both see a warm page cache.
  read_floor(root);
  const double floor = best_of(3, [&] { read_floor(root); });
  std::optional<library::LibraryState> state;
  const double cold = best_of(3, [&] {
    // As the program does when a reopen replaces the library in memory.
    if (state) library::release_in_background(std::move(*state));
    state.reset();
    auto outcome = library::scan_library(root, {});
    if (!outcome) {
      std::fprintf(stderr, "scan failed: %s\n", outcome.error().display().c_str());
      std::exit(1);
    }
    state.emplace(std::move(outcome->state));
  });
  std::printf("items: %zu\n", state->items.size());
  std::printf("read floor           %8.1f ms\n", floor * 1e3);
  std::printf("cold open (scan)     %8.1f ms  (%.2fx floor)\n", cold * 1e3, cold / floor);

  // Index write, then warm open from it.
  auto location = library::index_cache_path(cache, root);
  if (!location) return 1;
  const auto tw = std::chrono::steady_clock::now();
  auto pending = library::write_library_index(*location, state->items);
  if (!pending || !library::commit_index_file(std::move(*pending))) {
    std::fprintf(stderr, "index write failed\n");
    return 1;
  }
  const double write_s = seconds_since(tw);
  // Each open in a process of its own: from the index (the usual start) and by a full scan.
  const Resident res_index = measure_resident("index", root, cache);
  const Resident res_scan = measure_resident("scan", root, cache);
  state.reset();
  const long rss_before_open = rss_kb();
  const double warm = best_of(3, [&] {
    state.reset();
    auto s = library::read_library_index(*location, root);
    if (!s) {
      std::fprintf(stderr, "index read failed: %s\n", s.error().display().c_str());
      std::exit(1);
    }
    state.emplace(std::move(*s));
  });
  const long rss_open = rss_kb();

  // The check after an open from the index, on an unchanged library: as the
  // program runs it (the state left bare) and with the state built all the same.
  const auto check = [&](library::UnchangedScan unchanged) {
    return best_of(3, [&] {
      auto s = library::scan_library(root, state->items, unchanged);
      if (!s || s->changed) std::abort();
    });
  };
  const double check_bare = check(library::UnchangedScan::leave_bare);
  const double check_built = check(library::UnchangedScan::finish);

  // The index reader against RapidJSON's SAX reader on the same file, both
  // from the file (in the page cache): ours builds every entry's record,
  // RapidJSON's handler keeps nothing.
  size_t index_bytes = 0;
  const double index_read = best_of(3, [&] {
    const int fd = ::open(location->indexPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    index_bytes = static_cast<size_t>(st.st_size);
    auto snap = library::read_snapshot_in_parts(fd, index_bytes, library::IndexLimits{}.partBytes);
    ::close(fd);
    if (!snap || snap->items.size() != state->items.size()) std::abort();
  });

  // RapidJSON reads the file through its own buffered stream, as our reader
  // reads it through a bounded buffer: neither holds the whole file.
  const double rapid = best_of(3, [&] {
    FILE* f = std::fopen(location->indexPath.c_str(), "rb");
    if (!f) std::abort();
    static char buffer[65536];
    rapidjson::FileReadStream stream(f, buffer, sizeof buffer);
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    if (reader.Parse(stream, handler).IsError()) std::abort();
    std::fclose(f);
  });
  // The same pass over the text already in memory, and our one sequential
  // reader over it, for reference.
  const std::string index_text = read_file(location->indexPath);
  const double sequential_read = best_of(3, [&] {
    json::Reader r = json::Reader::bytes(index_text);
    library::Snapshot snap;
    if (!library::read_snapshot(r, snap) || !r.finish()) std::abort();
  });
  const double rapid_in_memory = best_of(3, [&] {
    rapidjson::Reader reader;
    rapidjson::StringStream ss(index_text.c_str());
    rapidjson::BaseReaderHandler<> handler;
    if (reader.Parse(ss, handler).IsError()) std::abort();
  });
  std::printf("index file           %8.1f MB, written in %.1f ms\n", index_bytes / 1e6, write_s * 1e3);
  std::printf("warm open (index)    %8.1f ms  (%.2fx the RapidJSON pass)\n", warm * 1e3, warm / rapid);
  std::printf("index check          %8.1f ms  unchanged library (%.1f ms when it builds the state)\n",
              check_bare * 1e3, check_built * 1e3);
  std::printf("index read, records  %8.1f ms  parallel parts\n", index_read * 1e3);
  std::printf("index read, records  %8.1f ms  one reader over the text in memory\n", sequential_read * 1e3);
  std::printf("rapidjson SAX pass   %8.1f ms  from the file, 64 KB buffered stream\n", rapid * 1e3);
  std::printf("rapidjson SAX pass   %8.1f ms  over the text in memory (index read %.2fx)\n", rapid_in_memory * 1e3,
              index_read / rapid_in_memory);

  // Queries: a rare word, a common tag word, one matching nothing.
  double worst_query = 0;
  for (const char* q : {"sunset", "森林", "no-such-text-anywhere", "IMG_2"}) {
    size_t hits = 0;
    library::ListParams params;
    params.query = q;
    // What the list command answers; checked once against the entry records.
    const auto entries = library::list_item_entries(*state, params);
    hits = entries.size();
    if (library::list_items_json(*state, params) != records::write_item_list(entries)) {
      std::fprintf(stderr, "list answer differs from its entries for %s\n", q);
      return 1;
    }
    const double t = best_of(5, [&] {
      std::string json = library::list_items_json(*state, params);
      if (json.empty()) std::abort();
    });
    worst_query = std::max(worst_query, t);
    std::printf("list_items query %-22s %7zu hits %8.2f ms\n", q, hits, t * 1e3);
  }

  // Smart-folder recount: the generated library's own mix (regex, text, tag,
  // colour rules), then 20 folders of regex rules alone, the bar's case.
  const double recount_mix = best_of(3, [&] { library::refresh_smart_folder_counts(*state); });
  std::printf("smart folders        %8zu, recount %.1f ms\n", state->smartFoldersById.size(), recount_mix * 1e3);
  kavix::bench::install_regex_folders(*state);
  const double recount = best_of(3, [&] { library::refresh_smart_folder_counts(*state); });
  std::printf("20 regex smart folders, recount %.1f ms\n", recount * 1e3);

  const double rss_mb = (rss_open - std::min(rss_before_open, rss_start)) / 1024.0;
  std::printf("resident memory, in this process after all runs: %.0f MB (process %.0f MB)\n", rss_mb,
              rss_open / 1024.0);
  std::printf("resident memory, fresh process, open from index: %.0f MB, heap %.0f bytes per item\n", res_index.mb,
              res_index.bytes_per_item);
  std::printf("resident memory, fresh process, open by scan:    %.0f MB, heap %.0f bytes per item\n", res_scan.mb,
              res_scan.bytes_per_item);

  fs::remove_all(cache);
  std::printf("BAR cold_open_vs_read_floor %.3f 2.0\n", cold / floor);
  std::printf("BAR warm_open_seconds %.3f 1.0\n", warm);
  std::printf("BAR index_read_vs_rapidjson %.3f 1.0\n", index_read / rapid);
  std::printf("BAR list_items_query_ms %.2f 30\n", worst_query * 1e3);
  std::printf("BAR smart_folder_recount_ms %.1f 100\n", recount * 1e3);
  std::printf("BAR resident_memory_mb %.0f 300\n", std::max(res_index.mb, res_scan.mb));
  return 0;
}
