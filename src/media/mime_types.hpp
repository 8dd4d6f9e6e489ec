#pragma once

// A fixed MIME table by file extension, shared by the media and plug-in
// schemes. It is compiled in so that answers do not depend on the machine's
// /etc/mime.types.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kavix::media {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type registered for an extension (without the dot), compared without
// regard to ASCII case; none when the extension is unknown.
std::optional<std::string_view> mime_type_for_extension(std::string_view extension);

// The type for a file by the extension of its name: "application/octet-stream"
// when it has none, when it is not valid UTF-8, or when it is unknown.
std::string_view mime_type_for_path(const std::filesystem::path& path);

}  // namespace kavix::media
