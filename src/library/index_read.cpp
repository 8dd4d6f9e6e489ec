// Reading an index file: the sequential reader, which gives the exact error,
// and the parallel reader of the layout this program writes.

#include "library/index_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "base/fd_read.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "json/messages.hpp"
#include "library/index_format.hpp"
#include "library/scan.hpp"

namespace kavix::library {

namespace fs = std::filesystem;
using json::Reader;
using index_format::kMaxFileTimeSecs;
using index_format::kNanosPerSec;

namespace {

constexpr std::string_view kExpectU16 = "an unsigned 16-bit integer";
constexpr std::string_view kTimeOutOfRange = "file time out of range";

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string unknown_field(std::string_view key) { return "unknown field `" + std::string(key) + "`"; }

bool read_u16(Reader& r, uint16_t& out) {
  json::Number n;
  if (!r.read_number(n, kExpectU16)) return false;
  switch (n.kind) {
    case json::Number::Kind::U64:
      if (n.u > 0xFFFF) return r.fail(json::invalid_value(json::found_u64(n.u), kExpectU16));
      out = static_cast<uint16_t>(n.u);
      return true;
    case json::Number::Kind::I64: return r.fail(json::invalid_value(json::found_i64(n.i), kExpectU16));
    case json::Number::Kind::F64: return r.fail(json::invalid_type(json::found_f64(n.f), kExpectU16));
  }
  return false;
}

// The positional form: exactly N elements, each read by `field(i)`.
template <size_t N, class F>
bool read_positional(Reader& r, std::string_view expected_len, F&& field) {
  bool first = true;
  for (size_t i = 0; i < N; ++i) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.fail_peek(json::invalid_length(i, expected_len));
    if (!field(i)) return false;
  }
  return r.end_seq();
}

// The keyed form: keys in any order, each named key at most once. Unknown keys
// are skipped, or refused when `strict`. Sets bit i of `seen` for key i.
template <size_t N, class F>
bool read_keyed(Reader& r, const std::array<std::string_view, N>& keys, bool strict, unsigned& seen, F&& field) {
  seen = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    size_t idx = N;
    for (size_t i = 0; i < N; ++i) {
      if (key == keys[i]) {
        idx = i;
        break;
      }
    }
    if (idx == N) {
      if (strict) return r.fail(unknown_field(key));
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen & (1u << idx)) return r.fail_duplicate(key);
    seen |= 1u << idx;
    if (!r.colon() || !field(idx)) return false;
  }
  return r.end_object();
}

template <size_t N>
bool require(Reader& r, const std::array<std::string_view, N>& keys, unsigned seen, unsigned required) {
  for (size_t i = 0; i < N; ++i) {
    if ((required & (1u << i)) && !(seen & (1u << i))) return r.fail(missing_field(keys[i]));
  }
  return true;
}

bool read_file_time(Reader& r, FileTime& out) {
  static constexpr std::array<std::string_view, 2> keys = {"secs_since_epoch", "nanos_since_epoch"};
  uint64_t secs = 0;
  uint32_t nanos = 0;
  auto field = [&](size_t i) { return i == 0 ? r.read_u64(secs) : r.read_u32(nanos); };
  Reader::Open how{};
  if (!r.begin_record(kExpectFileTime, true, how)) return false;
  if (how == Reader::Open::Array) {
    if (!read_positional<2>(r, "struct FileTime with 2 elements", field)) return false;
  } else {
    unsigned seen = 0;
    if (!read_keyed(r, keys, true, seen, field) || !require(r, keys, seen, 0b11)) return false;
  }
  const uint64_t carry = nanos / kNanosPerSec;
  if (secs > std::numeric_limits<uint64_t>::max() - carry) return r.fail(kTimeOutOfRange);
  secs += carry;
  if (secs > kMaxFileTimeSecs) return r.fail(kTimeOutOfRange);
  nanos %= kNanosPerSec;
  out = FileTime{secs, nanos - nanos % 100};
  return true;
}

