#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/messages.hpp"
#include "json/value.hpp"

namespace kavix::json {

// A number as the reader classifies it.
struct Number {
  enum class Kind : uint8_t { U64, I64, F64 } kind = Kind::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string found() const;
};

// One pass JSON reader over one whole input. Every method that can fail
// returns false after recording the error (the first one wins); the owner then
// takes it with `take_error`. Positions follow the input kind: bytes and text
// compute them from the offset, the buffered kinds count every byte pulled,
// the one byte of look-ahead included.
class Reader {
 public:
  enum class Source : uint8_t { Bytes, Text, Stream };

  // Bytes: strings that are read must be valid UTF-8.
  static Reader bytes(std::string_view data);
  // Text: already valid UTF-8.
  static Reader text(std::string_view data);
  // Buffered file: takes the descriptor over and closes it when the reader goes.
  static Reader file(int fd);
  // Limited stream: borrows the descriptor and reads at most `cap` bytes of it.
  static Reader limited(int fd, uint64_t cap);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  ~Reader();

  Source source() const { return source_; }
  // Bytes consumed so far; bytes and text inputs only.
  size_t offset() const { return static_cast<size_t>(cur_ - base_); }
  // A reader of one part of a larger input starts below the containers that
  // enclose the part, so the nesting budget runs out where it would for the whole.
  void enter_nesting(int levels) { depth_ -= levels; }

  // --- bytes
  int peek() {
    if (cur_ < end_) {
      peeked_ = true;
      return static_cast<unsigned char>(*cur_);
    }
    return peek_slow();
  }
  void eat() {
    ++cur_;
    peeked_ = false;
  }
  int next() {
    const int c = peek();
    if (c >= 0) eat();
    return c;
  }
  // Skips space, tab, line feed and carriage return; returns the next byte or -1.
  int skip_ws() {
    for (;;) {
      const int c = peek();
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        eat();
        continue;
      }
      return c;
    }
  }

  // --- errors
  // At the reader's position (just after the last consumed byte).
  bool fail(std::string_view msg);
  // Just after the byte that was peeked.
  bool fail_peek(std::string_view msg);
  // Type error for whatever value stands next (white space already skipped):
  // the found value is read whole to describe it.
  bool fail_invalid_type(std::string_view expected);
  // Duplicate-field error, pointing after the key and any white space behind it.
  bool fail_duplicate(std::string_view key);
  bool failed() const { return failed_; }
  Error take_error() { return std::move(error_); }

  // --- scalars (each skips leading white space)
  bool read_number(Number& n, std::string_view expected);
  bool read_u8(uint8_t& out);
  bool read_u32(uint32_t& out);
  bool read_u64(uint64_t& out);
  bool read_i64(int64_t& out);
  bool read_f64(double& out);
  bool read_bool(bool& out);
  // A view into the input or the reader's scratch, valid until the next call.
  bool read_str(std::string_view& out);
  bool read_string(std::string& out);
  // When the next value is the literal null, reads it and sets `was_null`.
  bool read_null(bool& was_null);
  // A whole value as a tree, counted against the nesting budget.
  bool read_value(Value& out);
  // Passes over one value checking its syntax only; iterative, no budget used.
  bool skip_value();

  // --- containers
  enum class Open : uint8_t { Object, Array };
  // Opens a record: an object, or an array when the record has a positional form.
  bool begin_record(std::string_view expected, bool positional, Open& how);
  // Opens an array (a list).
  bool begin_seq(std::string_view expected = kExpectSeq);
  // Moves to the next array element; `first` starts true, `has` says whether one follows.
  bool next_element(bool& first, bool& has);
  // Closes an array that may still hold elements (positional records).
  bool end_seq();
  // Moves to the next object key; the view is valid until the next call.
  bool next_key(bool& first, bool& has, std::string_view& key);
  bool colon();
  bool end_object();
  // Whole-input end: only white space may follow.
  bool finish();

 private:
  Reader(Source s, const char* data, size_t size);

  int peek_slow();
  bool refill();
  void set_error(std::string_view msg, bool with_pos, bool peek_pos);
  bool parse_ident(const char* rest);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool decode_hex(uint32_t& out);
  bool ignore_str();
  bool ignore_escape();
  bool parse_integer(bool positive, Number& out);
  bool parse_float_tail(bool positive, const char* start, Number& out);
  bool number_digit_run();
  bool ignore_number();
  bool read_value_inner(Value& out);
  void num_push(int c) {
    if (source_ == Source::Stream) num_.push_back(static_cast<char>(c));
  }

  Source source_;
  bool validate_;
  bool peeked_ = false;
  bool failed_ = false;
  int depth_ = 128;
  const char* base_;  // start of the input (bytes, text) or of the buffer (stream)
  const char* cur_;
  const char* end_;
  // stream state
  int fd_ = -1;
  bool owns_fd_ = false;
  bool io_failed_ = false;
  uint64_t remaining_ = 0;
  uint64_t line_ = 1;  // line and column at base_
  uint64_t col_ = 0;
  std::unique_ptr<char[]> buf_;
  std::string num_;  // number text in stream mode
  std::string scratch_;
  Error error_;
};

inline constexpr int kNestingBudget = 128;

}  // namespace kavix::json
