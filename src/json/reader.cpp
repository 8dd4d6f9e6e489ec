/*
 * Implements a pull-style JSON reader: callers ask for the next number, string, element, key or
 * whole value, and each call returns false after recording the first error with its line and
 * column. Input is either an in-memory span or a file descriptor read in 8 KiB chunks by refill.
 * Every chunk switch folds the consumed bytes into line_/col_ and reuses buf_. A string comes back
 * as a view into the input, into buf_ or into scratch_, so it lasts only until the reader moves
 * on. Containers spend depth_ when opened and give it back when closed, and skip_value walks input
 * with a heap stack instead of recursion.
 */
#include "json/reader.hpp"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace kavix::json {

namespace {

// Each refill reads at most this many bytes, or fewer when remaining_ is smaller.
constexpr size_t kBufferSize = 8192;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// First byte in [p, end) that ends a plain run of string bytes: a quote, a
// backslash or a control character. `high` collects whether the run held any
// byte above 0x7F, so that all-ASCII strings skip the UTF-8 check.
const char* scan_plain(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  int hi = 0;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte stops the run if it equals a quote or backslash, or if max(byte, 0x1F) equals 0x1F,
    // which means the unsigned byte is at most 0x1F. SSE2 has an unsigned byte max but no unsigned
    // compare. Example: 0x0A gives max 0x1F and stops; 0x41 gives 0x41 and passes.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) {
      // k is the index of the first stop byte. Only sign bits below k count as high bytes: with k
      // = 3 the mask is 0b111, so bytes at or after the stop are ignored.
      const int k = std::countr_zero(static_cast<unsigned>(mask));
      hi |= _mm_movemask_epi8(v) & ((1 << k) - 1);
      high |= hi != 0;
      return p + k;
    }
    hi |= _mm_movemask_epi8(v);
    p += 16;
  }
  high |= hi != 0;
#endif
  // The scalar loop handles the last bytes of the block, or all of them without SSE2, by the same
  // rule.
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    high |= c >= 0x80;
    ++p;
  }
  return end;
}

