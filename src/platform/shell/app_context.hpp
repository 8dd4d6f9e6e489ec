#pragma once

// The constant description the shell builds the program from: identity, the
// windows that exist at start, the page's assets and what pages may call of
// the shell's own services. Generated at build time from config/ and the
// page's build output.

#include <span>
#include <string_view>
#include <vector>

namespace kavix::platform::shell {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view authors;
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool dark = false;
};

// One file of the page's build output, served below the program's origin.
struct Asset {
  std::string_view path;  // begins "/"
  std::string_view mime;
  std::string_view bytes;
};

struct Permissions {
  // Shell services that every window may call ("window.close", ...).
  std::vector<std::string_view> allowed;
  // URL schemes that the opener's open_url accepts.
  std::vector<std::string_view> open_url_schemes;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::span<const Asset> assets;
  Permissions permissions;
};

AppContext make_app_context();

// The asset for a request path; "/" is the page document.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace kavix::platform::shell
