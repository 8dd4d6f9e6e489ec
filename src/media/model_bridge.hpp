#pragma once

// The "model" media kind: preview mesh bytes of a model file, from the mesh
// cache in the models folder or built by our readers, else by a 3D program
// installed on the machine (Blender, Maya batch, 3ds Max batch) that
// converts the scene to OBJ in a work folder of its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "media/mesh/preview_mesh.hpp"

namespace kavix::media {

inline constexpr std::chrono::milliseconds kConverterTimeLimit{35'000};

// Where converters are looked for and how long one may run.
struct ConverterSetup {
  // Searched for <vendor>/<product folder>[/bin]/<executable>.
  std::vector<std::filesystem::path> install_roots = {"/opt", "/usr/autodesk"};
  std::chrono::milliseconds time_limit = kConverterTimeLimit;
};

// The mesh bytes, cached under a key of the path, size and modification time.
Result<std::string> model_preview(const std::filesystem::path& path, const std::filesystem::path& models_dir,
                                  const ConverterSetup& setup = {});

Result<mesh::PreviewMesh> convert_scene_with_dcc(const std::filesystem::path& scene,
                                                 const std::filesystem::path& models_dir, std::string_view lower_ext,
                                                 const ConverterSetup& setup = {});

// The converter's mesh, or one error that carries the reader's failure
// (rendered whole as the message) over the converter's.
Result<mesh::PreviewMesh> retry_with_scene_converter(const std::filesystem::path& scene,
                                                     const std::filesystem::path& models_dir,
                                                     std::string_view lower_ext, const Error& reader_error,
                                                     const ConverterSetup& setup = {});

// The override variable's file, else the first absolute PATH entry that holds
// the executable, else the newest product folder under the install roots.
std::optional<std::filesystem::path> find_dcc_executable(const char* override_var, std::string_view executable,
                                                         std::string_view vendor, std::string_view product_prefix,
                                                         const std::vector<std::filesystem::path>& install_roots);

// Whether a 3ds Max batch's "-help" mentions "-safescene".
bool max_batch_supports_safe_scene(const std::filesystem::path& executable, std::chrono::milliseconds limit);

}  // namespace kavix::media