// Eight ASCII digits at p as a number, or -1 when they are not all digits.
int64_t eight_digits(const char* p) {
  // memcpy loads the eight bytes without any alignment requirement.
  uint64_t w;
  std::memcpy(&w, p, 8);
  // The first test requires each byte's high nibble to be 3 (0x30–0x3F). Adding 6 then pushes
  // 0x3A–0x3F into 0x40–0x45, so only '0'–'9' pass both tests.
  if ((w & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL ||
      ((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL)
    return -1;
  w -= 0x3030303030303030ULL;
  // Each byte now holds ten times its digit plus the next byte's digit, so alternate bytes hold
  // the four two-digit groups.
  w = (w * 10) + (w >> 8);
  // The two multiplies merge the groups into four-digit and then eight-digit values in the upper
  // 32 bits, and the shift brings the result down; "12345678" yields 12345678.
  w = (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  return static_cast<int64_t>(w);
}

// Whether a number text that the float conversion rejected lies above 1 in
// magnitude (an overflow) rather than below it (an underflow).
bool magnitude_above_one(std::string_view t) {
  // e10 ends as the decimal position of the first nonzero digit: the count of integer digits from
  // it, or minus the zeros after the point before it. Adding the exponent gives s, with the value
  // in [10^(s-1), 10^s). Example: "0.001e400" gives -2 + 400 > 0, an overflow; "123e-400" gives 3
  // - 400, an underflow.
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  int64_t e10 = 0;
  bool seen_nonzero = false;
  bool after_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
      continue;
    }
    if (!seen_nonzero) {
      if (t[i] != '0') {
        seen_nonzero = true;
        if (!after_point) e10 = 1;
      } else if (after_point) {
        --e10;
      }
    } else if (!after_point) {
      ++e10;
    }
  }
  int64_t exp = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // The exponent is capped at one billion so that its digits cannot overflow int64.
    for (; i < t.size(); ++i) exp = std::min<int64_t>(exp * 10 + (t[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return e10 + exp > 0;
}

}  // namespace

// The final return only runs for a kind value outside the three cases.
std::string Number::found() const {
  switch (kind) {
    case Kind::U64: return found_u64(u);
    case Kind::I64: return found_i64(i);
    case Kind::F64: return found_f64(f);
  }
  return {};
}

// Only a Text source turns off the UTF-8 check on strings in parse_str.
Reader::Reader(Source s, const char* data, size_t size)
    : source_(s), validate_(s != Source::Text), base_(data), cur_(data), end_(data + size) {}

Reader Reader::bytes(std::string_view data) { return Reader(Source::Bytes, data.data(), data.size()); }

Reader Reader::text(std::string_view data) { return Reader(Source::Text, data.data(), data.size()); }

// remaining_ at its maximum means no byte cap. The buffer starts empty, so the first peek triggers
// a refill, and the destructor closes fd.
Reader Reader::file(int fd) {
  Reader r(Source::Stream, nullptr, 0);
  r.fd_ = fd;
  r.owns_fd_ = true;
  r.remaining_ = std::numeric_limits<uint64_t>::max();
  r.buf_ = std::make_unique<char[]>(kBufferSize);
  r.base_ = r.cur_ = r.end_ = r.buf_.get();
  return r;
}

// The caller keeps ownership of fd, and at most cap bytes are read. After that, refill reports end
// of input, so finish succeeds even if the file holds more.
Reader Reader::limited(int fd, uint64_t cap) {
  Reader r = file(fd);
  r.owns_fd_ = false;
  r.remaining_ = cap;
  return r;
}

// base_, cur_ and end_ stay valid after the move because they point into buf_'s heap block, which
// moves along with the pointer.
Reader::Reader(Reader&& o) noexcept
    : source_(o.source_),
      validate_(o.validate_),
      peeked_(o.peeked_),
      failed_(o.failed_),
      depth_(o.depth_),
      base_(o.base_),
      cur_(o.cur_),
      end_(o.end_),
      fd_(o.fd_),
      owns_fd_(o.owns_fd_),
      io_failed_(o.io_failed_),
      remaining_(o.remaining_),
      line_(o.line_),
      col_(o.col_),
      buf_(std::move(o.buf_)),
      num_(std::move(o.num_)),
      scratch_(std::move(o.scratch_)),
      error_(std::move(o.error_)) {
  // The moved-from reader gives up the descriptor so only one destructor closes it.
  o.owns_fd_ = false;
  o.fd_ = -1;
}

Reader::~Reader() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

// After a successful refill the first new byte is reported, and peeked_ records that it was looked
// at; set_error uses this to place stream positions.
int Reader::peek_slow() {
  if (refill()) {
    peeked_ = true;
    return static_cast<unsigned char>(*cur_);
  }
  return -1;
}

bool Reader::refill() {
  if (source_ != Source::Stream || io_failed_) return false;
  // Before the buffer is reused, line_ and col_ advance over its bytes, so positions stay absolute
  // across chunks.
  for (const char* q = base_; q < end_; ++q) {
    if (*q == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
  }
  base_ = cur_ = end_ = buf_.get();
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferSize, remaining_));
  // want is zero once the byte cap is spent, which reads as end of input.
  if (want == 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buf_.get(), want);
  } while (n < 0 && errno == EINTR);
  // A read failure other than EINTR is recorded once, without a position, and io_failed_ stops all
  // later reads.
  if (n < 0) {
    io_failed_ = true;
    set_error(std::system_category().message(errno), false, false);
    return false;
  }
  // End of file sets remaining_ to zero so later refills return at once without reading.
  if (n == 0) {
    remaining_ = 0;
    return false;
  }
  remaining_ -= static_cast<uint64_t>(n);
  end_ = buf_.get() + n;
  return true;
}

void Reader::set_error(std::string_view msg, bool with_pos, bool peek_pos) {
  // Only the first error is kept, so a failure that makes its callers fail too still reports the
  // original cause.
  if (failed_) return;
  failed_ = true;
  std::string m(msg);
  if (with_pos) {
    const char* p;
    // For streams the position includes the current byte when it was peeked. In memory, fail_peek
    // counts one byte past cur_, clamped to end_, so the offending byte itself is counted.
    // Example: "ab\ncd" with 'd' peeked gives column 2 on the next line.
    if (source_ == Source::Stream) {
      p = cur_ + (peeked_ ? 1 : 0);
    } else {
      p = peek_pos ? std::min(cur_ + 1, end_) : cur_;
    }
    uint64_t line = line_;
    uint64_t col = col_;
    for (const char* q = base_; q < p; ++q) {
      if (*q == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    m += " at line ";
    m += std::to_string(line);
    m += " column ";
    m += std::to_string(col);
  }
  error_ = Error(std::move(m));
}

// fail reports the position after the consumed bytes and fail_peek the position including the
// peeked byte; both return false so callers can return them directly.
bool Reader::fail(std::string_view msg) {
  set_error(msg, true, false);
  return false;
}

bool Reader::fail_peek(std::string_view msg) {
  set_error(msg, true, true);
  return false;
}

bool Reader::fail_duplicate(std::string_view key) {
  std::string msg = duplicate_field(key);  // before skipping: the key may live in the buffer
  // Skipping white space moves the reported position to the token after the key.
  skip_ws();
  return fail(msg);
}

// The first letter of the keyword was already eaten. The end of input gives an EOF error, and any
// other wrong byte gives "expected ident", so "nul" at the end fails with kEofValue.
bool Reader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    const int c = next();
    if (c < 0) return fail(kEofValue);
    if (c != *rest) return fail(kExpectedIdent);
  }
  return true;
}

// The offending scalar is consumed so the message can name it. Example: 42 where a string is
// wanted gives "invalid type: integer `42`, expected a string". A syntax error inside the scalar
// takes precedence, and containers are named without being read.
bool Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      return fail(invalid_type(kFoundNull, expected));
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      return fail(invalid_type(found_bool(true), expected));
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      return fail(invalid_type(found_bool(false), expected));
    case '-': {
      eat();
      Number n;
      if (!parse_integer(false, n)) return false;
      return fail(invalid_type(n.found(), expected));
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      return fail(invalid_type(found_string(s), expected));
    }
    case '[': return fail(invalid_type(kFoundSeq, expected));
    case '{': return fail(invalid_type(kFoundMap, expected));
    default:
      if (is_digit(c)) {
        Number n;
        if (!parse_integer(true, n)) return false;
        return fail(invalid_type(n.found(), expected));
      }
      return fail_peek(kExpectedValue);
  }
}