bool read_opt_file_time(Reader& r, std::optional<FileTime>& out) {
  out.reset();
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  FileTime t;
  if (!read_file_time(r, t)) return false;
  out = t;
  return true;
}

bool read_file_stamp(Reader& r, FileStamp& out) {
  static constexpr std::array<std::string_view, 3> keys = {"modified", "created", "len"};
  out = FileStamp{};
  auto field = [&](size_t i) {
    switch (i) {
      case 0: return read_file_time(r, out.modified);
      case 1: return read_opt_file_time(r, out.created);
      default: return r.read_u64(out.len);
    }
  };
  Reader::Open how{};
  if (!r.begin_record(kExpectFileStamp, true, how)) return false;
  if (how == Reader::Open::Array) return read_positional<3>(r, "struct FileStamp with 3 elements", field);
  unsigned seen = 0;
  return read_keyed(r, keys, false, seen, field) && require(r, keys, seen, 0b101);
}

bool read_item_stamp(Reader& r, ItemStamp& out) {
  static constexpr std::array<std::string_view, 2> keys = {"directory", "metadata"};
  auto field = [&](size_t i) { return read_file_stamp(r, i == 0 ? out.directory : out.metadata); };
  Reader::Open how{};
  if (!r.begin_record(kExpectItemStamp, true, how)) return false;
  if (how == Reader::Open::Array) return read_positional<2>(r, "struct ItemStamp with 2 elements", field);
  unsigned seen = 0;
  return read_keyed(r, keys, false, seen, field) && require(r, keys, seen, 0b11);
}

bool read_opt_item_stamp(Reader& r, std::optional<ItemStamp>& out) {
  out.reset();
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  ItemStamp s;
  if (!read_item_stamp(r, s)) return false;
  out = s;
  return true;
}

bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  out.reset();
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  return r.read_string(out.emplace());
}

// An entry straight into a record: `dir` in `infoDir`, `original` in `filePath`.
bool read_snapshot_entry(Reader& r, ItemRecord& out) {
  static constexpr std::array<std::string_view, 4> keys = {"dir", "original", "metadata", "stamp"};
  auto field = [&](size_t i) {
    switch (i) {
      case 0: return r.read_string(out.infoDir);
      case 1: return read_opt_string(r, out.filePath);
      case 2: return records::parse_item_meta_slice(r, out.meta);
      default: return read_opt_item_stamp(r, out.stamp);
    }
  };
  Reader::Open how{};
  if (!r.begin_record(kExpectSnapshotEntry, true, how)) return false;
  if (how == Reader::Open::Array) return read_positional<4>(r, "struct SnapshotEntry with 4 elements", field);
  unsigned seen = 0;
  return read_keyed(r, keys, false, seen, field) && require(r, keys, seen, 0b101);
}

bool read_entries(Reader& r, std::vector<std::shared_ptr<ItemRecord>>& out) {
  out.clear();
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.end_seq();
    auto record = std::make_shared<ItemRecord>();
    if (!read_snapshot_entry(r, *record)) return false;
    out.push_back(std::move(record));
  }
}

// One ordinary path component: not empty, not "." or "..", no separator. A NUL
// cannot be part of a file name either.
bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_valid_dir_name(std::string_view dir) {
  constexpr std::string_view suffix = ".info";
  return (dir.size() == 13 + suffix.size() || dir.size() == 36 + suffix.size()) && dir.ends_with(suffix) &&
         is_single_component(dir);
}

Result<std::string> read_whole_file(int fd, uint64_t size_hint, uint64_t max) {
  std::string buf;
  buf.resize(static_cast<size_t>(size_hint + 1));
  buf.resize(KAVIX_TRY(read_to_end(fd, buf, max)));
  return buf;
}

