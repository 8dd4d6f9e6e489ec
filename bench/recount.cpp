// Smart-folder recount alone, for iterating on the rule evaluation without
// the open and query figures of library_open. Same bar, same definition: the
// best of the recount of 20 folders of regex rules over the library, with the
// folders built exactly as library_open builds them. Each figure is shown
// beside the plain evaluation (every folder walked per item, all cores) timed
// in the same run, and the two counts are compared.
//
// usage: recount [ITEMS] [LIBRARY_DIR] [RUNS] [--only-recount | --only-recount-own]
// --only-recount repeats the regex recount alone (for a profiler), and
// --only-recount-own the recount of the library's own folders.
// The library is made with the generator next to this program when the folder
// does not exist yet (by default /tmp/kavix-bench-<ITEMS>.library).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_reduce.h>

#include "library/library_state.hpp"
#include "regex_folders.hpp"
#include "library/scan.hpp"
#include "rules/evaluate.hpp"

namespace fs = std::filesystem;
using namespace kavix;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double best = 1e100;
  double worst = 0;
  double bestCpu = 1e100;  // processor time of all threads, least of the runs
  std::vector<double> all;
};

template <class F>
Timing time_runs(int runs, F&& f) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = seconds_since(t0);
    t.bestCpu = std::min(t.bestCpu, cpu_seconds() - c0);
    t.best = std::min(t.best, s);
    t.worst = std::max(t.worst, s);
    t.all.push_back(s);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every folder walked for every item, as evaluate_smart_folder does it.
std::unordered_map<std::string, uint64_t> plain_counts(const library::LibraryState& state) {
  const rules::RuleContext ctx = state.rule_context();
  std::vector<const rules::SmartFolderMap::value_type*> entries;
  for (const auto& e : state.smartFoldersById) entries.push_back(&e);
  using Counts = std::vector<uint64_t>;
  const Counts totals = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, state.items.size(), 256), Counts(entries.size(), 0),
      [&](const tbb::blocked_range<size_t>& r, Counts acc) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          const records::ItemMeta& meta = state.items[i]->meta;
          if (meta.isDeleted) continue;
          const rules::ItemFacts facts = rules::derive_item_facts(meta);
          for (size_t k = 0; k < entries.size(); ++k)
            if (rules::evaluate_smart_folder(ctx, entries[k]->second, facts)) ++acc[k];
        }
        return acc;
      },
      [](Counts a, const Counts& b) {
        for (size_t k = 0; k < a.size(); ++k) a[k] += b[k];
        return a;
      });
  std::unordered_map<std::string, uint64_t> out;
  for (size_t k = 0; k < entries.size(); ++k) out.emplace(entries[k]->first, totals[k]);
  return out;
}

std::unordered_map<std::string, uint64_t> stored_counts(const library::LibraryState& state) {
  std::unordered_map<std::string, uint64_t> out;
  for (const auto& [id, f] : state.smartFoldersById) out.emplace(id, f.imageCount);
  return out;
}

// Times the recount and the plain evaluation of the state's folders; false
// when the two counts differ.
bool measure(library::LibraryState& state, const char* label, int runs, double* best_ms) {
  const Timing fast = time_runs(runs, [&] { library::refresh_smart_folder_counts(state); });
  const auto fast_counts = stored_counts(state);
  std::unordered_map<std::string, uint64_t> plain;
  const Timing slow = time_runs(std::max(1, runs / 3), [&] { plain = plain_counts(state); });
  Timing fast_serial;
  Timing slow_serial;
  {
    // One thread: the work itself, less shaken by a busy machine.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    fast_serial = time_runs(std::max(1, runs / 3), [&] { library::refresh_smart_folder_counts(state); });
    slow_serial = time_runs(1, [&] { plain = plain_counts(state); });
  }
  std::printf("%-24s %3zu folders: recount best %7.1f ms median %7.1f worst %7.1f | plain best %7.1f ms (%.1fx)\n",
              label, state.smartFoldersById.size(), fast.best * 1e3, median(fast.all) * 1e3, fast.worst * 1e3,
              slow.best * 1e3, slow.best / fast.best);
  std::printf("%-24s one thread: recount %7.1f ms (cpu %7.1f) | plain %7.1f ms (cpu %7.1f, %.1fx)\n", "",
              fast_serial.best * 1e3, fast_serial.bestCpu * 1e3, slow_serial.best * 1e3, slow_serial.bestCpu * 1e3,
              slow_serial.bestCpu / fast_serial.bestCpu);
  *best_ms = fast.best * 1e3;
  if (fast_counts != plain) {
    std::fprintf(stderr, "%s: recount and plain evaluation disagree\n", label);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/kavix-bench-" + std::to_string(count) + ".library");
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  if (!fs::exists(root)) {
    const fs::path genlib = fs::canonical("/proc/self/exe").parent_path() / "genlib";
    const std::string cmd = genlib.string() + " " + root.string() + " " + std::to_string(count) + " --seed 11";
    std::printf("generating %s\n", cmd.c_str());
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  auto outcome = library::scan_library(root, {});
  if (!outcome) {
    std::fprintf(stderr, "scan failed: %s\n", outcome.error().display().c_str());
    return 1;
  }
  library::LibraryState state = std::move(outcome->state);
  std::printf("items: %zu\n", state.items.size());

  const std::string only = argc > 4 ? argv[4] : "";
  if (only == "--only-recount" || only == "--only-recount-own") {
    if (only == "--only-recount") bench::install_regex_folders(state);
    const Timing t = time_runs(runs, [&] { library::refresh_smart_folder_counts(state); });
    std::printf("recount best %.1f ms median %.1f ms\n", t.best * 1e3, median(t.all) * 1e3);
    return 0;
  }
  double mix_ms = 0;
  double regex_ms = 0;
  bool same = measure(state, "library's own folders", runs, &mix_ms);
  bench::install_regex_folders(state);
  same = measure(state, "20 regex smart folders", runs, &regex_ms) && same;
  std::printf("BAR smart_folder_recount_ms %.1f 100\n", regex_ms);
  return same ? 0 : 1;
}
