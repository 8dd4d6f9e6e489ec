#include "library/library_state.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "rules/count.hpp"

#include "base/utf8.hpp"
#include "records/tag_group.hpp"

namespace kavix::library {

namespace {

// The whole file, or none when it cannot be read (a folder, a missing file...).
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

records::TagsFile read_tags_file(const std::string& root) {
  const auto text = read_small_file((std::filesystem::path(root) / "tags.json").string());
  if (!text || !is_valid_utf8(*text)) return {};
  auto tags = records::tags_file_from_text(*text);
  if (!tags) return {};
  return std::move(*tags);
}

int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// Newest first by lastModified, then modificationTime; ties keep their order.
// The two times are copied out in parallel, so the sort compares contiguous
// keys instead of visiting records, and the original position as the last
// key makes the parallel sort stable.
void sort_newest_first(std::vector<ItemPtr>& items) {
  struct SortKey {
    int64_t lastModified;
    int64_t modificationTime;
    size_t at;
  };
  const size_t n = items.size();
  std::vector<SortKey> keys(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i)
      keys[i] = {items[i]->meta.lastModified, items[i]->meta.modificationTime, i};
  });
  tbb::parallel_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    if (a.lastModified != b.lastModified) return a.lastModified > b.lastModified;
    if (a.modificationTime != b.modificationTime) return a.modificationTime > b.modificationTime;
    return a.at < b.at;
  });
  std::vector<ItemPtr> sorted(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) sorted[i] = std::move(items[keys[i].at]);
  });
  items = std::move(sorted);
}

bool is_lower_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= 'A' && b <= 'Z')) return false;
  }
  return true;
}

void write_counts(std::vector<records::SmartFolder>& list, const std::unordered_map<std::string, uint64_t>& counts) {
  for (auto& f : list) {
    const auto it = counts.find(f.id);
    f.imageCount = it == counts.end() ? 0 : it->second;
    write_counts(f.children, counts);
  }
}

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
    if (i + 2 >= n || !cont(p[i + 1]) || !cont(p[i + 2])) return false;
    if (b >= 0xE3 && b <= 0xE9) {  // U+3000 to U+9FFF
      i += 3;
      continue;
    }
    if (b != 0xEF) return false;
    const unsigned char b1 = p[i + 1];
    if (b1 < 0xBC) return false;                                   // below U+FF00
    if (b1 == 0xBC && p[i + 2] >= 0xA1 && p[i + 2] <= 0xBA) return false;  // full-width capitals
    i += 3;
  }
  return true;
}

uint32_t load_u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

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

void SearchKeyStore::clear() {
  slots_.clear();
  bytes_.clear();
  deadBytes_ = 0;
}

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

SearchKeyStore SearchKeyStore::assemble(std::vector<Part>& parts) {
  std::vector<uint64_t> slot_at(parts.size() + 1, 0);
  std::vector<uint64_t> byte_at(parts.size() + 1, 0);
  for (size_t k = 0; k < parts.size(); ++k) {
    slot_at[k + 1] = slot_at[k] + parts[k].slots.size();
    byte_at[k + 1] = byte_at[k] + parts[k].bytes.size();
  }
  SearchKeyStore out;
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
    return size;
  });
  return out;
}

void SearchKeyStore::push_back(const ItemSearchKeys& keys) { slots_.push_back(encode(keys)); }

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
    if (len) at += len - 1;
  }
}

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

