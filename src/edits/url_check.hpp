#pragma once

// Source links of items: what the page may store as an item's "url".

#include <string_view>

namespace kavix::edits {

// Whether a (trimmed) text is an absolute http or https URL with a host, read
// the way web browsers read addresses, and free of control characters.
bool is_full_http_url(std::string_view text);

}  // namespace kavix::edits
