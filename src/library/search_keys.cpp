// Lower-case search keys and the search text of a library state.

#include "library/search_keys.hpp"

#include "library/library_state.hpp"

#include <algorithm>
#include <cstring>

#include <tbb/parallel_for.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace kavix::library {

namespace {

// True when every byte is ASCII and none is a capital A to Z, so lower-casing would leave the text
// as it is. An empty text counts as already lower-case.
bool is_lower_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= 'A' && b <= 'Z')) return false;
  }
  return true;
}


// Appends one item's texts as a new region at the end of the buffer: name, annotation, url, then
// each tag. Each text is written as its stored key when one exists, else as the text itself, and
// is followed by a NUL. The region start is taken before the first append, so it points at the
// item's first byte. An existing regionOf entry is repointed to the new region; otherwise an entry
// is pushed, which lands at `position` only when position equals regionOf's size.
void append_search_text(SearchText& search, size_t position, const records::ItemMeta& meta,
                        const SearchKeyStore& keys, size_t key_position) {
  auto add = [&](size_t field, const std::string& text) {
    const auto key = keys.key(key_position, field);
    search.text.append(key ? *key : std::string_view(text));
    search.text.push_back('\0');
  };
  search.regions.push_back({search.text.size(), static_cast<uint32_t>(position)});
  add(0, meta.name);
  add(1, meta.annotation);
  add(2, meta.url);
  // Tag t is field 3 + t, the same numbering SearchKeyStore::key uses.
  for (size_t t = 0; t < meta.tags.size(); ++t) add(3 + t, meta.tags[t]);
  const auto region = static_cast<uint32_t>(search.regions.size() - 1);
  if (position < search.regionOf.size()) {
    search.regionOf[position] = region;
  } else {
    search.regionOf.push_back(region);
  }
}

// Chinese and Japanese characters and the full-width forms other than the
// capitals have no case. Text made of them and ASCII lower-cases as its ASCII
// part alone, and most library texts are such text, so they skip ICU.
bool is_ascii_or_caseless_wide(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Each non-ASCII byte must lead a three-byte sequence. Two- and four-byte sequences, and a
    // sequence cut off at the end, answer false and send the text down the full ICU path.
    if (i + 2 >= n || !cont(p[i + 1]) || !cont(p[i + 2])) return false;
    // For example U+4E2D is E4 B8 AD: its lead E4 is in range, so all three bytes are skipped.
    if (b >= 0xE3 && b <= 0xE9) {  // U+3000 to U+9FFF
      i += 3;
      continue;
    }
    if (b != 0xEF) return false;
    const unsigned char b1 = p[i + 1];
    if (b1 < 0xBC) return false;                                   // below U+FF00
    // U+FF21 is EF BC A1 and U+FF3A is EF BC BA, so this byte range is exactly the full-width
    // capitals, the only characters at or above U+FF00 here that lower-casing changes.
    if (b1 == 0xBC && p[i + 2] >= 0xA1 && p[i + 2] <= 0xBA) return false;  // full-width capitals
    i += 3;
  }
  return true;
}

// Reads four bytes in the machine's byte order at any offset, with no alignment needed. The caller
// must keep at + 4 within `bytes`.
uint32_t load_u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Appends the four bytes of `v` in the same byte order that load_u32 reads.
void store_u32(std::string& bytes, uint32_t v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  bytes.append(b, sizeof v);
}

}  // namespace

// ---- SearchKeyStore
// An entry: the number of tags, then for name, annotation, url and each tag
// its key as length + 1 and bytes, or 0 for none.

namespace {
// Name, annotation and url, plus one field per tag. key_field takes field numbers below this count
// only; a higher number indexes past the tags.
size_t key_count(const ItemSearchKeys& keys) { return 3 + keys.tags.size(); }
template <class Keys>
auto& key_field(Keys& keys, size_t field) {
  switch (field) {
    case 0: return keys.name;
    case 1: return keys.annotation;
    case 2: return keys.url;
    default: return keys.tags[field - 3];
  }
}
}  // namespace

// Nothing is left to reclaim, so the dead count goes back to zero along with the bytes.
void SearchKeyStore::clear() {
  slots_.clear();
  bytes_.clear();
  deadBytes_ = 0;
}

