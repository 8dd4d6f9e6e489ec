#pragma once

// Each item's searched texts (name, annotation, URL, tags) in lower case:
// per-item keys that hold only the texts lower-casing changes, and one
// buffer of all texts that a text query scans.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/item_meta.hpp"

namespace kavix::library {

// Lower-case forms, present only where lower-casing changes the text.
struct ItemSearchKeys {
  std::vector<std::optional<std::string>> tags;
  std::optional<std::string> name;
  std::optional<std::string> annotation;
  std::optional<std::string> url;
  friend bool operator==(const ItemSearchKeys&, const ItemSearchKeys&) = default;
};

// Every item's ItemSearchKeys at its position, packed: an item whose texts are
// all their own lower-case form (most of them) costs eight bytes, the others
// their lower-case texts. The forms are the same as in SearchText, but this
// store keeps which text each belongs to.
class SearchKeyStore {
 public:
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  void reserve(size_t n) { slots_.reserve(n); }
  void clear();
  void push_back(const ItemSearchKeys& keys);
  // Replaces the keys at `position`; the old bytes are reclaimed later.
  void set(size_t position, const ItemSearchKeys& keys);
  ItemSearchKeys operator[](size_t position) const;
  ItemSearchKeys back() const { return (*this)[size() - 1]; }
  // One text's lower-case key without building the whole record: `field` 0,
  // 1 and 2 are name, annotation and url, 3 + t is tag t.
  std::optional<std::string_view> key(size_t position, size_t field) const;
  // Gives back the unused capacity once the store is complete.
  void shrink_to_fit();

  // A store built in parts, each encoding its run of items into bytes of its
  // own; `assemble` joins the parts in order into the same store that
  // push_back would have built item after item.
  struct Part {
    std::vector<uint64_t> slots;  // relative to `bytes`
    std::string bytes;
    void push_back(const ItemSearchKeys& keys) { slots.push_back(encode_into(bytes, keys)); }
  };
  static SearchKeyStore assemble(std::vector<Part>& parts);

  friend bool operator==(const SearchKeyStore& a, const SearchKeyStore& b);

 private:
  static constexpr uint64_t kNoKeys = uint64_t{1} << 63;  // low bits: the number of tags
  static uint64_t encode_into(std::string& bytes, const ItemSearchKeys& keys);
  uint64_t encode(const ItemSearchKeys& keys) { return encode_into(bytes_, keys); }
  std::vector<uint64_t> slots_;  // kNoKeys | tags, or an offset into bytes_
  std::string bytes_;
  uint64_t deadBytes_ = 0;
};

// Every item's searched texts in their lower-case form, each followed by a
// NUL, item after item in one buffer: a text query is one scan of contiguous
// memory instead of a visit to every record. A replaced item's old bytes stay
// behind as a dead region until the buffer is compacted.
struct SearchText {
  static constexpr uint32_t kDead = UINT32_MAX;
  struct Region {
    uint64_t start = 0;  // ends where the next region starts
    uint32_t item = kDead;
  };
  std::string text;
  std::vector<Region> regions;  // in buffer order, covering the whole buffer
  std::vector<uint32_t> regionOf;  // per item position: its live region
  uint64_t deadBytes = 0;

  // The live texts of the item at `position`.
  std::string_view of(size_t position) const;
  // Positions of the items whose texts contain `needle` (no NUL in it), ascending.
  std::vector<size_t> find(std::string_view needle) const;
};

// The lower-case form when it differs from the text, else none.
std::optional<std::string> lowercase_search_key(std::string_view text);
// The full Unicode lower-case form (final sigma included); the text itself
// when it is not valid UTF-8.
std::string lowercase_text(std::string_view text);
ItemSearchKeys search_keys_of(const records::ItemMeta& meta);
// The same keys into `out`, reusing its storage.
void search_keys_into(const records::ItemMeta& meta, ItemSearchKeys& out);
}  // namespace kavix::library
