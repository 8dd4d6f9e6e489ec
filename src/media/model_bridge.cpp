/*
 * Produces the serialized preview mesh of a model file, with a cache in models_dir named from the
 * file's path, size and modification time. model_preview answers a cache hit directly. On a miss
 * it reads the file with the built-in readers, or runs an installed scene program in batch mode
 * that exports an OBJ, which the readers then load; the result is then stored in the cache. For a
 * conversion, a script is written into a fresh work folder, the input and output paths reach the
 * child through environment variables, and the child must finish within the configured time limit.
 * An executable is found by trying an override variable first, then absolute PATH entries, then
 * install folders under each root, ordered by highest product name first.
 */
#include "media/model_bridge.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "library/path_hash.hpp"
#include "media/cache_files.hpp"
#include "media/mesh/readers.hpp"
#include "media/raster/format.hpp"
#include "platform/process.hpp"

namespace kavix::media {

namespace {

namespace fs = std::filesystem;

// A cache file is answered whole whatever its length, as long as it is no
// larger than a model file may be: the readers make at most 12,000,008 bytes,
// so anything beyond this bound is not one of ours.
constexpr std::uint64_t kMaxCachedMeshBytes = mesh::kMaxModelFileBytes;

// Each script reads its paths from KAVIX_SCENE_INPUT and KAVIX_SCENE_OUTPUT, which
// convert_scene_with_dcc sets, so no path is ever spliced into script text.
constexpr std::string_view kBlenderScript = R"(import os
from pathlib import Path
import bpy

source = os.environ['KAVIX_SCENE_INPUT']
target = os.environ['KAVIX_SCENE_OUTPUT']
suffix = Path(source).suffix.lower()

if suffix == '.blend':
    bpy.ops.wm.open_mainfile(filepath=source, use_scripts=False)
else:
    bpy.ops.wm.read_factory_settings(use_empty=True)
    if suffix == '.fbx':
        bpy.ops.import_scene.fbx(filepath=source, use_image_search=False)
    elif suffix in ('.glb', '.gltf'):
        bpy.ops.import_scene.gltf(filepath=source)
    elif suffix == '.ply':
        if bpy.app.version >= (4, 0):
            bpy.ops.wm.ply_import(filepath=source)
        else:
            bpy.ops.import_mesh.ply(filepath=source)

if bpy.app.version >= (4, 0):
    bpy.ops.wm.obj_export(filepath=target, export_materials=False, export_triangulated_mesh=True)
else:
    bpy.ops.export_scene.obj(filepath=target, use_materials=False, use_triangles=True)
)";

constexpr std::string_view kMayaScript = R"(string $kavixInput = `getenv "KAVIX_SCENE_INPUT"`;
string $kavixOutput = `getenv "KAVIX_SCENE_OUTPUT"`;
file -force -open -executeScriptNodes false -loadReferenceDepth "none" $kavixInput;
loadPlugin -quiet "objExport";
file -force -type "OBJexport" -options "groups=0;ptgroups=0;materials=0;smoothing=0;normals=0" -exportAll $kavixOutput;
)";

constexpr std::string_view kMaxScript = R"((
    local inputPath = systemTools.getEnvVariable "KAVIX_SCENE_INPUT"
    local outputPath = systemTools.getEnvVariable "KAVIX_SCENE_OUTPUT"
    if not (loadMaxFile inputPath quiet:true allowPrompts:false) do throw "Scene load failed"
    exportFile outputPath #noPrompt selectedOnly:false using:Wavefront_ObjectExporterPlugin
)
)";

// Each enumerator's value indexes the row of the converter table, so the enumerators and the table
// rows must stay in the same order.
enum class Dcc { Blender, Maya, Max };

// override_var names the environment variable that may point straight at the executable. vendor
// and prefix name the folder searched under each install root and the product-folder prefix inside
// it. missing is the message used when nothing is found, and script is written to a file called
// script_name.
struct SceneConverter {
  const char* override_var;
  std::string_view executable;
  std::string_view vendor;
  std::string_view prefix;
  std::string_view missing;
  std::string_view script_name;
  std::string_view script;
};

