// JSON reader throughput on an index-shaped file of 100,000 entries, against
// RapidJSON's SAX reader on the same bytes in the same run.
//
// The bar compares reader with reader: our reader tokenising every value
// (numbers converted, strings unescaped and checked for UTF-8) against
// RapidJSON's SAX pass with a handler that keeps nothing. "typed" adds what
// the index loader does on top: every entry built as records, allocations
// included. Each figure is the best of several runs.

#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "index_gen.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "records/item_meta.hpp"

namespace {

using kavix::json::Reader;

struct Time {
  uint64_t secs = 0;
  uint32_t nanos = 0;
};
struct Stamp {
  Time modified, created;
  uint64_t len = 0;
};
// One index entry. The directory and metadata stamps both come from the entry's "stamp" object.
struct Entry {
  std::string dir, original;
  kavix::records::ItemMeta meta;
  Stamp directory, metadata;
};

// Every key other than secs_since_epoch is read into nanos as a u32, so an unknown key must hold a
// number that fits in 32 bits or the read fails. The loop follows the reader's key protocol: first
// starts true, next_key clears has after the last key, and end_object then closes the object.
bool read_time(Reader& r, Time& t) {
  Reader::Open how;
  if (!r.begin_record("struct Time", false, how)) return false;
  bool first = true, has;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const bool secs = key == "secs_since_epoch";
    if (!r.colon()) return false;
    if (!(secs ? r.read_u64(t.secs) : r.read_u32(t.nanos))) return false;
  }
  return r.end_object();
}

bool read_file_stamp(Reader& r, Stamp& s) {
  Reader::Open how;
  if (!r.begin_record("struct FileStamp", false, how)) return false;
  bool first = true, has;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    // Dispatches on the first character only: 'm' goes to modified, 'c' to created, and anything
    // else to len.
    const char k = key[0];
    if (!r.colon()) return false;
    bool ok = k == 'm' ? read_time(r, s.modified) : k == 'c' ? read_time(r, s.created) : r.read_u64(s.len);
    if (!ok) return false;
  }
  return r.end_object();
}

bool read_item_stamp(Reader& r, Entry& e) {
  Reader::Open how;
  if (!r.begin_record("struct ItemStamp", false, how)) return false;
  bool first = true, has;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    // Any key other than "directory" fills the metadata stamp.
    const bool dir = key == "directory";
    if (!r.colon() || !read_file_stamp(r, dir ? e.directory : e.metadata)) return false;
  }
  return r.end_object();
}

bool read_entry(Reader& r, Entry& e) {
  Reader::Open how;
  if (!r.begin_record("struct SnapshotEntry", false, how)) return false;
  bool first = true, has;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const std::string k(key);
    if (!r.colon()) return false;
    // Unknown keys are skipped whole, so an entry may carry extra fields without failing.
    bool ok = k == "dir"        ? r.read_string(e.dir)
              : k == "original" ? r.read_string(e.original)
              : k == "metadata" ? kavix::records::parse_item_meta_slice(r, e.meta)
              : k == "stamp"    ? read_item_stamp(r, e)
                                : r.skip_value();
    if (!ok) return false;
  }
  return r.end_object();
}

// The entries are returned so that freeing them stays outside the timing, as
// the loader keeps them.
std::vector<std::unique_ptr<Entry>> read_index_typed(const std::string& text) {
  Reader r = Reader::bytes(text);
  std::vector<std::unique_ptr<Entry>> entries;
  Reader::Open how;
  bool first = true, has;
  std::string_view key;
  // Any failure aborts the benchmark rather than timing a partial read. Only a failed entry prints
  // the reader's error first.
  if (!r.begin_record("struct Snapshot", false, how)) std::abort();
  for (;;) {
    if (!r.next_key(first, has, key)) std::abort();
    if (!has) break;
    const bool items = key == "items";
    if (!r.colon()) std::abort();
    // Only the items array is read; version, root and any other keys are skipped.
    if (!items) {
      if (!r.skip_value()) std::abort();
      continue;
    }
    if (!r.begin_seq()) std::abort();
    bool efirst = true;
    for (;;) {
      bool ehas;
      if (!r.next_element(efirst, ehas)) std::abort();
      if (!ehas) break;
      // Each entry is allocated before it is read, so the allocation cost falls inside the typed
      // figure.
      entries.push_back(std::make_unique<Entry>());
      if (!read_entry(r, *entries.back())) {
        std::fprintf(stderr, "%s\n", r.take_error().display().c_str());
        std::abort();
      }
    }
    if (!r.end_seq()) std::abort();
  }
  if (!r.end_object() || !r.finish()) std::abort();
  return entries;
}

