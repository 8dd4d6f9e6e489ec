#pragma once

// Smart folders prepared for counting many items: every rule's property and
// pattern are resolved once, each folder's ancestor walk is resolved once, a
// condition group shared by several walks is evaluated once per item, and the
// pattern rules that read the same text field are answered together by one
// pass of a pattern set over that text. Answers equal evaluate_smart_folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "records/smart_folder.hpp"
#include "rules/evaluate.hpp"
#include "rules/rule_context.hpp"

namespace kavix::rules {

class CountPlan {
 public:
  // `folders` are the folders to count, in counter order; they and everything
  // `ctx` refers to must outlive the plan and stay unchanged.
  CountPlan(const RuleContext& ctx, std::span<const records::SmartFolder* const> folders);
  ~CountPlan();
  CountPlan(CountPlan&&) noexcept;
  CountPlan& operator=(CountPlan&&) noexcept;

  // The pattern sets of one thread: each thread matches with its own copy,
  // since threads sharing one set contend on its internal cache lock.
  struct ThreadSets;

  // Working space of one thread, reused from item to item; made on the
  // thread that uses it.
  struct Scratch {
    const ThreadSets* sets = nullptr;
    std::vector<uint8_t> patternHits;  // per pattern slot: 0 no, 1 yes
    std::vector<uint8_t> fieldDone;    // per text field: hits computed for this item
    std::vector<uint8_t> groupState;   // per group: 0 not yet, 1 passes, 2 fails
    std::vector<int> setMatches;
    std::string joined;
    std::vector<uint8_t> lowerDone;     // per text field: lowered computed for this item
    std::vector<std::string> lowered;   // per text field: the item's text in lower case
    std::vector<uint32_t> tagStamp;     // per rule text of a long tag list: last call that saw it
    uint32_t tagEpoch = 0;
  };
  Scratch make_scratch() const;

  size_t folder_count() const;

  // Adds 1 to counts[k] for every folder k that selects the item.
  void count_item(const ItemFacts& facts, Scratch& scratch, std::span<uint64_t> counts) const;

  // Whether folder k selects the item.
  bool matches(size_t k, const ItemFacts& facts, Scratch& scratch) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavix::rules