// ---- reading in parallel parts
//
// The layout this program writes, {"version":V,"root":"...","items":[...]}
// with entries that start with "dir" and no white space between them, is cut
// at the entry separators and the entries are read in parallel, each by a
// reader of its own. In valid JSON the separator cannot occur inside a string
// (its quote would end the string where no string may end), so a wrong cut
// can only come from a nested "dir" key, and leaves a part that does not read
// as a whole entry. Any such part, any other layout and any error give up, and
// the caller reads the file the sequential way, which also gives the exact
// error and position.

constexpr std::string_view kEntrySeparator = "},{\"dir\":\"";
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The header up to the items array; `items_at` is the offset just after '['.
bool read_index_header(std::string_view bytes, Snapshot& snap, size_t& items_at) {
  Reader r = Reader::bytes(bytes);
  Reader::Open how{};
  if (!r.begin_record(kExpectSnapshot, true, how) || how != Reader::Open::Object) return false;
  bool first = true;
  bool has = false;
  std::string_view key;
  if (!r.next_key(first, has, key) || !has || key != "version" || !r.colon() || !read_u16(r, snap.version))
    return false;
  if (!r.next_key(first, has, key) || !has || key != "root" || !r.colon() || !r.read_string(snap.root)) return false;
  if (!r.next_key(first, has, key) || !has || key != "items" || !r.colon()) return false;
  if (r.skip_ws() != '[') return false;
  items_at = r.offset() + 1;
  return true;
}

// Splits buf[from, end) at the separators; returns where the unfinished rest starts.
size_t cut_entries(std::string_view buf, size_t from, std::vector<std::string_view>& out) {
  size_t start = from;
  for (;;) {
    const void* hit =
        ::memmem(buf.data() + start, buf.size() - start, kEntrySeparator.data(), kEntrySeparator.size());
    if (hit == nullptr) return start;
    const auto at = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
    out.push_back(buf.substr(start, at + 1 - start));
    start = at + 2;
  }
}

// The last entry before the end of the input: `rest` must be that entry (or
// nothing when the list is empty), then "]", then "}", white space between.
bool cut_last_entry(std::string_view rest, bool any_before, std::vector<std::string_view>& out) {
  auto trim_back = [&] {
    while (!rest.empty() && is_ws(rest.back())) rest.remove_suffix(1);
  };
  trim_back();
  if (rest.empty() || rest.back() != '}') return false;
  rest.remove_suffix(1);
  trim_back();
  if (rest.empty() || rest.back() != ']') return false;
  rest.remove_suffix(1);
  trim_back();
  size_t lead = 0;
  while (lead < rest.size() && is_ws(rest[lead])) ++lead;
  rest.remove_prefix(lead);
  if (rest.empty()) return !any_before;  // "[]", or a trailing comma after a cut
  out.push_back(rest);
  return true;
}

// Reads `parts` into out[base, base + parts.size()), which the caller has made room for.
bool read_entries_parallel(const std::vector<std::string_view>& parts,
                           std::vector<std::shared_ptr<ItemRecord>>& out, size_t base) {
  std::atomic<bool> ok{true};
  try {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size(), 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end() && ok.load(std::memory_order_relaxed); ++i) {
        auto record = std::make_shared<ItemRecord>();
        Reader r = Reader::bytes(parts[i]);
        r.enter_nesting(2);  // the root object and the items array
        if (!read_snapshot_entry(r, *record) || !r.finish()) {
          ok.store(false, std::memory_order_relaxed);
          return;
        }
        out[base + i] = std::move(record);
      }
    });
  } catch (const std::exception&) {
    return false;
  }
  return ok.load();
}

}  // namespace