// ---- strings

bool Reader::decode_hex(uint32_t& out) {
  // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int c = next();
    if (c < 0) return fail(kEofString);
    uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fail(kInvalidEscape);
    }
    out = out * 16 + v;
  }
  return true;
}

bool Reader::parse_escape() {
  const int c = next();
  if (c < 0) return fail(kEofString);
  switch (c) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': break;
    default: return fail(kInvalidEscape);
  }
  uint32_t n1;
  if (!decode_hex(n1)) return false;
  // A low surrogate cannot come first. Any code point outside the surrogate range, including zero,
  // is written straight out as UTF-8.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return true;
  }
  int p = peek();
  if (p < 0) return fail(kEofString);
  eat();
  if (p != '\\') return fail(kEndOfHexEscape);
  p = peek();
  if (p < 0) return fail(kEofString);
  eat();
  if (p != 'u') return fail(kEndOfHexEscape);
  uint32_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
  append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// A string with no escapes that lies within one buffer is returned as a view into the input.
// Otherwise its pieces are gathered in scratch_, which the next string parse clears.
bool Reader::parse_str(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  bool high = false;
  const char* start = cur_;
  for (;;) {
    const char* p = scan_plain(cur_, end_, high);
    // At the buffer end the partial run must be saved before refill overwrites the buffer. In
    // memory, refill returns false, so this is an unterminated string.
    if (p == end_) {
      scratch_.append(start, p);
      copied = true;
      cur_ = p;
      peeked_ = false;
      if (refill()) {
        start = cur_;
        continue;
      }
      return fail(kEofString);
    }
    const char c = *p;
    if (c == '"') {
      if (copied) {
        scratch_.append(start, p);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<size_t>(p - start));
      }
      cur_ = p + 1;
      peeked_ = false;
      // The UTF-8 check runs only when validating and some byte of 0x80 or above was seen in any
      // chunk.
      if (validate_ && high && !is_valid_utf8(out)) return fail(kInvalidUnicode);
      return true;
    }
    scratch_.append(start, p);
    copied = true;
    cur_ = p + 1;
    peeked_ = false;
    // Any other stop byte is a raw control character. cur_ is already past it, so the reported
    // position follows it.
    if (c != '\\') return fail(kControlChar);
    if (!parse_escape()) return false;
    start = cur_;
  }
}