const SceneConverter& converter(Dcc dcc) {
  static const SceneConverter table[] = {
      {"KAVIX_BLENDER_EXE", "blender", "Blender Foundation", "Blender ", "此格式需要本机 Blender 生成静态预览",
       "preview.py", kBlenderScript},
      {"KAVIX_MAYA_BATCH", "mayabatch", "Autodesk", "Maya ", "缺少 Maya Batch，请在 Maya 中打开此场景", "preview.mel",
       kMayaScript},
      {"KAVIX_MAX_BATCH", "3dsmaxbatch", "Autodesk", "3ds Max ",
       "内置预览需要支持 Safe Scene Script Execution 的 3ds Max Batch", "preview.ms", kMaxScript},
  };
  return table[static_cast<int>(dcc)];
}

// Any error, such as a denied permission, counts as not a file rather than as a failure.
bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The product name that orders a candidate: the nearest component, going up
// from the executable, that begins with the prefix.
std::optional<std::string> product_name(const fs::path& candidate, std::string_view prefix) {
  // Walks the parents up to, but not including, the root. Example: for /opt/V/Prod 7/bin/tool with
  // prefix "Prod " the result is "Prod 7".
  for (fs::path p = candidate.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::string name = p.filename().string();
    if (name.starts_with(prefix)) return name;
  }
  return std::nullopt;
}

// Each existing product/executable and product/bin/executable is returned, so one product folder
// can contribute two candidates.
std::vector<fs::path> scan_dcc_install_dirs(const std::vector<fs::path>& roots, std::string_view executable,
                                            std::string_view vendor, std::string_view prefix) {
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root / vendor, ec);
    // A root whose vendor folder is missing or unreadable is skipped.
    if (ec) continue;
    std::vector<fs::path> products;
    // An entry that cannot be read is passed over; only the end of the listing ends it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        ec.clear();
        continue;
      }
      if (it->path().filename().string().starts_with(prefix)) products.push_back(it->path());
    }
    // Listing order is the file system's: sort so "found first" means the same on every run.
    std::sort(products.begin(), products.end());
    for (const fs::path& product : products) {
      for (const fs::path& candidate : {product / executable, product / "bin" / executable})
        if (is_existing_file(candidate)) found.push_back(candidate);
    }
  }
  return found;
}

std::optional<fs::path> locate(Dcc dcc, const ConverterSetup& setup) {
  const SceneConverter& c = converter(dcc);
  return find_dcc_executable(c.override_var, c.executable, c.vendor, c.prefix, setup.install_roots);
}

// The probe runs at most once per process. The first caller's setup decides the answer, and a
// failed probe is remembered, so a later install is not seen.
std::optional<fs::path> locate_max_batch(const ConverterSetup& setup) {
  static std::once_flag once;
  static std::optional<fs::path> found;
  std::call_once(once, [&] {
    auto exe = locate(Dcc::Max, setup);
    if (exe && max_batch_supports_safe_scene(*exe, setup.time_limit)) found = std::move(exe);
  });
  return found;
}

// A normal exit reports its exit code; any other end reports the terminating signal.
Error converter_exit_error(int status) {
  if (WIFEXITED(status)) return Error("场景转换器退出：exit code: " + std::to_string(WEXITSTATUS(status)));
  return Error("场景转换器退出：signal: " + std::to_string(WTERMSIG(status)));
}

// "source \"<path>\";" with "/" for "\" and every quote escaped.
std::string maya_source_command(const fs::path& script) {
  std::string out = "source \"";
  for (char ch : script.string()) {
    // Backslashes become forward slashes and quotes are escaped, so the path stays one string
    // literal: C:\w\a"b.mel becomes source "C:/w/a\"b.mel";
    if (ch == '\\') {
      out += '/';
    } else {
      if (ch == '"') out += '\\';
      out += ch;
    }
  }
  return out + "\";";
}

// Removes the work folder on every way out.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail if anything, a link included, already exists at the path, so the
  // script only ever goes into a new file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(errno_error(errno));
  KAVIX_TRY(write_all(fd.get(), bytes));
  // The result of the close is returned, so an error at close is reported rather than lost.
  return fd.close();
}

// Rewinds first because the offset may sit at the end of what the child wrote. At most 1 MiB is
// read.
Result<std::string> memfd_text(int fd) {
  std::string out;
  (void)::lseek(fd, 0, SEEK_SET);
  const std::size_t n = KAVIX_TRY(read_opened_file(fd, out, 1 << 20));
  out.resize(n);
  return out;
}

}  // namespace

