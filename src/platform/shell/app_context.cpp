/*
 * Finds the page asset for a request path by a linear scan, treating "" and "/" as "/index.html";
 * it returns nullptr when nothing matches.
 */
#include "platform/shell/app_context.hpp"

namespace kavix::platform::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace kavix::platform::shell