// When no field has a key the item takes no bytes: the slot is kNoKeys with the tag count in its
// low bits. Otherwise the entry is appended and its offset returned; a buffer offset never reaches
// bit 63, so that bit tells the two kinds of slot apart. Lengths are stored as size + 1 so that an
// empty key differs from none (0). Example: name key "abc", no annotation or url, two tags without
// keys gives 4 (tag count) + 4 + 3 + 4 × 4 = 27 bytes.
uint64_t SearchKeyStore::encode_into(std::string& bytes, const ItemSearchKeys& keys) {
  bool any = false;
  for (size_t f = 0; f < key_count(keys) && !any; ++f) any = key_field(keys, f).has_value();
  if (!any) return kNoKeys | keys.tags.size();
  const uint64_t at = bytes.size();
  store_u32(bytes, static_cast<uint32_t>(keys.tags.size()));
  for (size_t f = 0; f < key_count(keys); ++f) {
    const auto& k = key_field(keys, f);
    store_u32(bytes, k ? static_cast<uint32_t>(k->size() + 1) : 0);
    if (k) bytes.append(*k);
  }
  return at;
}

// Prefix sums give each part its place in the joined arrays. For example, parts holding 2 and 3
// slots and 10 and 0 bytes give slot_at {0, 2, 5} and byte_at {0, 10, 10}. The second part's
// offsets are then shifted by 10, while its kNoKeys slots are kept as they are. Each part writes
// disjoint ranges of both arrays, so the parallel copies need no locking. The joined store starts
// with no dead bytes.
SearchKeyStore SearchKeyStore::assemble(std::vector<Part>& parts) {
  std::vector<uint64_t> slot_at(parts.size() + 1, 0);
  std::vector<uint64_t> byte_at(parts.size() + 1, 0);
  for (size_t k = 0; k < parts.size(); ++k) {
    slot_at[k + 1] = slot_at[k] + parts[k].slots.size();
    byte_at[k + 1] = byte_at[k] + parts[k].bytes.size();
  }
  SearchKeyStore out;
  // Sized before the parallel loop, so the workers only write elements that already exist.
  out.slots_.resize(slot_at.back());
  // Every byte is written by the copies, so the buffer is not cleared first.
  out.bytes_.resize_and_overwrite(byte_at.back(), [&](char* bytes, size_t size) {
    tbb::parallel_for(size_t{0}, parts.size(), [&](size_t k) {
      const Part& part = parts[k];
      if (!part.bytes.empty()) std::memcpy(bytes + byte_at[k], part.bytes.data(), part.bytes.size());
      uint64_t* slots = out.slots_.data() + slot_at[k];
      for (size_t i = 0; i < part.slots.size(); ++i) {
        const uint64_t slot = part.slots[i];
        slots[i] = (slot & kNoKeys) ? slot : slot + byte_at[k];
      }
    });
    // Returning the full size keeps every byte the parts copied in.
    return size;
  });
  return out;
}

void SearchKeyStore::push_back(const ItemSearchKeys& keys) { slots_.push_back(encode(keys)); }

// Walks the entry's length fields from its start until it reaches `field`, so the cost grows with
// the field number. A field beyond the entry's tag count answers none instead of reading on. The
// view points into bytes_, so a later push_back or set may reallocate or replace that buffer and
// leave the view dangling.
std::optional<std::string_view> SearchKeyStore::key(size_t position, size_t field) const {
  const uint64_t slot = slots_[position];
  if (slot & kNoKeys) return std::nullopt;
  size_t at = static_cast<size_t>(slot);
  const uint32_t tags = load_u32(bytes_, at);
  at += 4;
  if (field >= 3 + size_t{tags}) return std::nullopt;
  for (size_t f = 0;; ++f) {
    const uint32_t len = load_u32(bytes_, at);
    at += 4;
    if (f == field) {
      if (len == 0) return std::nullopt;
      return std::string_view(bytes_).substr(at, len - 1);
    }
    // Skips the bytes of a present key; an absent one has none after its length field.
    if (len) at += len - 1;
  }
}