bool Reader::ignore_escape() {
  const int c = next();
  if (c < 0) return fail(kEofString);
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      uint32_t ignored;
      return decode_hex(ignored);
    }
    default: return fail(kInvalidEscape);
  }
}

// Nothing is kept, so a chunk boundary needs only a refill and no copying.
bool Reader::ignore_str() {
  bool high = false;  // skipped strings are not checked for UTF-8
  for (;;) {
    const char* p = scan_plain(cur_, end_, high);
    cur_ = p;
    peeked_ = false;
    if (p == end_) {
      if (refill()) continue;
      return fail(kEofString);
    }
    const char c = *p;
    eat();
    if (c == '"') return true;
    if (c != '\\') return fail(kControlChar);
    if (!ignore_escape()) return false;
  }
}

// ---- numbers

namespace {
// Positive magnitudes become U64, and "-0" becomes float -0.0. Negative magnitudes up to 2^63
// become I64 by two's complement, so 2^63 gives the int64 minimum, and larger ones become a
// negative float. "-9223372036854775809" is read as F64.
void integer_result(bool positive, uint64_t sig, Number& out) {
  if (positive) {
    out.kind = Number::Kind::U64;
    out.u = sig;
  } else if (sig == 0) {
    out.kind = Number::Kind::F64;  // "-0" is the float minus zero
    out.f = -0.0;
  } else if (sig <= (uint64_t{1} << 63)) {
    out.kind = Number::Kind::I64;
    out.i = static_cast<int64_t>(~sig + 1);
  } else {
    out.kind = Number::Kind::F64;
    out.f = -static_cast<double>(sig);
  }
}

// Every power up to 1e22 is exactly representable as a double, which is why the fast path only
// accepts exponents within ±22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Exact conversion when the digits fit 53 bits and the power of ten is itself
// exact: one correctly rounded multiply or divide gives the correctly rounded
// result. Otherwise false, and the general conversion runs.
bool fast_float(std::string_view t, double& out) {
  size_t i = 0;
  const bool neg = !t.empty() && t[0] == '-';
  if (neg) ++i;
  uint64_t sig = 0;
  int digits = 0;
  int64_t e10 = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    // Leading zeros do not count as digits. More than 19 significant digits could overflow sig, so
    // that case goes to the general conversion.
    if (sig != 0 || c != '0') ++digits;
    if (digits > 19) return false;
    sig = sig * 10 + static_cast<uint64_t>(c - '0');
    // Each digit after the point lowers the decimal exponent by one.
    if (point) --e10;
  }
  if (i < t.size()) {
    ++i;
    bool eneg = false;
    if (t[i] == '+' || t[i] == '-') eneg = t[i++] == '-';
    int64_t e = 0;
    for (; i < t.size(); ++i) {
      e = e * 10 + (t[i] - '0');
      // A huge exponent stops early, before e can overflow, and the general conversion handles it.
      if (e > 1000) return false;
    }
    e10 += eneg ? -e : e;
  }
  // sig up to 2^53 converts to double exactly. Example: "1.5e3" gives sig 15 and e10 -1 + 3 = 2,
  // so 15 × 100 = 1500; "0.1" is 1 / 10, correctly rounded.
  if (sig > (uint64_t{1} << 53) || e10 < -22 || e10 > 22) return false;
  double d = static_cast<double>(sig);
  d = e10 < 0 ? d / kPow10[-e10] : d * kPow10[e10];
  out = neg ? -d : d;
  return true;
}
}  // namespace

