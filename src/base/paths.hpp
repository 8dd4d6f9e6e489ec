#pragma once

// Path comparison by components: split on "/", empty and "." components
// dropped, bytes compared ("\\" is an ordinary character), a leading "/"
// significant. No file system access.

#include <string>
#include <string_view>

namespace kavix {

// The canonical text of a path under that rule: components joined by "/", led
// by "/" when the path is absolute. Two paths are the same path exactly when
// these forms are equal bytes.
std::string comparable_path(std::string_view path);

// Whether two paths name the same place; allocates nothing.
bool same_path(std::string_view a, std::string_view b);

}  // namespace kavix
