#include "capture/request_reader.hpp"

#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/strings.hpp"

namespace kavix::capture {

namespace http = boost::beast::http;

struct RequestReader::Parser {
  http::request_parser<http::buffer_body> p;
};

const std::string* RequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {
  parser_->p.eager(false);
  parser_->p.header_limit(kHeadLimit);
  // The body limit is ours: the declared length is checked before the body
  // is read, and reading stops one byte past the cap. Boost 1.74 reads an
  // empty limit as 0, so the largest value stands for none.
  parser_->p.body_limit(std::numeric_limits<std::uint64_t>::max());
}
RequestReader::~RequestReader() = default;
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;

RequestReader::Step RequestReader::feed_head(std::string_view bytes) {
  if (pending_.size() + bytes.size() > kHeadLimit + 1) {
    // Only the part the head can use is kept; the parser reports the limit.
    bytes = bytes.substr(0, kHeadLimit + 1 - pending_.size());
  }
  pending_.append(bytes);
  auto& p = parser_->p;
  boost::system::error_code ec;
  const size_t used = p.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
  pending_.erase(0, used);
  if (ec == http::error::need_more) return pending_.size() > kHeadLimit ? Step::Failed : Step::More;
  // A head whose body follows at once asks for a body buffer: the head is done.
  if (ec && ec != http::error::need_buffer) return Step::Failed;
  if (!p.is_header_done()) return Step::More;

  const auto& msg = p.get();
  head_.method = std::string(msg.method_string());
  head_.target = std::string(msg.target());
  for (const auto& field : msg) {
    head_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (auto len = p.content_length()) head_.content_length = *len;
  head_.has_transfer_encoding = head_.header("Transfer-Encoding") != nullptr;
  if (const auto* expect = head_.header("Expect")) head_.expect_continue = ascii_iequals(*expect, "100-continue");
  return Step::Done;
}

RequestReader::Step RequestReader::feed_body(std::string_view bytes, std::string& out, uint64_t cap) {
  pending_.append(bytes);
  auto& p = parser_->p;
  char scratch[64 * 1024];
  while (!p.is_done()) {
    if (out.size() > cap) return Step::Done;
    p.get().body().data = scratch;
    p.get().body().size = sizeof(scratch);
    boost::system::error_code ec;
    const size_t used = p.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    pending_.erase(0, used);
    const size_t produced = sizeof(scratch) - p.get().body().size;
    const size_t room = static_cast<size_t>(cap + 1 - out.size());
    out.append(scratch, std::min(produced, room));
    if (ec == http::error::need_buffer) continue;
    // The parser waits for a whole framing line or trailer; chunk data
    // itself is always taken as it comes, so only framing piles up here.
    if (ec == http::error::need_more) return pending_.size() > kFramingLimit ? Step::Failed : Step::More;
    if (ec) return Step::Failed;
    if (used == 0 && produced == 0) return Step::More;
  }
  return Step::Done;
}

RequestReader::Step RequestReader::end_of_input() {
  if (parser_->p.is_done()) return Step::Done;
  boost::system::error_code ec;
  parser_->p.put_eof(ec);
  return !ec && parser_->p.is_done() ? Step::Done : Step::Failed;
}

bool RequestReader::body_done() const { return parser_->p.is_done(); }

}  // namespace kavix::capture
