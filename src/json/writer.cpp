#include "json/writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace kavix::json {


void format_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (sci.front() == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t epos = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  if (epos > 1) digits.append(sci.substr(2, epos - 2));  // skip the point
  int exp = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  if (neg) out.push_back('-');
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof(eb), exp < 0 ? -exp : exp);
    out.append(eb, er.ptr);
  }
}

namespace {

// A JSON number text as sign, significant digits and the decimal exponent of
// the first of them: 0.0250e2 is +, "25", 0 (2.5).
struct DecimalForm {
  bool negative = false;
  bool zero = true;
  std::string_view mantissa;  // the digits and the point, before any exponent
  size_t first = 0;           // index in `mantissa` of the first significant digit
  size_t last = 0;            // one past the last one that is not a trailing zero
  size_t digits = 0;          // significant digits, trailing zeros dropped
  int64_t exponent = 0;
};

DecimalForm decimal_form(std::string_view t) {
  DecimalForm f;
  if (!t.empty() && t[0] == '-') {
    f.negative = true;
    t.remove_prefix(1);
  }
  const size_t e = t.find_first_of("eE");
  f.mantissa = t.substr(0, e);
  int64_t written_exp = 0;
  if (e != std::string_view::npos) {
    size_t i = e + 1;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // Saturated: far beyond any double either way.
    for (; i < t.size(); ++i) written_exp = std::min<int64_t>(written_exp * 10 + (t[i] - '0'), 1'000'000'000);
    if (neg) written_exp = -written_exp;
  }
  int64_t int_digits = 0;  // digits before the point
  int64_t leading = 0;     // zeros before the first significant digit
  bool seen_point = false;
  for (size_t i = 0; i < f.mantissa.size(); ++i) {
    const char c = f.mantissa[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++int_digits;
    if (c != '0') {
      if (f.zero) {
        f.zero = false;
        f.first = i;
      }
      f.last = i + 1;
    } else if (f.zero) {
      ++leading;
    }
  }
  if (f.zero) return f;
  for (size_t i = f.first; i < f.last; ++i) f.digits += f.mantissa[i] != '.';
  f.exponent = int_digits - leading - 1 + written_exp;
  return f;
}

bool same_digits(const DecimalForm& a, const DecimalForm& b) {
  size_t i = a.first;
  size_t j = b.first;
  for (;;) {
    while (i < a.last && a.mantissa[i] == '.') ++i;
    while (j < b.last && b.mantissa[j] == '.') ++j;
    if (i == a.last || j == b.last) return i == a.last && j == b.last;
    if (a.mantissa[i++] != b.mantissa[j++]) return false;
  }
}

}  // namespace

bool writes_back_exactly(std::string_view text, double value) {
  const DecimalForm source = decimal_form(text);
  if (source.zero) return true;  // the float is a zero of the text's sign
  // Up to 15 significant digits a normal double holds any decimal, and the
  // shortest text that reads back as it is that decimal again.
  if (source.digits <= 15 && source.exponent >= -307 && source.exponent <= 307) return true;
  std::string written;
  format_f64(written, value);
  const DecimalForm back = decimal_form(written);
  return !back.zero && back.negative == source.negative && back.exponent == source.exponent &&
         back.digits == source.digits && same_digits(source, back);
}

void FileWriter::write(std::string_view v) {
  if (v.size() <= sizeof(buf_) - len_) {
    std::memcpy(buf_ + len_, v.data(), v.size());
    len_ += v.size();
    return;
  }
  while (!v.empty()) {
    if (len_ == sizeof(buf_)) drain();
    const size_t n = std::min(v.size(), sizeof(buf_) - len_);
    std::memcpy(buf_ + len_, v.data(), n);
    len_ += n;
    v.remove_prefix(n);
  }
}

void FileWriter::drain() {
  size_t off = 0;
  while (!failed_ && off < len_) {
    const ssize_t n = ::write(fd_, buf_ + off, len_ - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      error_ = Error(std::system_category().message(errno));
    } else {
      off += static_cast<size_t>(n);
    }
  }
  len_ = 0;
}

Result<void> FileWriter::flush() {
  if (len_ > 0) drain();
  if (failed_) return std::unexpected(error_);
  return {};
}

std::string to_json(const Value& v) {
  std::string s;
  StringOut out{s};
  write_value(out, v);
  return s;
}

}  // namespace kavix::json