// Decodes the whole entry into a fresh record. A kNoKeys slot such as kNoKeys | 2 yields two tags
// without keys, so the tag count still matches the item's tags.
ItemSearchKeys SearchKeyStore::operator[](size_t position) const {
  ItemSearchKeys keys;
  const uint64_t slot = slots_[position];
  if (slot & kNoKeys) {
    keys.tags.resize(static_cast<size_t>(slot & ~kNoKeys));
    return keys;
  }
  size_t at = static_cast<size_t>(slot);
  keys.tags.resize(load_u32(bytes_, at));
  at += 4;
  for (size_t f = 0; f < key_count(keys); ++f) {
    const uint32_t len = load_u32(bytes_, at);
    at += 4;
    if (len == 0) continue;
    key_field(keys, f).emplace(bytes_, at, len - 1);
    at += len - 1;
  }
  return keys;
}

// Walks the old entry's length fields only to learn how many bytes it held, and counts them as
// dead; the new entry is appended at the end. The half-size test runs after the append, so the new
// entry counts in the total. For example, 510 dead of 1000 bytes triggers a rebuild: every
// position is re-encoded in order into a fresh store, which drops the dead bytes and starts again
// at zero dead.
void SearchKeyStore::set(size_t position, const ItemSearchKeys& keys) {
  const uint64_t old = slots_[position];
  if (!(old & kNoKeys)) {
    size_t at = static_cast<size_t>(old);
    const uint32_t tags = load_u32(bytes_, at);
    at += 4;
    for (size_t f = 0; f < 3 + size_t{tags}; ++f) {
      const uint32_t len = load_u32(bytes_, at);
      at += 4 + (len ? len - 1 : 0);
    }
    deadBytes_ += at - static_cast<size_t>(old);
  }
  slots_[position] = encode(keys);
  if (deadBytes_ > bytes_.size() / 2) {
    SearchKeyStore fresh;
    fresh.reserve(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) fresh.push_back((*this)[i]);
    *this = std::move(fresh);
  }
}

void SearchKeyStore::shrink_to_fit() {
  slots_.shrink_to_fit();
  bytes_.shrink_to_fit();
}