std::optional<fs::path> find_dcc_executable(const char* override_var, std::string_view executable,
                                            std::string_view vendor, std::string_view product_prefix,
                                            const std::vector<fs::path>& install_roots) {
  // An override set to an existing regular file wins outright. If it is empty or not a file, it is
  // ignored and the search goes on.
  if (const char* value = std::getenv(override_var); value && *value && is_existing_file(value)) return fs::path(value);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    // PATH is split at colons. Relative and empty entries are skipped, so the current folder is
    // never searched.
    while (true) {
      const auto colon = rest.find(':');
      const fs::path dir(std::string(rest.substr(0, colon)));
      if (dir.is_absolute() && is_existing_file(dir / executable)) return dir / executable;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<fs::path> candidates = scan_dcc_install_dirs(install_roots, executable, vendor, product_prefix);
  // Candidates with a product name sort before those without, and named ones sort by descending
  // string order, so "Prod 8" comes before "Prod 7". stable_sort keeps the scan order between
  // equal names.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const fs::path& a, const fs::path& b) {
    const auto na = product_name(a, product_prefix), nb = product_name(b, product_prefix);
    if (!na || !nb) return na.has_value() && !nb.has_value();
    return *na > *nb;
  });
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

// Runs the executable with -help and captures both of its streams in memory files. It reports
// whether the lowered combined text contains -safescene. A launch failure, a timeout or a read
// failure all count as no support.
bool max_batch_supports_safe_scene(const fs::path& executable, std::chrono::milliseconds limit) {
  UniqueFd out(::memfd_create("kavix-max-help", MFD_CLOEXEC));
  UniqueFd err(::memfd_create("kavix-max-help", MFD_CLOEXEC));
  if (!out || !err) return false;
  const platform::ChildSpec spec{.program = executable,
                                 .args = {"-help"},
                                 .env = {},
                                 .cwd = std::nullopt,
                                 .stdin_fd = -1,
                                 .stdout_fd = out.get(),
                                 .stderr_fd = err.get()};
  const auto end = platform::run_child(spec, limit);
  if (!end || end->timed_out) return false;
  auto o = memfd_text(out.get());
  auto e = memfd_text(err.get());
  if (!o || !e) return false;
  return ascii_lowered(to_display_utf8(*o + *e)).find("-safescene") != std::string::npos;
}

Result<mesh::PreviewMesh> convert_scene_with_dcc(const fs::path& scene, const fs::path& models_dir,
                                                 std::string_view ext, const ConverterSetup& setup) {
  // ma and mb pick the second table row, max the third, and every other extension the first.
  const Dcc dcc = (ext == "ma" || ext == "mb") ? Dcc::Maya : ext == "max" ? Dcc::Max : Dcc::Blender;
  const SceneConverter& c = converter(dcc);
  // Only the third row goes through the cached probe, because its batch tool must also accept the
  // safe-scene switch.
  const std::optional<fs::path> exe = dcc == Dcc::Max ? locate_max_batch(setup) : locate(dcc, setup);
  if (!exe) return fail(std::string(c.missing));

  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  const Uuid id = KAVIX_TRY(random_uuid_v4());
  // A random name keeps concurrent conversions apart, and the WorkFolder destructor deletes the
  // folder on every return below.
  WorkFolder work{models_dir / ("preview-" + id.hyphenated())};
  // create_directory returns false with no error when the folder already exists. That case is
  // reported as file_exists and the existing folder is left alone.
  if (!fs::create_directory(work.path, ec)) {
    const Error e = system_error(ec ? ec : std::make_error_code(std::errc::file_exists));
    work.path.clear();  // not ours to remove
    return std::unexpected(e);
  }
  // Paths are made absolute because the child runs with the work folder as its current directory.
  const fs::path script = fs::absolute(work.path / c.script_name, ec);
  if (ec) return std::unexpected(system_error(ec));
  KAVIX_TRY(write_new_file(script, c.script));
  const fs::path input = fs::absolute(scene, ec);
  if (ec) return std::unexpected(system_error(ec));
  const fs::path output = script.parent_path() / "preview.obj";

  platform::ChildSpec spec{.program = *exe,
                           .args = {},
                           .env = {{"KAVIX_SCENE_INPUT", input.string()}, {"KAVIX_SCENE_OUTPUT", output.string()}},
                           .cwd = script.parent_path(),
                           .stdin_fd = -1,
                           .stdout_fd = -1,
                           .stderr_fd = -1};
  // The first row's flags run without UI or user settings and make a script error end with exit
  // code 1. The third row turns safe-scene mode on. In both cases the exit check below turns the
  // outcome into a failure.
  switch (dcc) {
    case Dcc::Blender:
      spec.args = {"--background", "--factory-startup", "--disable-autoexec", "--python-exit-code", "1", "--python",
                   script.string()};
      break;
    case Dcc::Maya: spec.args = {"-command", maya_source_command(script)}; break;
    case Dcc::Max: spec.args = {script.string(), "-safescene", "ON", "-v", "1"}; break;
  }
  const platform::ChildEnd end = KAVIX_TRY_WITH(platform::run_child(spec, setup.time_limit),
                                                [](Error e) { return std::move(e).context("无法启动本机场景转换器"); });
  // The timeout is checked first because a killed child's status carries no useful exit code.
  if (end.timed_out) return fail("场景转换超时");
  // A nonzero exit or a death by signal fails the conversion, even if an OBJ was written.
  if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0)
    return std::unexpected(converter_exit_error(end.status));
  // The OBJ is read while the work folder still exists; the folder is removed only when work goes
  // out of scope after this return value is built.
  return KAVIX_TRY_WITH(mesh::parse_preview_mesh(output),
                        [](Error e) { return std::move(e).context("没有生成可预览的多边形"); });
}

