#pragma once

// Reads one fixture through every input kind a record supports (bytes, a
// limited stream over a memfd, a value tree parsed from the same bytes) so the
// tests can hold the kinds to the same result.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace kavix::records::testing {

// The message without its " at line L column C" suffix.
inline std::string strip_position(const std::string& msg) {
  const size_t at = msg.rfind(" at line ");
  if (at == std::string::npos) return msg;
  const std::string_view tail = std::string_view(msg).substr(at + 9);
  const size_t col = tail.find(" column ");
  if (col == std::string_view::npos || col == 0) return msg;
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(tail.substr(0, col)) || !digits(tail.substr(col + 8))) return msg;
  return msg.substr(0, at);
}

inline bool has_position(std::string_view msg) { return msg.find(" at line ") != std::string_view::npos; }

// A memfd holding `bytes`, positioned at its start; closed when it goes.
class MemFile {
 public:
  explicit MemFile(std::string_view bytes) : fd_(memfd_create("kavix-records-test", 0)) {
    EXPECT_GE(fd_, 0);
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() { ::close(fd_); }
  int fd() const { return fd_; }

  std::string contents() const {
    std::string out;
    ::lseek(fd_, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

template <class T, class Read>
Result<T> read_bytes(std::string_view input, Read read) {
  return json::read_whole<T>(json::Reader::bytes(input), read);
}

template <class T, class Read>
Result<T> read_limited(std::string_view input, Read read) {
  MemFile f(input);
  return json::read_whole<T>(json::Reader::limited(f.fd(), input.size()), read);
}

// The value-tree kind: the bytes parsed into a tree (which may itself fail),
// then the tree reader.
template <class T, class FromValue>
Result<T> read_tree(std::string_view input, FromValue from_value) {
  auto v = json::parse_value_bytes(input);
  if (!v) return std::unexpected(v.error());
  return from_value(std::move(*v));
}

template <class T>
struct KindResults {
  Result<T> bytes;
  Result<T> limited;
  Result<T> tree;
};

template <class T, class Read, class FromValue>
KindResults<T> read_all_kinds(std::string_view input, Read read, FromValue from_value) {
  return KindResults<T>{read_bytes<T>(input, read), read_limited<T>(input, read), read_tree<T>(input, from_value)};
}

// What one kind should give: a record (checked by `show`, which renders it as
// text) or an error. An error text with a position is compared whole, one
// without a position is compared with the position stripped.
struct Outcome {
  bool ok;
  std::string text;
};
inline Outcome Ok(std::string shown) { return {true, std::move(shown)}; }
inline Outcome Err(std::string message) { return {false, std::move(message)}; }

template <class T, class Show>
void expect_outcome(const Result<T>& got, const Outcome& want, Show show, std::string_view kind) {
  SCOPED_TRACE(std::string(kind));
  if (want.ok) {
    ASSERT_TRUE(got.has_value()) << "failed with: " << got.error().display();
    EXPECT_EQ(show(*got), want.text);
    return;
  }
  ASSERT_FALSE(got.has_value()) << "read as: " << show(*got);
  const std::string msg = got.error().display();
  if (has_position(want.text)) {
    EXPECT_EQ(msg, want.text);
  } else {
    EXPECT_EQ(strip_position(msg), want.text);
  }
}

// Bytes as `want`; the limited stream the same record or the same message
// (positions may differ by the look-ahead byte); the tree as `tree_want` when
// the tree kind documentedly differs, else as `want` with the position
// dropped. Records from every kind that succeeds must be equal.
template <class T, class Show>
void expect_kinds(const KindResults<T>& k, const Outcome& want, const std::optional<Outcome>& tree_want, Show show) {
  expect_outcome(k.bytes, want, show, "bytes");
  Outcome stream_want = want;
  if (!want.ok) stream_want.text = strip_position(want.text);
  expect_outcome(k.limited, stream_want, show, "limited stream");
  if (!want.ok && !k.limited.has_value()) {
    EXPECT_TRUE(has_position(k.limited.error().display())) << "stream errors carry a position";
  }
  Outcome tw = tree_want.value_or(want);
  if (!tree_want && !want.ok) tw.text = strip_position(want.text);
  expect_outcome(k.tree, tw, show, "value tree");
  if (k.bytes && k.limited) {
    EXPECT_TRUE(*k.bytes == *k.limited);
  }
  if (k.bytes && k.tree && !tree_want) {
    EXPECT_TRUE(*k.bytes == *k.tree);
  }
}

}  // namespace kavix::records::testing