bool Reader::parse_integer(bool positive, Number& out) {
  // When negative, the caller has already eaten the '-', so start backs up one byte to include the
  // sign in the float text.
  const char* start = positive ? cur_ : cur_ - 1;
  if (source_ != Source::Stream && cur_ < end_ && *cur_ >= '1' && *cur_ <= '9') {
    // In-memory fast path for the common short integer; anything else
    // (a fraction, an exponent, 20 digits) takes the general path below.
    const char* p = cur_;
    uint64_t sig = static_cast<uint64_t>(*p++ - '0');
    // At most 18 digits follow the first, so sig stays below 10^19, which fits in 64 bits.
    const char* lim = p + std::min<ptrdiff_t>(18, end_ - p);
    if (lim - p >= 8) {
      const int64_t eight = eight_digits(p);
      if (eight >= 0) {
        sig = sig * 100000000 + static_cast<uint64_t>(eight);
        p += 8;
      }
    }
    while (p < lim && is_digit(*p)) sig = sig * 10 + static_cast<uint64_t>(*p++ - '0');
    // The fast result is taken only if the digits ended before lim and no fraction or exponent
    // follows. Otherwise cur_ is untouched and the general path rereads the number from the start.
    if (p == end_ || (!is_digit(*p) && *p != '.' && *p != 'e' && *p != 'E')) {
      cur_ = p;
      peeked_ = false;
      integer_result(positive, sig, out);
      return true;
    }
  }
  // A streamed number can span a refill, so its text is collected in num_ for any later float
  // conversion.
  if (source_ == Source::Stream) {
    num_.clear();
    if (!positive) num_.push_back('-');
  }
  const int c = next();
  if (c < 0) return fail(kEofValue);
  num_push(c);
  uint64_t sig = 0;
  // A leading zero may not be followed by another digit: "012" fails at the '1'.
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    for (;;) {
      const int p = peek();
      if (!is_digit(p)) break;
      const auto d = static_cast<uint64_t>(p - '0');
      // sig * 10 + d exceeds 2^64 - 1 exactly when sig is above 1844674407370955161, or equal to
      // it with d above 5. So 18446744073709551615 stays an integer and 18446744073709551616
      // becomes a float.
      if (sig >= 1844674407370955161ULL && (sig > 1844674407370955161ULL || d > 5)) {
        // Beyond 64 bits: the rest is read as a float.
        while (is_digit(peek())) {
          num_push(*cur_);
          eat();
        }
        return parse_float_tail(positive, start, out);
      }
      num_push(p);
      eat();
      sig = sig * 10 + d;
    }
  } else {
    return fail(kInvalidNumber);
  }
  const int p = peek();
  // An integer followed by a fraction or exponent is reread as a float from start.
  if (p == '.' || p == 'e' || p == 'E') return parse_float_tail(positive, start, out);
  integer_result(positive, sig, out);
  return true;
}

