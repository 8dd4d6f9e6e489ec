/*
 * Implements the component rule two ways: comparable_path builds the joined text, same_path walks
 * both paths component by component without building either.
 */
#include "base/paths.hpp"

#include <algorithm>

namespace kavix {

std::string comparable_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  if (!path.empty() && path.front() == '/') out.push_back('/');
  size_t start = 0;
  // The <= also takes the part after the last slash.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // Example: "/a//./b/" gives "/a/b"; no slash is added while out is only the leading "/".
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool abs_a = a.starts_with('/');
  if (abs_a != b.starts_with('/')) return false;
  auto next = [](std::string_view& p) -> std::string_view {
    for (;;) {
      while (p.starts_with('/')) p.remove_prefix(1);
      if (p.empty()) return {};
      const size_t end = std::min(p.find('/'), p.size());
      const std::string_view c = p.substr(0, end);
      p.remove_prefix(end);
      if (c != ".") return c;
    }
  };
  for (;;) {
    const std::string_view ca = next(a);
    const std::string_view cb = next(b);
    if (ca != cb) return false;
    // Both walkers return empty once out of components, so equal empties mean both ran out
    // together.
    if (ca.empty()) return true;
  }
}

}  // namespace kavix
