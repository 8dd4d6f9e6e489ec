#pragma once

// Reads one HTTP/1.1 request from bytes as they arrive: the head first, then
// the body, decoded (chunked or by length) and capped. Boost.Beast's parser
// does the HTTP work; this holds the bytes it has not used yet. No sockets
// here, so the fuzz target drives it directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavix::capture {

struct RequestHead {
  std::string method;
  // As sent: path and query, not decoded.
  std::string target;
  // In arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<uint64_t> content_length;
  bool has_transfer_encoding = false;
  bool expect_continue = false;

  // The first header of that name, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
  // A body still waits on the connection: a declared length above 0 or a
  // Transfer-Encoding header.
  bool carries_body() const { return content_length.value_or(0) > 0 || has_transfer_encoding; }
};

class RequestReader {
 public:
  // Larger heads fail; the extension's requests are far smaller.
  static constexpr size_t kHeadLimit = 32 * 1024;
  // A chunk-size line (extensions included) or the trailer that is not
  // complete within this many bytes fails: the parser keeps them whole.
  static constexpr size_t kFramingLimit = 4 * 1024;

  RequestReader();
  ~RequestReader();
  RequestReader(RequestReader&&) noexcept;
  RequestReader& operator=(RequestReader&&) noexcept;

  enum class Step { More, Done, Failed };

  // Takes more bytes of the head; Done once the whole head is parsed.
  Step feed_head(std::string_view bytes);
  const RequestHead& head() const { return head_; }

  // Decodes body bytes (those left over from the head, then `bytes`) into
  // `out`. Stops early with Done once `out` holds more than `cap` bytes, so
  // at most cap + 1 bytes are kept. Fails on a framing line or trailer
  // longer than kFramingLimit.
  Step feed_body(std::string_view bytes, std::string& out, uint64_t cap);
  // The peer closed: Done when the body was complete, Failed when cut short.
  Step end_of_input();
  bool body_done() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::string pending_;
  RequestHead head_;
};

}  // namespace kavix::capture