bool Reader::parse_float_tail(bool positive, const char* start, Number& out) {
  int p = peek();
  if (p == '.') {
    num_push(p);
    eat();
    bool any = false;
    while (is_digit(p = peek())) {
      num_push(p);
      eat();
      any = true;
    }
    // "1." with no digit after the point is rejected, and the end of input gets the EOF message.
    if (!any) return fail_peek(p >= 0 ? kInvalidNumber : kEofValue);
  }
  if (p == 'e' || p == 'E') {
    num_push(p);
    eat();
    p = peek();
    if (p == '+' || p == '-') {
      num_push(p);
      eat();
    }
    const int c = next();
    if (c < 0) return fail(kEofValue);
    if (!is_digit(c)) return fail(kInvalidNumber);
    num_push(c);
    while (is_digit(p = peek())) {
      num_push(p);
      eat();
    }
  }
  const std::string_view text = source_ == Source::Stream
                                    ? std::string_view(num_)
                                    : std::string_view(start, static_cast<size_t>(cur_ - start));
  double d = 0;
  if (fast_float(text, d)) {
    out.kind = Number::Kind::F64;
    out.f = d;
    return true;
  }
  const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  // Out of range means overflow or underflow. An overflow is an error; an underflow becomes a zero
  // with the number's sign, so "1e-400" reads as 0.0 and "1e400" fails.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(text)) return fail(kNumberOutOfRange);
    d = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc() || !std::isfinite(d)) {
    return fail(kNumberOutOfRange);
  }
  out.kind = Number::Kind::F64;
  out.f = d;
  return true;
}

// Checks the number grammar only and converts nothing, so numbers of any size pass. It is called
// at a digit or after a '-' has been eaten.
bool Reader::ignore_number() {
  const int c = next();
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail(kInvalidNumber);
  }
  int p = peek();
  if (p == '.') {
    eat();
    bool any = false;
    while (is_digit(p = peek())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek(kInvalidNumber);
  }
  if (p == 'e' || p == 'E') {
    eat();
    p = peek();
    if (p == '+' || p == '-') eat();
    if (!is_digit(next())) return fail(kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  return true;
}

// ---- scalars

bool Reader::read_number(Number& n, std::string_view expected) {
  // Anything that does not start a number is consumed and reported as a type error naming what it
  // was.
  const int c = skip_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c == '-') {
    eat();
    return parse_integer(false, n);
  }
  if (is_digit(c)) return parse_integer(true, n);
  return fail_invalid_type(expected);
}

namespace {
// A positive integer above max is an invalid value, and so is any negative integer. A float is an
// invalid type even when it is whole, so 1.0 is rejected. Example: 256 for u8 gives "invalid
// value: integer `256`, expected an unsigned 8-bit integer".
template <class T>
bool unsigned_from(Reader& r, const Number& n, uint64_t max, std::string_view expected, T& out) {
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) return r.fail(invalid_value(found_u64(n.u), expected));
      out = static_cast<T>(n.u);
      return true;
    case Number::Kind::I64: return r.fail(invalid_value(found_i64(n.i), expected));
    case Number::Kind::F64: return r.fail(invalid_type(found_f64(n.f), expected));
  }
  return false;
}
}  // namespace

bool Reader::read_u8(uint8_t& out) {
  Number n;
  return read_number(n, kExpectU8) && unsigned_from(*this, n, 255, kExpectU8, out);
}

bool Reader::read_u32(uint32_t& out) {
  Number n;
  return read_number(n, kExpectU32) && unsigned_from(*this, n, 0xFFFFFFFFu, kExpectU32, out);
}

bool Reader::read_u64(uint64_t& out) {
  Number n;
  return read_number(n, kExpectU64) &&
         unsigned_from(*this, n, std::numeric_limits<uint64_t>::max(), kExpectU64, out);
}

bool Reader::read_i64(int64_t& out) {
  Number n;
  if (!read_number(n, kExpectI64)) return false;
  switch (n.kind) {
    case Number::Kind::U64:
      // Positive integers above the int64 maximum are out of range for a signed result.
      if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(invalid_value(found_u64(n.u), kExpectI64));
      out = static_cast<int64_t>(n.u);
      return true;
    case Number::Kind::I64: out = n.i; return true;
    case Number::Kind::F64: return fail(invalid_type(found_f64(n.f), kExpectI64));
  }
  return false;
}

bool Reader::read_f64(double& out) {
  Number n;
  if (!read_number(n, kExpectF64)) return false;
  switch (n.kind) {
    // Any number is accepted; integers beyond 2^53 are rounded by the conversion.
    case Number::Kind::U64: out = static_cast<double>(n.u); break;
    case Number::Kind::I64: out = static_cast<double>(n.i); break;
    case Number::Kind::F64: out = n.f; break;
  }
  return true;
}