// Best of several runs; a run may return its own measured duration to leave
// set-up or clean-up out of the figure.
// The reader's own work with no record behind it, like a SAX pass: every
// value tokenised, numbers converted, strings unescaped and checked.
bool walk(Reader& r) {
  // Dispatches on the next non-blank character. Anything that is not an object, array, string,
  // boolean or null goes to read_number, which fails on a stray character. The recursion goes as
  // deep as the nesting in the text.
  const int c = r.skip_ws();
  if (c == '{' || c == '[') {
    Reader::Open how;
    if (!r.begin_record("a value", true, how)) return false;
    bool first = true, has;
    // Arrays return from inside this loop, so the key loop below only runs for objects.
    if (how == Reader::Open::Array) {
      for (;;) {
        if (!r.next_element(first, has)) return false;
        if (!has) return r.end_seq();
        if (!walk(r)) return false;
      }
    }
    std::string_view key;
    for (;;) {
      if (!r.next_key(first, has, key)) return false;
      if (!has) return r.end_object();
      if (!r.colon() || !walk(r)) return false;
    }
  }
  if (c == '"') {
    std::string_view s;
    return r.read_str(s);
  }
  if (c == 't' || c == 'f') {
    bool b;
    return r.read_bool(b);
  }
  if (c == 'n') {
    bool was_null;
    return r.read_null(was_null);
  }
  kavix::json::Number n;
  return r.read_number(n, "a number");
}

// A callable that returns void is timed around the call; one that returns a duration reports that
// duration instead. With zero runs the result is 1e100.
template <class F>
double best_of(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    double s;
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
      s = std::chrono::duration<double>(f()).count();
    }
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The entry count comes from the first argument and defaults to 100,000; every reader below gets
  // the same text.
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string text = kavix::bench::generate_index(count);
  std::printf("index file: %llu entries, %.1f MB\n", static_cast<unsigned long long>(count), text.size() / 1e6);

  const double rapid = best_of(7, [&] {
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    rapidjson::BaseReaderHandler<> handler;
    if (reader.Parse(ss, handler).IsError()) std::abort();
  });
  size_t n = 0;
  std::vector<std::unique_ptr<Entry>> kept;
  const double typed = best_of(7, [&] {
    // The previous run's entries are freed before the clock starts, and this run's entries are
    // kept until the next run.
    kept.clear();
    const auto t0 = std::chrono::steady_clock::now();
    auto entries = read_index_typed(text);
    n = entries.size();
    kept = std::move(entries);
    return std::chrono::steady_clock::now() - t0;
  });
  // Checks that the typed read found exactly one entry for each generated item.
  if (n != count) std::abort();
  const double pass = best_of(7, [&] {
    Reader r = Reader::bytes(text);
    if (!walk(r) || !r.finish()) std::abort();
  });
  const double skip = best_of(7, [&] {
    Reader r = Reader::bytes(text);
    if (!r.skip_value() || !r.finish()) std::abort();
  });
  const double tree = best_of(3, [&] {
    if (!kavix::json::parse_value_bytes(text)) std::abort();
  });

  auto mbps = [&](double s) { return text.size() / 1e6 / s; };
  std::printf("rapidjson SAX      %8.1f ms  %7.0f MB/s\n", rapid * 1e3, mbps(rapid));
  std::printf("kavix reader pass  %8.1f ms  %7.0f MB/s  (%.2fx rapidjson)\n", pass * 1e3, mbps(pass), pass / rapid);
  std::printf("kavix typed index  %8.1f ms  %7.0f MB/s  (%.2fx rapidjson)\n", typed * 1e3, mbps(typed), typed / rapid);
  std::printf("kavix skip         %8.1f ms  %7.0f MB/s  (%.2fx rapidjson)\n", skip * 1e3, mbps(skip), skip / rapid);
  std::printf("kavix value tree   %8.1f ms  %7.0f MB/s  (%.2fx rapidjson)\n", tree * 1e3, mbps(tree), tree / rapid);
  // The bar line gives its name, the ratio of the plain reader pass to RapidJSON, and the limit
  // 1.0.
  std::printf("BAR json_read_vs_rapidjson %.3f 1.0\n", pass / rapid);
  return 0;
}