bool operator==(const SearchKeyStore& a, const SearchKeyStore& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::string_view SearchText::of(size_t position) const {
  const size_t r = regionOf[position];
  const uint64_t end = r + 1 < regions.size() ? regions[r + 1].start : text.size();
  return std::string_view(text).substr(regions[r].start, end - regions[r].start);
}

namespace {
// glibc's memmem skips ahead on pairs of bytes; the library's texts are mostly
// Chinese, where a single leading byte such as 0xE6 matches everywhere.
size_t find_from(std::string_view hay, std::string_view needle, size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}
}  // namespace

std::vector<size_t> SearchText::find(std::string_view needle) const {
  std::vector<size_t> out;
  if (regions.empty() || needle.empty()) return out;
  const std::string_view all = text;
  size_t r = 0;
  for (size_t pos = find_from(all, needle, 0); pos != std::string_view::npos;) {
    // Hits come in buffer order and texts are NUL-separated, so a hit lies
    // inside one region; the rest of that region need not be searched.
    while (r + 1 < regions.size() && regions[r + 1].start <= pos) ++r;
    if (regions[r].item != kDead) out.push_back(regions[r].item);
    if (r + 1 >= regions.size()) break;
    pos = find_from(all, needle, regions[r + 1].start);
  }
  // Replaced items live further back in the buffer.
  std::sort(out.begin(), out.end());
  return out;
}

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
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  if (!is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: language-neutral mappings, final sigma still applied.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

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

void adjust_key_count(CountMap& counts, const std::string& key, bool add) {
  const auto it = counts.find(key);
  if (it == counts.end()) {
    if (add) counts.emplace(key, 1);
    return;
  }
  if (add) {
    ++it->second;
  } else if (--it->second == 0) {
    counts.erase(it);
  }
}

void update_library_stats(LibraryStats& stats, const records::ItemMeta& meta, bool add) {
  // Counters only ever lose what was added with the same record, so they
  // never go below zero; unsigned wrap-around keeps the arithmetic exact.
  const uint64_t d = add ? 1 : static_cast<uint64_t>(-1);
  if (meta.isDeleted) {
    stats.trashCount += d;
    return;
  }
  stats.activeCount += d;
  if (meta.folders.empty()) {
    stats.unfiledCount += d;
  } else {
    for (const auto& f : meta.folders) adjust_key_count(stats.folderCounts, f, add);
  }
  if (meta.tags.empty()) {
    stats.untaggedCount += d;
  } else {
    for (const auto& t : meta.tags) adjust_key_count(stats.tagCounts, t, add);
  }
  const size_t p = meta.star ? std::min<uint32_t>(*meta.star, 5) : 0;
  stats.starCounts[p] += d;
}

void build_folder_name_map(const std::vector<records::Folder>& folders, rules::FolderNameMap& out) {
  for (const auto& f : folders) {
    if (!f.id.empty()) out.insert_or_assign(f.id, f.name);
    build_folder_name_map(f.children, out);
  }
}

records::SmartFolder clone_smart_folder(const records::SmartFolder& f) { return f; }

records::ItemMeta clone_item_meta(const records::ItemMeta& meta) { return meta; }

void flatten_smart_folders(const std::vector<records::SmartFolder>& list, const std::optional<std::string>& parent,
                           rules::SmartFolderMap& out) {
  for (const auto& f : list) {
    records::SmartFolder copy = clone_smart_folder(f);
    if (!copy.parent && parent) copy.parent = parent;
    out.insert_or_assign(f.id, std::move(copy));
    flatten_smart_folders(f.children, std::optional<std::string>(f.id), out);
  }
}

std::unordered_map<std::string, uint64_t> count_smart_folder_items(const rules::SmartFolderMap& smart_folders,
                                                                   const std::vector<ItemPtr>& items,
                                                                   const rules::RuleContext& ctx) {
  return rules::count_matching(smart_folders, items, ctx,
                               [](const ItemPtr& item) -> const records::ItemMeta& { return item->meta; });
}

void write_smart_folder_counts(std::vector<records::SmartFolder>& list,
                               const std::unordered_map<std::string, uint64_t>& counts) {
  write_counts(list, counts);
}

void refresh_smart_folder_counts(LibraryState& state) {
  const auto counts = count_smart_folder_items(state.smartFoldersById, state.items, state.rule_context());
  for (auto& [id, folder] : state.smartFoldersById) {
    const auto it = counts.find(id);
    folder.imageCount = it == counts.end() ? 0 : it->second;
  }
  write_smart_folder_counts(state.countedSmartFolders, counts);
}

namespace {

// The smart-folder tree, map and patterns of the root record, not yet counted.
void prepare_smart_folder_index(LibraryState& state) {
  state.countedSmartFolders.clear();
  state.countedSmartFolders.reserve(state.rootMetadata.smartFolders.size());
  for (const auto& f : state.rootMetadata.smartFolders) state.countedSmartFolders.push_back(clone_smart_folder(f));
  state.smartFoldersById.clear();
  flatten_smart_folders(state.countedSmartFolders, std::nullopt, state.smartFoldersById);
  state.rulePatterns = rules::build_rule_regex_cache(state.smartFoldersById);
}

}  // namespace

void rebuild_smart_folder_index(LibraryState& state) {
  prepare_smart_folder_index(state);
  refresh_smart_folder_counts(state);
}

void release_free_memory() { ::malloc_trim(0); }

namespace {

// One thread frees the replaced states in turn; it starts with the first.
class StateReleaser {
 public:
  ~StateReleaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void post(std::unique_ptr<LibraryState> state) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to hand it to: freed here instead.
        lock.unlock();
        state.reset();
        return;
      }
    }
    queue_.push_back(std::move(state));
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "kavix-release");
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::unique_ptr<LibraryState> state = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      state.reset();
      release_free_memory();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<LibraryState>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void release_in_background(LibraryState&& state) {
  static StateReleaser releaser;
  releaser.post(std::make_unique<LibraryState>(std::move(state)));
}

namespace {

// What one run of consecutive items adds to the state: its share of the
// stats and smart-folder counts, its search keys and its search text, each
// relative to the run.
struct BuildPart {
  LibraryStats stats;
  uint64_t totalSize = 0;
  std::vector<uint64_t> smartCounts;  // per folder of the count plan
  SearchKeyStore::Part keys;
  std::string text;
  std::vector<uint64_t> starts;  // each item's region start in `text`
};

void build_part(const std::vector<ItemPtr>& items, size_t begin, size_t end, const rules::CountPlan* plan,
                BuildPart& part) {
  part.keys.slots.reserve(end - begin);
  part.starts.reserve(end - begin);
  // Room for typical texts up front: every growth would leave the smaller
  // block behind as a hole in the heap that outlives the build.
  constexpr size_t kTextBytesPerItem = 128;
  part.text.reserve((end - begin) * kTextBytesPerItem);
  std::optional<rules::CountPlan::Scratch> scratch;
  if (plan) {
    part.smartCounts.assign(plan->folder_count(), 0);
    scratch.emplace(plan->make_scratch());
  }
  ItemSearchKeys keys;  // reused: most items have no key, and then nothing is allocated
  auto add_text = [&](const std::optional<std::string>& key, const std::string& text) {
    part.text.append(key ? *key : text);
    part.text.push_back('\0');
  };
  constexpr size_t kRecordAhead = 8;
  for (size_t i = begin; i != end; ++i) {
    if (i + kRecordAhead < end) rules::detail::prefetch_record(items[i + kRecordAhead]->meta);
    const records::ItemMeta& meta = items[i]->meta;
    if (plan && !meta.isDeleted) plan->count_item(rules::derive_item_facts(meta), *scratch, part.smartCounts);
    update_library_stats(part.stats, meta, true);
    part.totalSize = add_size_saturating(part.totalSize, meta.size);
    search_keys_into(meta, keys);
    part.keys.push_back(keys);
    part.starts.push_back(part.text.size());
    add_text(keys.name, meta.name);
    add_text(keys.annotation, meta.annotation);
    add_text(keys.url, meta.url);
    for (size_t t = 0; t < meta.tags.size(); ++t) add_text(keys.tags[t], meta.tags[t]);
  }
}

void add_counts(CountMap& into, CountMap& from) {
  for (auto& [key, count] : from) into[key] += count;
}

void merge_stats(LibraryStats& into, LibraryStats& from) {
  if (into.folderCounts.empty()) {
    into.folderCounts = std::move(from.folderCounts);
  } else {
    add_counts(into.folderCounts, from.folderCounts);
  }
  if (into.tagCounts.empty()) {
    into.tagCounts = std::move(from.tagCounts);
  } else {
    add_counts(into.tagCounts, from.tagCounts);
  }
  for (size_t s = 0; s < into.starCounts.size(); ++s) into.starCounts[s] += from.starCounts[s];
  into.activeCount += from.activeCount;
  into.unfiledCount += from.unfiledCount;
  into.untaggedCount += from.untaggedCount;
  into.trashCount += from.trashCount;
}

// Stats, smart-folder counts, search keys and search text of all items, built
// in parts over all cores and joined in item order: the same state an
// item-by-item loop builds. The smart-folder index must be prepared.
void build_item_derived(LibraryState& state) {
  const std::vector<ItemPtr>& items = state.items;
  const size_t n = items.size();
  // Folders in the map's order; the plan keeps the context's address.
  const rules::RuleContext ctx = state.rule_context();
  std::vector<const records::SmartFolder*> folders;
  folders.reserve(state.smartFoldersById.size());
  for (const auto& entry : state.smartFoldersById) folders.push_back(&entry.second);
  std::optional<rules::CountPlan> plan;
  if (!folders.empty() && n > 0) plan.emplace(ctx, folders);

  constexpr size_t kItemsPerPart = 2048;
  constexpr size_t kMaxParts = 64;
  const size_t count = std::clamp<size_t>(n / kItemsPerPart, 1, kMaxParts);
  std::vector<BuildPart> parts(count);
  tbb::parallel_for(size_t{0}, count, [&](size_t k) {
    build_part(items, n * k / count, n * (k + 1) / count, plan ? &*plan : nullptr, parts[k]);
  });

  std::vector<uint64_t> smart_totals(folders.size(), 0);
  std::vector<SearchKeyStore::Part> key_parts(count);
  std::vector<uint64_t> text_at(count + 1, 0);
  for (size_t k = 0; k < count; ++k) {
    for (size_t f = 0; f < parts[k].smartCounts.size(); ++f) smart_totals[f] += parts[k].smartCounts[f];
    merge_stats(state.stats, parts[k].stats);
    state.totalSize = add_size_saturating(state.totalSize, parts[k].totalSize);
    key_parts[k] = std::move(parts[k].keys);
    text_at[k + 1] = text_at[k] + parts[k].text.size();
  }
  state.searchKeys = SearchKeyStore::assemble(key_parts);
  key_parts = {};

  std::unordered_map<std::string, uint64_t> smart_counts;
  smart_counts.reserve(folders.size());
  size_t f = 0;
  for (auto& [id, folder] : state.smartFoldersById) {
    folder.imageCount = smart_totals[f++];
    smart_counts.emplace(id, folder.imageCount);
  }
  write_smart_folder_counts(state.countedSmartFolders, smart_counts);

  SearchText& search = state.searchText;
  search = SearchText{};
  search.regions.resize(n);
  search.regionOf.resize(n);
  // Every byte is written by the copies below, so the buffer is not cleared first.
  search.text.resize_and_overwrite(text_at.back(), [&](char* out, size_t size) {
    tbb::parallel_for(size_t{0}, count, [&](size_t k) {
      const BuildPart& part = parts[k];
      if (!part.text.empty()) std::memcpy(out + text_at[k], part.text.data(), part.text.size());
      const size_t first = n * k / count;
      for (size_t j = 0; j < part.starts.size(); ++j) {
        const size_t i = first + j;
        search.regions[i] = {text_at[k] + part.starts[j], static_cast<uint32_t>(i)};
        search.regionOf[i] = static_cast<uint32_t>(i);
      }
    });
    return size;
  });
}

void build_item_index(LibraryState& state) {
  const std::vector<ItemPtr>& items = state.items;
  const size_t n = items.size();
  state.itemIndex.reserve(n);
  // The records lie apart on the heap: each is fetched a few steps ahead,
  // and its id's bytes once it is near.
  constexpr size_t kRecordAhead = 16;
  constexpr size_t kIdAhead = 8;
  // In item order, so of two records with one id the later is indexed.
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < n) __builtin_prefetch(&items[i + kRecordAhead]->meta.id);
    if (i + kIdAhead < n) __builtin_prefetch(items[i + kIdAhead]->meta.id.data());
    state.itemIndex.insert_or_assign(items[i]->meta.id, i);
  }
}

}  // namespace

LibraryState read_bare_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                     std::vector<ItemPtr> items) {
  LibraryState state;
  state.root = std::move(root);
  state.rootMetadata = std::move(root_metadata);
  state.items = std::move(items);
  records::TagsFile tags = read_tags_file(state.root);
  state.historyTags = std::move(tags.historyTags);
  state.starredTags = std::move(tags.starredTags);
  state.scannedAt = now_millis();
  state.restoredFromBackup = restored_from_backup;
  return state;
}

LibraryState finish_library_state(LibraryState&& bare) {
  LibraryState state = std::move(bare);
  sort_newest_first(state.items);

  // Folder names first: folder-name rules read them when counting.
  build_folder_name_map(state.rootMetadata.folders, state.folderNames);
  prepare_smart_folder_index(state);
  // The id map takes one writer; it is built beside the per-item pass, which
  // leaves it alone.
  tbb::task_group side;
  side.run([&] { build_item_index(state); });
  build_item_derived(state);
  side.wait();
  return state;
}

LibraryState build_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                 std::vector<ItemPtr> items) {
  return finish_library_state(
      read_bare_library_state(std::move(root), std::move(root_metadata), restored_from_backup, std::move(items)));
}

}  // namespace kavix::library