bool Reader::read_bool(bool& out) {
  const int c = skip_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c == 't') {
    eat();
    // out is set before the keyword is checked, so on failure it still holds the guessed value.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type(kExpectBool);
}

// The view lasts only until the next string is read or the buffer is refilled; read_string makes a
// copy.
bool Reader::read_str(std::string_view& out) {
  const int c = skip_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '"') return fail_invalid_type(kExpectString);
  eat();
  return parse_str(out);
}

bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!read_str(v)) return false;
  out.assign(v);
  return true;
}

bool Reader::read_null(bool& was_null) {
  was_null = false;
  // Anything other than 'n', including the end of input, is left unconsumed and reported as not
  // null, so the caller reads that value itself.
  if (skip_ws() != 'n') return true;
  eat();
  if (!parse_ident("ull")) return false;
  was_null = true;
  return true;
}

// ---- containers

bool Reader::begin_record(std::string_view expected, bool positional, Open& how) {
  const int c = skip_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c == '{' || (c == '[' && positional)) {
    // depth_ is a countdown: opening a container fails once it reaches zero, and closing it
    // through end_seq or end_object gives the level back.
    if (--depth_ == 0) return fail_peek(kRecursionLimit);
    eat();
    how = c == '{' ? Open::Object : Open::Array;
    return true;
  }
  return fail_invalid_type(expected);
}

bool Reader::begin_seq(std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '[') return fail_invalid_type(expected);
  if (--depth_ == 0) return fail_peek(kRecursionLimit);
  eat();
  return true;
}

// Called with first set to true, then once per element. At ']' it reports has = false without
// consuming it, and end_seq does that. A comma is required between elements and refused before the
// first. "[1,]" fails with a trailing comma at ']', and "[1 2]" fails with expected `,` or `]`.
bool Reader::next_element(bool& first, bool& has) {
  int c = skip_ws();
  if (c == ']') {
    has = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(kExpectedListCommaOrEnd);
    first = false;
  } else {
    return fail_peek(kEofList);
  }
  if (c == ']') return fail_peek(kTrailingComma);
  if (c < 0) return fail_peek(kEofValue);
  has = true;
  return true;
}

bool Reader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    ++depth_;
    return true;
  }
  // A comma here means the caller stopped reading early. It is a trailing comma if ']' follows,
  // and otherwise the extra elements are trailing characters.
  if (c == ',') {
    eat();
    c = skip_ws();
    return fail_peek(c == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
}

// Follows the same protocol as next_element; the key view comes from parse_str and lasts only
// until the next string is read.
bool Reader::next_key(bool& first, bool& has, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') {
    has = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(kExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return fail_peek(kEofObject);
  }
  if (c == '"') {
    eat();
    has = true;
    return parse_str(key);
  }
  if (c == '}') return fail_peek(kTrailingComma);
  if (c < 0) return fail_peek(kEofValue);
  return fail_peek(kKeyMustBeString);
}

bool Reader::colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? kEofObject : kExpectedColon);
}

bool Reader::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    ++depth_;
    return true;
  }
  // A comma before the closing brace means a member was expected but the caller ended the object.
  if (c == ',') return fail_peek(kTrailingComma);
  return fail_peek(c < 0 ? kEofObject : kTrailingCharacters);
}

bool Reader::finish() {
  const int c = skip_ws();
  // skip_ws may have hit a read error during a refill; that recorded error outranks the
  // end-of-input check.
  if (failed_) return false;
  if (c >= 0) return fail_peek(kTrailingCharacters);
  return true;
}

// ---- whole values

bool Reader::read_value(Value& out) { return read_value_inner(out); }

