// Arbitrary bytes as an item file and as a root file. A record that reads must
// write text that reads back as the same record. When the bytes also parse as
// a value tree, the tree reader must accept the record too: it never sees a
// repeated key. (The tree parse itself may refuse what the record reader
// accepts: values under skipped keys are only syntax-checked there.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavix;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto item = records::parse_item_meta_file(in)) {
    std::string text;
    records::ser_item_meta_json(*item, text);
    auto again = records::parse_item_meta_file(text);
    if (!again) std::abort();
    std::string text2;
    records::ser_item_meta_json(*again, text2);
    if (text != text2) std::abort();
    auto tree = json::parse_value_bytes(in);
    if (tree && !records::item_meta_from_value(std::move(*tree))) std::abort();
  }

  if (auto root = records::root_metadata_from_bytes(in)) {
    std::string text;
    records::ser_root_metadata_json(*root, text);
    auto again = records::root_metadata_from_bytes(text);
    if (!again) std::abort();
    std::string text2;
    records::ser_root_metadata_json(*again, text2);
    if (text != text2) std::abort();
  }
  return 0;
}
