#include "json/writer.hpp"

#include <unistd.h>

#include <cerrno>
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
