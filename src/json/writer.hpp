#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::json {

// Output into a growable byte buffer.
struct StringOut {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void write(std::string_view v) { s.append(v); }
};

// Buffered writer over a file descriptor (8 KiB buffer). Write failures are
// sticky: later writes are dropped and `finish` reports the first failure.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void put(char c) {
    if (len_ == sizeof(buf_)) drain();
    buf_[len_++] = c;
  }
  void write(std::string_view v);
  // Writes out what is buffered; the first failure, if any.
  Result<void> flush();
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  void drain();

  int fd_;
  size_t len_ = 0;
  bool failed_ = false;
  Error error_;
  char buf_[8192];
};

// Shortest round-trip float text: fixed notation for decimal exponents -5..15
// (at least one digit after the point), exponent notation otherwise.
// Non-finite values give "null".
void format_f64(std::string& out, double d);

// Whether the text of a JSON number, read as the finite float `value`, is
// given back by `format_f64(value)`: the same decimal value, whatever the
// spelling (1e3 and 1000.0 are the same; 0.1000000000000000055511151231257827
// and 0.1 are not).
bool writes_back_exactly(std::string_view text, double value);

template <class Out>
void write_u64(Out& out, uint64_t v) {
  char buf[24];
  char* p = buf + sizeof(buf);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.write(std::string_view(p, static_cast<size_t>(buf + sizeof(buf) - p)));
}

template <class Out>
void write_i64(Out& out, int64_t v) {
  if (v < 0) {
    out.put('-');
    write_u64(out, ~static_cast<uint64_t>(v) + 1);
  } else {
    write_u64(out, static_cast<uint64_t>(v));
  }
}

template <class Out>
void write_f64(Out& out, double d) {
  std::string s;
  format_f64(s, d);
  out.write(s);
}

template <class Out>
void write_bool(Out& out, bool b) {
  out.write(b ? std::string_view("true") : std::string_view("false"));
}

template <class Out>
void write_null(Out& out) {
  out.write("null");
}

namespace detail {
// 0: written as is; 'u': written \u00XX; else the letter written after a backslash.
struct EscapeTable {
  char v[256];
};
constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[static_cast<int>('\b')] = 'b';
  t.v[static_cast<int>('\t')] = 't';
  t.v[static_cast<int>('\n')] = 'n';
  t.v[static_cast<int>('\f')] = 'f';
  t.v[static_cast<int>('\r')] = 'r';
  t.v[static_cast<int>('"')] = '"';
  t.v[static_cast<int>('\\')] = '\\';
  return t;
}
inline constexpr EscapeTable kEscape = make_escape_table();
}  // namespace detail

template <class Out>
void write_string(Out& out, std::string_view s) {
  out.put('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char e = detail::kEscape.v[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    out.write(s.substr(run, i - run));
    run = i + 1;
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(s[i]);
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.write(std::string_view(esc, 6));
    } else {
      const char esc[2] = {'\\', e};
      out.write(std::string_view(esc, 2));
    }
  }
  out.write(s.substr(run));
  out.put('"');
}

// Writes `"key":`.
template <class Out>
void write_key(Out& out, std::string_view key) {
  write_string(out, key);
  out.put(':');
}

template <class Out>
void write_value(Out& out, const Value& v);

template <class Out>
void write_value(Out& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: write_null(out); break;
    case Kind::Bool: write_bool(out, v.as_bool()); break;
    case Kind::U64: write_u64(out, v.as_u64()); break;
    case Kind::I64: write_i64(out, v.as_i64()); break;
    case Kind::F64:
      if (const std::string* text = v.number_text()) {
        out.write(*text);
      } else {
        write_f64(out, v.as_f64());
      }
      break;
    case Kind::String: write_string(out, v.as_string()); break;
    case Kind::Array: {
      out.put('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.put(',');
        first = false;
        write_value(out, e);
      }
      out.put(']');
      break;
    }
    case Kind::Object: {
      out.put('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out.put(',');
        first = false;
        write_key(out, k);
        write_value(out, e);
      }
      out.put('}');
      break;
    }
  }
}

// Compact JSON text of a value tree.
std::string to_json(const Value& v);

}  // namespace kavix::json