// On failure, the converter's error is returned with the built-in reader's message added as
// context, so both causes are reported.
Result<mesh::PreviewMesh> retry_with_scene_converter(const fs::path& scene, const fs::path& models_dir,
                                                     std::string_view ext, const Error& reader_error,
                                                     const ConverterSetup& setup) {
  auto converted = convert_scene_with_dcc(scene, models_dir, ext, setup);
  if (converted) return converted;
  return std::unexpected(std::move(converted).error().context(reader_error.display()));
}

Result<std::string> model_preview(const fs::path& path, const fs::path& models_dir, const ConverterSetup& setup) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
  // Size and modification time are part of the cache name, so editing the file yields a new name.
  // Old entries are not removed here.
  const std::uint64_t modified =
      library::windows_file_time(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  const std::string name =
      library::mesh_cache_file_name(path.native(), static_cast<std::uint64_t>(st.st_size), modified);
  const fs::path cache_file = models_dir / name;
  // A hit is answered as it is: the page checks what it draws.
  if (auto cached = read_regular_file(cache_file, kMaxCachedMeshBytes)) return std::move(*cached);

  const std::string ext = lower_extension(path);
  Result<mesh::PreviewMesh> built;
  // ma and fbx try the built-in text readers first and fall back to a scene program only when they
  // fail. The listed binary and scene formats go straight to a converter. Everything else uses
  // only the readers.
  if (ext == "ma" || ext == "fbx") {
    built = mesh::parse_preview_mesh(path);
    if (!built) built = retry_with_scene_converter(path, models_dir, ext, built.error(), setup);
  } else if (ext == "mb" || ext == "max" || ext == "glb" || ext == "gltf" || ext == "ply" || ext == "blend") {
    built = convert_scene_with_dcc(path, models_dir, ext, setup);
  } else {
    built = mesh::parse_preview_mesh(path);
  }
  if (!built) return std::unexpected(std::move(built).error());
  std::string bytes = mesh::serialize_mesh(*built);

  std::error_code ec;
  // Storing is best effort: failing to create the folder, draw an id or write the file is ignored,
  // and the bytes are still returned.
  fs::create_directories(models_dir, ec);
  if (!ec) {
    if (auto id = random_uuid_v4()) {
      // The temporary name is the cache name with the length of ".mesh" cut from its end, plus a
      // random id, so parallel builds of the same model write to different files.
      const std::string stem = name.substr(0, name.size() - std::string_view(".mesh").size());
      (void)store_cache_file(models_dir / (stem + "." + id->hyphenated() + ".tmp"), cache_file, {bytes});
    }
  }
  return bytes;
}

}  // namespace kavix::media
