// Arbitrary bytes as one HTTP request through the capture server's reader:
// the head fed in pieces, then the body with a small cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/request_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kavix::capture::RequestReader;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the piece size, so heads split anywhere are tried.
  const size_t piece = size == 0 ? 1 : static_cast<size_t>(data[0] % 31) + 1;
  RequestReader reader;
  size_t pos = 0;
  auto step = RequestReader::Step::More;
  while (pos < input.size() && step == RequestReader::Step::More) {
    const auto part = input.substr(pos, piece);
    pos += part.size();
    step = reader.feed_head(part);
  }
  if (step != RequestReader::Step::Done) return 0;
  (void)reader.head().carries_body();
  std::string body;
  step = reader.feed_body({}, body, 4096);
  while (pos < input.size() && step == RequestReader::Step::More) {
    const auto part = input.substr(pos, piece);
    pos += part.size();
    step = reader.feed_body(part, body, 4096);
  }
  if (step == RequestReader::Step::More) (void)reader.end_of_input();
  // At most the cap and one byte are ever kept.
  if (body.size() > 4097) __builtin_trap();
  return 0;
}
