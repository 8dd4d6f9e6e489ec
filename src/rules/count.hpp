#pragma once

// Item counts of every smart folder, computed over all cores. Each chunk of
// items keeps its own counters, which are added up at the end, so the result
// does not depend on how the items were split. The folders are prepared once
// per count (CountPlan), not once per item.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "records/item_meta.hpp"
#include "rules/count_plan.hpp"
#include "rules/evaluate.hpp"
#include "rules/rule_context.hpp"

namespace kavix::rules {

using SmartFolderCounts = std::unordered_map<std::string, uint64_t>;

// For every smart folder of `folders`, the number of items not in the trash
// that it selects; 0 included. `items` is any random-access list; `meta_of`
// gives the ItemMeta of one of its elements.
namespace detail {

// The items live apart on the heap, so the loop waits on memory more than
// it computes: the records a few steps ahead are fetched early, first the
// record itself, then (once it is near) the texts the rules read.
inline void prefetch_record(const records::ItemMeta& m) {
  __builtin_prefetch(&m.name);
  __builtin_prefetch(&m.size);
  __builtin_prefetch(&m.isDeleted);
  __builtin_prefetch(&m.url);
  __builtin_prefetch(&m.annotation);
  __builtin_prefetch(&m.duration);
  __builtin_prefetch(&m.bpm);
}
inline void prefetch_texts(const records::ItemMeta& m) {
  __builtin_prefetch(m.name.data());
  __builtin_prefetch(m.url.data());
  __builtin_prefetch(m.annotation.data());
}

}  // namespace detail

template <class Items, class MetaOf>
SmartFolderCounts count_matching(const SmartFolderMap& folders, const Items& items, const RuleContext& ctx,
                                 MetaOf meta_of) {
  std::vector<const SmartFolderMap::value_type*> entries;
  std::vector<const records::SmartFolder*> counted;
  entries.reserve(folders.size());
  counted.reserve(folders.size());
  for (const auto& entry : folders) {
    entries.push_back(&entry);
    counted.push_back(&entry.second);
  }

  using Counts = std::vector<uint64_t>;
  Counts totals(entries.size(), 0);
  const size_t n = items.size();
  if (!entries.empty() && n > 0) {
    const CountPlan plan(ctx, counted);
    constexpr size_t kGrain = 256;
    totals = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, n, kGrain), std::move(totals),
        [&](const tbb::blocked_range<size_t>& range, Counts acc) {
          CountPlan::Scratch scratch = plan.make_scratch();
          constexpr size_t kRecordAhead = 8;
          constexpr size_t kTextAhead = 4;
          for (size_t i = range.begin(); i != range.end(); ++i) {
            if (i + kRecordAhead < range.end()) detail::prefetch_record(meta_of(items[i + kRecordAhead]));
            if (i + kTextAhead < range.end()) detail::prefetch_texts(meta_of(items[i + kTextAhead]));
            const records::ItemMeta& meta = meta_of(items[i]);
            if (meta.isDeleted) continue;
            // Derived once per item, shared by every folder's walk.
            plan.count_item(derive_item_facts(meta), scratch, acc);
          }
          return acc;
        },
        [](Counts a, const Counts& b) {
          for (size_t k = 0; k < a.size(); ++k) a[k] += b[k];
          return a;
        });
  }

  SmartFolderCounts counts;
  counts.reserve(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) counts.emplace(entries[k]->first, totals[k]);
  return counts;
}

inline SmartFolderCounts count_matching(const SmartFolderMap& folders, const std::vector<records::ItemMeta>& items,
                                        const RuleContext& ctx) {
  return count_matching(folders, items, ctx, [](const records::ItemMeta& m) -> const records::ItemMeta& { return m; });
}

}  // namespace kavix::rules
