// The request reader alone: bytes in, head and decoded body out.

#include "capture/request_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavix::capture {
namespace {

constexpr std::string_view kChunkedHead = "POST /api/v1/items HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Fed {
  RequestReader::Step step;
  std::string body;
};

// Feeds the body in pieces of `piece` bytes, as a socket would.
Fed feed_chunked(const std::string& body_bytes, size_t piece) {
  RequestReader reader;
  EXPECT_EQ(reader.feed_head(kChunkedHead), RequestReader::Step::Done);
  Fed out{RequestReader::Step::More, {}};
  out.step = reader.feed_body({}, out.body, 8 << 20);
  for (size_t pos = 0; pos < body_bytes.size() && out.step == RequestReader::Step::More; pos += piece) {
    out.step = reader.feed_body(std::string_view(body_bytes).substr(pos, piece), out.body, 8 << 20);
  }
  return out;
}

TEST(RequestReader, ChunkedFramingIsBounded) {
  const std::string long_ext = "1;" + std::string(8 * 1024, 'a');
  const std::string long_trailer = "X-T: " + std::string(8 * 1024, 'b');
  struct Case {
    std::string name;
    std::string bytes;
    RequestReader::Step step;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"plain chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", RequestReader::Step::Done, "abcde"},
      {"short extension and trailer", "3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", RequestReader::Step::Done,
       "abc"},
      {"extension that never ends", long_ext, RequestReader::Step::Failed, ""},
      // Longer than one read of the socket, so it is never whole in one piece.
      {"long extension that does end", "1;" + std::string(80 * 1024, 'a') + "\r\nx\r\n0\r\n\r\n",
       RequestReader::Step::Failed, ""},
      {"trailer that never ends", "1\r\nx\r\n0\r\n" + long_trailer, RequestReader::Step::Failed, "x"},
      {"many short trailer lines",
       "1\r\nx\r\n0\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 2000; ++i) lines += "X-A: 1\r\n";
             return lines;
           }(),
       RequestReader::Step::Failed, "x"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64 * 1024}}) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
      // Byte-at-a-time feeding of the long cases is slow and adds nothing.
      if (piece == 1 && c.bytes.size() > 1024) continue;
      const Fed fed = feed_chunked(c.bytes, piece);
      EXPECT_EQ(fed.step, c.step);
      EXPECT_EQ(fed.body, c.body);
    }
  }
}

// Large chunks of data pass: only framing is bounded, never the data.
TEST(RequestReader, LargeChunksStillDecode) {
  const std::string data(3 * 1024 * 1024, 'z');
  char size[32];
  std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  const Fed fed = feed_chunked(size + data + "\r\n0\r\n\r\n", 64 * 1024);
  EXPECT_EQ(fed.step, RequestReader::Step::Done);
  EXPECT_TRUE(fed.body == data) << fed.body.size();
}

}  // namespace
}  // namespace kavix::capture