// Compares decoded records, so stores with the same keys but different byte layouts (dead bytes,
// part boundaries) are equal.
bool operator==(const SearchKeyStore& a, const SearchKeyStore& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A region runs up to the next region's start, which may be a dead region, or to the end of the
// buffer. The view includes each text's trailing NUL. `position` must be below regionOf's size.
std::string_view SearchText::of(size_t position) const {
  const size_t r = regionOf[position];
  const uint64_t end = r + 1 < regions.size() ? regions[r + 1].start : text.size();
  return std::string_view(text).substr(regions[r].start, end - regions[r].start);
}

namespace {
// glibc's memmem skips ahead on pairs of bytes; the library's texts are mostly
// Chinese, where a single leading byte such as 0xE6 matches everywhere.
size_t find_from(std::string_view hay, std::string_view needle, size_t from) {
  // A start at or past the end answers npos, so memmem is never handed a range outside the buffer.
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}
}  // namespace

// An empty needle or buffer finds nothing. The needle has no NUL, so a hit never spans two texts
// and lies in a single region. Because hits come in increasing order, `r` only ever moves forward.
// Each item has a single live region, so it is reported at most once.
std::vector<size_t> SearchText::find(std::string_view needle) const {
  std::vector<size_t> out;
  if (regions.empty() || needle.empty()) return out;
  const std::string_view all = text;
  size_t r = 0;
  for (size_t pos = find_from(all, needle, 0); pos != std::string_view::npos;) {
    // Hits come in buffer order and texts are NUL-separated, so a hit lies
    // inside one region; the rest of that region need not be searched.
    while (r + 1 < regions.size() && regions[r + 1].start <= pos) ++r;
    // A hit in a replaced item's old bytes is passed over.
    if (regions[r].item != kDead) out.push_back(regions[r].item);
    // A hit in the last region ends the scan, since nothing follows it.
    if (r + 1 >= regions.size()) break;
    pos = find_from(all, needle, regions[r + 1].start);
  }
  // Replaced items live further back in the buffer.
  std::sort(out.begin(), out.end());
  return out;
}

// Marks the item's old region dead and counts its bytes dead, then appends a region built from the
// current meta and keys. `state.searchKeys` must already hold the item's new keys. A position
// equal to regionOf's size adds a new item. Once dead bytes pass half the buffer, for example 501
// of 1000, the whole buffer is rebuilt from the state.
void update_search_text(LibraryState& state, size_t position) {
  SearchText& search = state.searchText;
  if (position < search.regionOf.size()) {
    const std::string_view old = search.of(position);
    search.deadBytes += old.size();
    search.regions[search.regionOf[position]].item = SearchText::kDead;
  }
  append_search_text(search, position, state.items[position]->meta, state.searchKeys, position);
  if (search.deadBytes > search.text.size() / 2) rebuild_search_text(state);
}

// The first pass adds exactly what append_search_text writes: each text or its key plus one NUL.
// For example, name "Cat" with key "cat", an empty annotation, an empty url and no tags gives 4 +
// 1 + 1 = 6 bytes. The rebuilt buffer has no dead regions, and each item's region sits at its own
// position.
void rebuild_search_text(LibraryState& state) {
  // Sized first, so the buffer is allocated once at its final size.
  size_t total = 0;
  for (size_t i = 0; i < state.items.size(); ++i) {
    const records::ItemMeta& meta = state.items[i]->meta;
    auto len = [&](size_t field, const std::string& text) {
      const auto key = state.searchKeys.key(i, field);
      return (key ? key->size() : text.size()) + 1;
    };
    total += len(0, meta.name) + len(1, meta.annotation) + len(2, meta.url);
    for (size_t t = 0; t < meta.tags.size(); ++t) total += len(3 + t, meta.tags[t]);
  }
  SearchText fresh;
  fresh.text.reserve(total);
  fresh.regions.reserve(state.items.size());
  fresh.regionOf.reserve(state.items.size());
  for (size_t i = 0; i < state.items.size(); ++i) append_search_text(fresh, i, state.items[i]->meta, state.searchKeys, i);
  state.searchText = std::move(fresh);
}


std::string lowercase_text(std::string_view text) {
  if (is_ascii_or_caseless_wide(text)) {
    // ASCII has no context rules and maps to itself in length; the other
    // characters here have no case at all.
    return ascii_lowered(text);
  }
  // Text that is not valid UTF-8 is returned unchanged and never reaches ICU.
  if (!is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Lower-case forms are usually the same length; the sink still grows the string when a form is
  // longer.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: language-neutral mappings, final sigma still applied.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  // If ICU reports failure, the text is kept as it is rather than a partial result.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// Three filters, cheapest first: plain lower-case ASCII; caseless wide text whose ASCII has no
// capital; and, after full lower-casing, a result equal to the text. For example, "hello" and
// "中文abc" give none without calling ICU, while "Hello" gives "hello".
std::optional<std::string> lowercase_search_key(std::string_view text) {
  if (is_lower_ascii(text)) return std::nullopt;
  // Caseless wide characters around lower-case ASCII: nothing would change.
  if (is_ascii_or_caseless_wide(text) &&
      std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::nullopt;
  std::string lower = lowercase_text(text);
  if (lower == text) return std::nullopt;
  return lower;
}

// Tags are resized to the item's tag count, so the encoded entry's count matches meta.tags, which
// append_search_text numbers as fields 3 + t. Every field is assigned, so nothing from out's
// earlier contents survives.
void search_keys_into(const records::ItemMeta& meta, ItemSearchKeys& out) {
  out.tags.resize(meta.tags.size());
  for (size_t t = 0; t < meta.tags.size(); ++t) out.tags[t] = lowercase_search_key(meta.tags[t]);
  out.name = lowercase_search_key(meta.name);
  out.annotation = lowercase_search_key(meta.annotation);
  out.url = lowercase_search_key(meta.url);
}

ItemSearchKeys search_keys_of(const records::ItemMeta& meta) {
  ItemSearchKeys keys;
  search_keys_into(meta, keys);
  return keys;
}
}  // namespace kavix::library
