#pragma once

// Where a download that a page starts is saved.

#include <filesystem>
#include <string_view>

namespace kavix::platform::shell {

// A new name in `folder` for the suggested file name: only its last
// component, "download" when it has none, cut to fit a file name, and
// "name (1).ext", "name (2).ext", ... instead of an existing entry. Never
// throws: it runs inside the engine's callback.
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested);

// Whether `uri` is an object URL that a page of the program's own origin
// made ("blob:kavix://app/<id>"): the page's exports, saved as downloads.
// Object URLs of any other origin, and every other URL, are not.
bool is_own_blob_uri(std::string_view uri);

}  // namespace kavix::platform::shell
