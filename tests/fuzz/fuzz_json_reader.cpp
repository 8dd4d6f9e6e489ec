// Feeds arbitrary bytes to the JSON reader as a value tree, as a skipped value
// and through a limited stream; any parse must either fail cleanly or write
// back text that parses to the same tree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavix::json;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  auto v = parse_value_bytes(in);
  if (v) {
    const std::string text = to_json(*v);
    auto again = parse_value_bytes(text);
    if (!again || !(*again == *v)) std::abort();
    // Written back, each key stands once; a copy still knows which keys the input repeated.
    if (first_repeated_key(*again) != nullptr) std::abort();
    const Value copy = *v;
    const std::string* seen = first_repeated_key(*v);
    const std::string* copied = first_repeated_key(copy);
    if ((seen == nullptr) != (copied == nullptr) || (seen != nullptr && *seen != *copied)) std::abort();
  }

  Reader skip = Reader::bytes(in);
  const bool skipped = skip.skip_value() && skip.finish();
  // A value that parses whole is also well-formed to the skipper.
  if (v && !skipped) std::abort();

  const int fd = memfd_create("fuzz", 0);
  if (fd >= 0) {
    if (::write(fd, data, size) == static_cast<ssize_t>(size) && lseek(fd, 0, SEEK_SET) == 0) {
      Reader r = Reader::limited(fd, size);
      Value sv;
      const bool ok = r.read_value(sv) && r.finish();
      if (ok != v.has_value()) std::abort();
      if (ok && !(sv == *v)) std::abort();
    }
    close(fd);
  }
  return 0;
}