std::optional<Snapshot> read_snapshot_in_parts(int fd, uint64_t size, uint64_t part_bytes) {
  // Two runs of the file: the entries of one are read by the workers while
  // this thread reads the next run from the file and cuts it at the separators.
  struct Run {
    std::string buf;
    size_t filled = 0;
    std::vector<std::string_view> parts;
    size_t rest = 0;  // where the unfinished entry at its end starts
  };
  std::array<Run, 2> runs;
  const auto run_bytes = static_cast<size_t>(std::min(size, part_bytes));
  uint64_t file_at = 0;
  auto fill = [&](Run& run) -> bool {
    while (run.filled < run.buf.size() && file_at < size) {
      const ssize_t n =
          ::pread(fd, run.buf.data() + run.filled, run.buf.size() - run.filled, static_cast<off_t>(file_at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // shorter than it was
      run.filled += static_cast<size_t>(n);
      file_at += static_cast<uint64_t>(n);
    }
    return true;
  };

  Snapshot snap;
  Run* cur = &runs[0];
  cur->buf.resize(run_bytes);
  if (!fill(*cur)) return std::nullopt;
  size_t items_at = 0;
  if (!read_index_header(std::string_view(cur->buf.data(), cur->filled), snap, items_at)) return std::nullopt;
  cur->rest = cut_entries(std::string_view(cur->buf.data(), cur->filled), items_at, cur->parts);

  // At most one run is being read by the workers; every return waits for it,
  // as the run's text and the record list must outlive the reading.
  tbb::task_group workers;
  bool in_flight = false;
  bool in_flight_ok = true;
  auto settle = [&]() -> bool {
    if (!in_flight) return true;
    in_flight = false;
    try {
      workers.wait();
    } catch (const std::exception&) {
      return false;
    }
    return in_flight_ok;
  };
  struct Settle {
    decltype(settle)& f;
    ~Settle() { (void)f(); }
  } settle_on_return{settle};

  size_t entries = 0;  // entries cut so far, including those of `cur`
  for (;;) {
    const bool at_end = file_at == size;
    entries += cur->parts.size();
    if (at_end) {
      char probe = 0;
      if (::pread(fd, &probe, 1, static_cast<off_t>(size)) != 0) return std::nullopt;  // it grew
      const std::string_view view(cur->buf.data(), cur->filled);
      const size_t before = cur->parts.size();
      if (!cut_last_entry(view.substr(cur->rest), entries > 0, cur->parts)) return std::nullopt;
      entries += cur->parts.size() - before;
    } else if (cur->parts.empty()) {
      return std::nullopt;  // one entry larger than a part
    }
    if (!settle()) return std::nullopt;
    const size_t base = snap.items.size();
    try {
      snap.items.resize(base + cur->parts.size());
    } catch (const std::exception&) {
      return std::nullopt;
    }
    in_flight = true;
    in_flight_ok = true;
    const Run* reading = cur;
    try {
      workers.run([&, reading, base] { in_flight_ok = read_entries_parallel(reading->parts, snap.items, base); });
    } catch (const std::exception&) {
      in_flight = false;
      return std::nullopt;
    }
    if (at_end) {
      if (!settle()) return std::nullopt;
      return snap;
    }
    // The next run starts with the unfinished entry of this one, which no
    // worker reads, and is filled up from the file.
    Run* next = cur == &runs[0] ? &runs[1] : &runs[0];
    next->buf.resize(run_bytes);
    next->filled = cur->filled - cur->rest;
    std::memcpy(next->buf.data(), cur->buf.data() + cur->rest, next->filled);
    if (!fill(*next)) return std::nullopt;
    next->parts.clear();
    next->rest = cut_entries(std::string_view(next->buf.data(), next->filled), 0, next->parts);
    cur = next;
  }
}

bool read_snapshot(Reader& r, Snapshot& out) {
  static constexpr std::array<std::string_view, 3> keys = {"version", "root", "items"};
  out = Snapshot{};
  auto field = [&](size_t i) {
    switch (i) {
      case 0: return read_u16(r, out.version);
      case 1: return r.read_string(out.root);
      default: return read_entries(r, out.items);
    }
  };
  Reader::Open how{};
  if (!r.begin_record(kExpectSnapshot, true, how)) return false;
  if (how == Reader::Open::Array) return read_positional<3>(r, "struct Snapshot with 3 elements", field);
  unsigned seen = 0;
  return read_keyed(r, keys, false, seen, field) && require(r, keys, seen, 0b111);
}

Result<LibraryState> read_library_index(const IndexLocation& location, const fs::path& root,
                                        const IndexLimits& limits) {
  // The cache folder is ours, but a FIFO or a device there must not hang or
  // flood the open: only a regular file is read.
  struct stat st{};
  UniqueFd fd = KAVIX_TRY(open_regular_file(location.indexPath, &st));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > limits.maxFileBytes) return fail(std::string(kIndexTooLarge));

  Snapshot snap;
  // The parts are read with pread, which leaves the file offset at 0 for the
  // sequential reader.
  std::optional<Snapshot> fast;
  if (size > 0 && limits.partBytes > 0)
    fast = read_snapshot_in_parts(fd.get(), size, limits.partBytes);
  if (fast) {
    snap = std::move(*fast);
  } else if (size <= limits.maxInMemoryBytes) {
    const std::string bytes = KAVIX_TRY(read_whole_file(fd.get(), size, limits.maxInMemoryBytes));
    (void)fd.close();
    if (bytes.size() > limits.maxInMemoryBytes) return fail(std::string(kIndexSizeChanged));
    Reader r = Reader::bytes(bytes);
    if (!read_snapshot(r, snap) || !r.finish()) return std::unexpected(r.take_error());
  } else {
    const uint64_t cap = limits.maxFileBytes + 1;
    Reader r = Reader::limited(fd.get(), cap);
    const bool ok = read_snapshot(r, snap) && r.finish();
    // The stream stops at the cap; having pulled that much means the file grew past the limit.
    const off_t pulled = ::lseek(fd.get(), 0, SEEK_CUR);
    if (pulled >= 0 && static_cast<uint64_t>(pulled) >= cap) return fail(std::string(kIndexTooLarge));
    if (!ok) return std::unexpected(r.take_error());
  }

  if (snap.version != kIndexVersion || !same_path(snap.root, location.canonicalRoot.native()))
    return fail(std::string(kIndexVersionOrRootMismatch));

  std::string base = (root / "images").native();
  if (!base.ends_with('/')) base.push_back('/');
  // Entries are checked and their paths built in parallel; every failure
  // gives the same error, so which entry is found first does not matter.
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, snap.items.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      ItemRecord& rec = *snap.items[i];
      const std::string& dir = rec.infoDir;
      if (!is_valid_dir_name(dir) || rec.meta.id.empty() ||
          (rec.filePath && !is_single_component(*rec.filePath))) {
        bad.store(true, std::memory_order_relaxed);
        return;
      }
      std::string info_dir;
      info_dir.reserve(base.size() + dir.size());
      info_dir.append(base).append(dir);
      if (rec.filePath) {
        std::string file;
        file.reserve(info_dir.size() + 1 + rec.filePath->size());
        file.append(info_dir).append(1, '/').append(*rec.filePath);
        *rec.filePath = std::move(file);
      }
      rec.infoDir = std::move(info_dir);
    }
  });
  if (bad.load()) return fail(std::string(kIndexEntryInvalid));
  std::unordered_set<std::string_view> seen;
  seen.reserve(snap.items.size());
  std::vector<ItemPtr> items;
  items.reserve(snap.items.size());
  for (auto& rec : snap.items) {
    // The record lives on the heap and its infoDir no longer moves.
    if (!seen.insert(std::string_view(rec->infoDir).substr(base.size())).second)
      return fail(std::string(kIndexEntryInvalid));
    items.push_back(std::move(rec));
  }
  snap.items.clear();

  RootMetadataRead meta = KAVIX_TRY(read_root_metadata(root));
  LibraryState state =
      build_library_state(root.native(), std::move(meta.metadata), meta.restoredFromBackup, std::move(items));
  state.indexPending = true;
  release_free_memory();
  return state;
}

}  // namespace kavix::library