bool Reader::read_value_inner(Value& out) {
  const int c = skip_ws();
  switch (c) {
    case -1: return fail_peek(kEofValue);
    case 'n':
      eat();
      out = Value();
      return parse_ident("ull");
    case 't':
      eat();
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      eat();
      out = Value(false);
      return parse_ident("alse");
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      // The string is copied because the view from parse_str does not outlive the next read.
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (--depth_ == 0) return fail_peek(kRecursionLimit);
      eat();
      Array arr;
      bool first = true;
      for (;;) {
        bool has;
        if (!next_element(first, has)) return false;
        if (!has) break;
        arr.emplace_back();
        if (!read_value_inner(arr.back())) return false;
      }
      if (!end_seq()) return false;
      out = Value(std::move(arr));
      return true;
    }
    case '{': {
      if (--depth_ == 0) return fail_peek(kRecursionLimit);
      eat();
      std::vector<Object::Member> members;
      bool first = true;
      for (;;) {
        bool has;
        std::string_view key;
        if (!next_key(first, has, key)) return false;
        if (!has) break;
        // The key is copied before the value is read, since reading the value reuses scratch_ and
        // the buffer.
        members.emplace_back(std::string(key), Value());
        if (!colon() || !read_value_inner(members.back().second)) return false;
      }
      if (!end_object()) return false;
      out = Value(Object::from_members(std::move(members)));
      return true;
    }
    default: {
      Number n;
      // start is taken before the '-' is eaten so the kept text includes the sign.
      const char* start = cur_;
      if (c == '-') {
        eat();
        if (!parse_integer(false, n)) return false;
      } else if (is_digit(c)) {
        if (!parse_integer(true, n)) return false;
      } else {
        return fail_peek(kExpectedValue);
      }
      switch (n.kind) {
        case Number::Kind::U64: out = Value(n.u); break;
        case Number::Kind::I64: out = Value(n.i); break;
        case Number::Kind::F64: {
          // Integers always write back; only a float may need its text.
          const std::string_view text = source_ == Source::Stream
                                            ? std::string_view(num_)
                                            : std::string_view(start, static_cast<size_t>(cur_ - start));
          out = writes_back_exactly(text, n.f) ? Value(n.f) : Value::kept_number(n.f, text);
          break;
        }
      }
      return true;
    }
  }
}

bool Reader::skip_value() {
  // Frames of open arrays and objects; a heap stack, so no input can exhaust the call stack.
  std::string stack;
  // enclosing holds the innermost open container as '[' or '{', and the stack holds the containers
  // outside it. Zero with an empty stack means the value read is the whole skip.
  int enclosing = 0;
  for (;;) {
    const int c = skip_ws();
    int frame = 0;
    switch (c) {
      case -1: return fail_peek(kEofValue);
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_number()) return false;
        break;
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        // Opening a container pushes the current innermost one, so the new container becomes
        // innermost.
        if (enclosing) stack.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek(kExpectedValue);
    }
    bool accept_comma;
    // A container just opened takes no comma before its first member. After a finished value, the
    // loop returns to the innermost container, or a top-level scalar ends the skip.
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return true;
    }
    // After a value, a comma leads to the next member, and a matching closer completes the
    // container. The closed container then counts as a finished value in its parent, so the loop
    // repeats: in [[1],2], the inner ']' returns to the outer '[', whose comma leads to 2. A
    // mismatched closer falls to the comma-or-end error.
    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        eat();
        const int n = skip_ws();
        if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) return fail_peek(kTrailingComma);
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        // Closing the outermost container ends the skip.
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      // Right after an opener, any other byte begins the first member. After a value, a comma or
      // closer was required.
      if (d >= 0) {
        if (accept_comma) return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      return fail_peek(frame == '[' ? kEofList : kEofObject);
    }
    // Inside an object each member starts with a key string and a colon before its value.
    if (frame == '{') {
      const int k = skip_ws();
      if (k == '"') {
        eat();
      } else {
        return fail_peek(k < 0 ? kEofObject : kKeyMustBeString);
      }
      if (!ignore_str()) return false;
      const int col = skip_ws();
      if (col == ':') {
        eat();
      } else {
        return fail_peek(col < 0 ? kEofObject : kExpectedColon);
      }
    }
    enclosing = frame;
  }
}

}  // namespace kavix::json
