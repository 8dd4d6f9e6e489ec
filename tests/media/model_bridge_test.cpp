/*
 * Tests model previews made through an external scene converter. ConverterTest installs
 * kFakeConverter as blender and narrows PATH. The script logs its folder, the KAVIX_SCENE_*
 * variables, its arguments and the work folder listing to FAKE_LOG, then acts on FAKE_MODE. Tests
 * read the log back with log_lines and use no_work_folders to check that every preview- folder is
 * gone. Further tests cover executable lookup, the 3dsmaxbatch -help probe and the mesh cache key.
 */
#include "media/model_bridge.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "fixtures/library_builder.hpp"
#include "fixtures/processes.hpp"
#include "library/path_hash.hpp"

namespace kavix::media {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// Sets a variable for the scope of a test and puts the old value back.
class ScopedEnv {
 public:
  // Reads the old value before changing anything; a nullopt value unsets the variable rather than
  // setting it empty.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Works in a folder for the scope of a test.
class ScopedCwd {
 public:
  // old_ is initialised before the body runs, so it holds the folder to go back to.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A stand-in converter: hangs with a child that ignores SIGTERM, or logs what
// it was given and then acts on FAKE_MODE.
constexpr std::string_view kFakeConverter = R"sh(#!/bin/sh
if [ "$FAKE_MODE" = hang ]; then
  # First thing, so the time limit finds it started even on a busy machine.
  sh -c 'trap "" TERM; echo $$ > "$FAKE_PID"; while :; do sleep 1; done' &
  trap "" TERM
  wait
fi
log="$FAKE_LOG"
{
  echo "cwd=$(pwd)"
  echo "in=$KAVIX_SCENE_INPUT"
  echo "out=$KAVIX_SCENE_OUTPUT"
  for a in "$@"; do echo "arg=$a"; done
  ls "$(dirname "$KAVIX_SCENE_OUTPUT")" | sed 's/^/file=/'
} > "$log"
case "$FAKE_MODE" in
  -help) ;;
  fail) exit 1 ;;
  noobj) exit 0 ;;
esac
if [ "$1" = "-help" ]; then echo "Usage: 3dsmaxbatch <script> [-SafeScene ON|OFF]"; exit 3; fi
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' > "$KAVIX_SCENE_OUTPUT"
)sh";

// Mode 0755 lets the script run through its shebang line, and returning the path lets it
// initialise fixture members.
fs::path write_fake(const fs::path& path) {
  write_file(path, kFakeConverter);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Collects, in file order, the text after key= on each matching line, so key arg turns
// arg=--background into --background. Including the = keeps in from matching longer keys.
std::vector<std::string> log_lines(const fs::path& log, std::string_view key) {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(std::string(key) + "=")) out.push_back(line.substr(key.size() + 1));
  return out;
}

// The error_code form makes a models folder that was never created count as having no work
// folders.
bool no_work_folders(const fs::path& models) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(models, ec))
    if (e.path().filename().string().starts_with("preview-")) return false;
  return true;
}

// Members initialise in declaration order, so log and fake exist before the ScopedEnv members use
// them. The variables are restored in reverse order after each test.
class ConverterTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path models = tmp.path() / "cache" / "models";
  fs::path log = tmp.path() / "converter.log";
  fs::path fake = write_fake(tmp.path() / "bin" / "blender");
  ScopedEnv log_env{"FAKE_LOG", log.string()};
  ScopedEnv blender{"KAVIX_BLENDER_EXE", fake.string()};
  ScopedEnv maya{"KAVIX_MAYA_BATCH", std::nullopt};
  // The stand-in needs the shell tools; no converter lives there.
  ScopedEnv path{"PATH", std::string("/usr/bin:/bin")};
  ConverterSetup setup{.install_roots = {}, .time_limit = std::chrono::seconds(30)};

  fs::path scene(std::string_view name, std::string_view bytes = "scene") {
    const fs::path p = tmp.path() / "scenes" / name;
    write_file(p, bytes);
    return p;
  }
};

TEST_F(ConverterTest, BlenderGetsItsArgumentsEnvironmentAndFolderAndTheMeshIsCached) {
  ScopedEnv mode("FAKE_MODE", "ok");
  const fs::path glb = scene("tiny.glb");
  const auto bytes = model_preview(glb, models, setup);
  ASSERT_TRUE(bytes) << bytes.error().display();
  // The script writes 3 vertices (9 coordinates) and 1 triangle (3 indices), which gives an 8-byte
  // lead plus 4 bytes each: 8 + 48 = 56.
  EXPECT_EQ(bytes->size(), 8u + 4 * (9 + 3));

  // The converter runs in a preview- folder directly inside the absolute models path, and that
  // folder also holds its script and output.
  const std::string work = log_lines(log, "cwd").at(0);
  EXPECT_TRUE(fs::path(work).filename().string().starts_with("preview-")) << work;
  EXPECT_EQ(fs::path(work).parent_path(), fs::absolute(models));
  EXPECT_EQ(log_lines(log, "in"), std::vector<std::string>{fs::absolute(glb).string()});
  EXPECT_EQ(log_lines(log, "out"), std::vector<std::string>{work + "/preview.obj"});
  EXPECT_EQ(log_lines(log, "arg"),
            (std::vector<std::string>{"--background", "--factory-startup", "--disable-autoexec", "--python-exit-code",
                                      "1", "--python", work + "/preview.py"}));
  // The listing runs before the OBJ is written, so preview.py is the only file present.
  EXPECT_EQ(log_lines(log, "file"), std::vector<std::string>{"preview.py"});
  EXPECT_TRUE(no_work_folders(models));

  // Answered from the mesh cache: the converter does not run again.
  fs::remove(log);
  // A second run would recreate the log, so its absence shows the cached mesh was used.
  const auto again = model_preview(glb, models, setup);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bytes);
  EXPECT_FALSE(fs::exists(log));
}

// Each failure must leave no work folder behind. In hang mode both the script and its child ignore
// SIGTERM, so the child's end shows the time limit reached the whole process group.
TEST_F(ConverterTest, FailuresRemoveTheWorkFolder) {
  struct Case {
    const char* mode;
    std::string message_prefix;
    // Short only where the converter hangs: the others must finish, and the
    // hanging one start its own child, on a busy machine.
    std::chrono::seconds time_limit;
  };
  const Case cases[] = {
      {"fail", "场景转换器退出：exit code: 1", std::chrono::seconds(30)},
      {"noobj", "没有生成可预览的多边形: 无法读取三维素材: ", std::chrono::seconds(30)},
      {"hang", "场景转换超时", std::chrono::seconds(3)},
  };
  const fs::path pid_file = tmp.path() / "grandchild.pid";
  ScopedEnv pid_env("FAKE_PID", pid_file.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnv mode("FAKE_MODE", c.mode);
    // Only hang gets 3 seconds; the others keep 30 so a slow machine cannot turn them into
    // timeouts.
    setup.time_limit = c.time_limit;
    const auto r = convert_scene_with_dcc(scene("s.ply"), models, "ply", setup);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.message_prefix)) << r.error().display();
    EXPECT_TRUE(no_work_folders(models));
  }
  // The child that ignores SIGTERM went with its group.
  const std::string pid = read_file(pid_file);
  // An empty file means hang mode never started its child, and stoi would throw on it.
  ASSERT_FALSE(pid.empty());
  const pid_t grandchild = std::stoi(pid);
  bool gone = false;
  // Polls up to 100 times at 50 ms, about 5 seconds, since the child may take a moment to end; a
  // zombie no longer runs, so it counts as gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    const auto stat = fixtures::proc_stat(grandchild);
    gone = !stat || stat->state == 'Z';
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "grandchild still running";
  if (!gone) ::kill(grandchild, SIGKILL);
}

// With KAVIX_MAYA_BATCH set, the mb extension goes to Maya. The models folder name holds a double
// quote, so each quote in the script path gets a backslash inside the source command, and the loop
// below rebuilds that escaping.
TEST_F(ConverterTest, MayaSourcesTheScriptWithTheQuotedPath) {
  ScopedEnv mode("FAKE_MODE", "ok");
  ScopedEnv maya_exe("KAVIX_MAYA_BATCH", write_fake(tmp.path() / "bin" / "mayabatch").string());
  const fs::path odd = tmp.path() / "mo\"dels";
  const auto r = convert_scene_with_dcc(scene("rig.mb"), odd, "mb", setup);
  ASSERT_TRUE(r) << r.error().display();
  const std::string work = log_lines(log, "cwd").at(0);
  std::string escaped;
  for (char ch : work + "/preview.mel") {
    if (ch == '"') escaped += '\\';
    escaped += ch;
  }
  EXPECT_EQ(log_lines(log, "arg"), (std::vector<std::string>{"-command", "source \"" + escaped + "\";"}));
  EXPECT_EQ(log_lines(log, "file"), std::vector<std::string>{"preview.mel"});
}

// A damaged ASCII FBX makes the built-in reader fail, so the converter supplies the preview.
TEST_F(ConverterTest, ReaderFailuresFallBackToTheConverter) {
  ScopedEnv mode("FAKE_MODE", "ok");
  // A damaged ASCII FBX is shown through the converter.
  const auto fbx = model_preview(scene("broken.fbx", "Geometry: 1, \"Mesh\" {\n"), models, setup);
  ASSERT_TRUE(fbx) << fbx.error().display();

  // Without any Blender both failures are reported.
  ScopedEnv none("KAVIX_BLENDER_EXE", (tmp.path() / "missing").string());
  // With the folder set to tmp, the relative entry bin would reach the fixture's script. Finding
  // no Blender therefore shows that relative PATH entries are skipped.
  ScopedEnv relative("PATH", "bin:" + (tmp.path() / "nothing").string());
  ScopedCwd cwd(tmp.path());
  const auto binary = model_preview(scene("bin.fbx", "Kaydara FBX Binary  \x00\x1a"), models, setup);
  ASSERT_FALSE(binary);
  // The binary FBX's message joins the reader's error and the converter's error with a colon; the
  // GLB has only the converter's.
  EXPECT_EQ(binary.error().display(), "目前仅支持 ASCII FBX 的静态几何预览: 此格式需要本机 Blender 生成静态预览");
  const auto glb = model_preview(scene("none.glb"), models, setup);
  ASSERT_FALSE(glb);
  EXPECT_EQ(glb.error().display(), "此格式需要本机 Blender 生成静态预览");
  // No mesh cache file may be left after a failed conversion; 5 is the length of the default scene
  // bytes.
  EXPECT_FALSE(fs::exists(models / library::mesh_cache_file_name((tmp.path() / "scenes/none.glb").native(), 5, 0)));
}

// Lookup order is the variable, then absolute PATH entries, then product folders under the roots.
// Blender 4.2 in d beats 3.6 in c even though c comes first, and its binary under bin/ is found.
// Other 9.9 lacks the Blender prefix, and the relative entry rel is skipped even though
// rel/blender exists.
TEST(FindDccExecutableTest, OverrideThenPathThenNewestProductFolder) {
  TempDir tmp;
  const fs::path c = tmp.path() / "c", d = tmp.path() / "d";
  const fs::path old_one = c / "Blender Foundation" / "Blender 3.6" / "blender";
  const fs::path new_one = d / "Blender Foundation" / "Blender 4.2" / "bin" / "blender";
  write_file(old_one, "");
  write_file(new_one, "");
  write_file(d / "Blender Foundation" / "Other 9.9" / "blender", "");
  write_file(tmp.path() / "rel" / "blender", "");
  write_file(tmp.path() / "abs" / "blender", "");
  auto find = [&](std::optional<std::string> override_value, std::string path, std::vector<fs::path> roots) {
    ScopedEnv o("KAVIX_BLENDER_EXE", override_value);
    ScopedEnv p("PATH", path);
    return find_dcc_executable("KAVIX_BLENDER_EXE", "blender", "Blender Foundation", "Blender ", roots);
  };
  ScopedCwd cwd(tmp.path());
  EXPECT_EQ(find(std::nullopt, "rel", {c, d}), new_one);
  EXPECT_EQ(find(std::nullopt, "rel", {c}), old_one);
  EXPECT_EQ(find(std::nullopt, "rel:" + (tmp.path() / "abs").string(), {c, d}), tmp.path() / "abs" / "blender");
  EXPECT_EQ(find(old_one.string(), (tmp.path() / "abs").string(), {d}), old_one);
  // A missing override file, an empty PATH and a root that is the vendor folder itself together
  // find nothing.
  EXPECT_EQ(find((tmp.path() / "missing").string(), "", {d / "Blender Foundation"}), std::nullopt);
}

// In ok mode the script answers -help with a usage line naming -SafeScene and exits 3, which the
// probe still accepts; a missing path is refused. The batch call passes the script first, then
// -safescene ON and -v 1.
TEST_F(ConverterTest, MaxBatchIsKeptOnlyWhenItOffersSafeScenes) {
  ScopedEnv mode("FAKE_MODE", "ok");
  const fs::path max = write_fake(tmp.path() / "bin" / "3dsmaxbatch");
  EXPECT_TRUE(max_batch_supports_safe_scene(max, std::chrono::seconds(30)));
  EXPECT_FALSE(max_batch_supports_safe_scene(fake.parent_path() / "absent", std::chrono::seconds(30)));
  ScopedEnv max_exe("KAVIX_MAX_BATCH", max.string());
  const auto r = convert_scene_with_dcc(scene("room.max"), models, "max", setup);
  ASSERT_TRUE(r) << r.error().display();
  const std::string work = log_lines(log, "cwd").at(0);
  EXPECT_EQ(log_lines(log, "arg"), (std::vector<std::string>{work + "/preview.ms", "-safescene", "ON", "-v", "1"}));
}

// Mode 0644 makes the start fail. The result is one fixed message with exactly one cause, and the
// work folder is still removed.
TEST_F(ConverterTest, AConverterThatCannotStartSaysSo) {
  const fs::path not_executable = tmp.path() / "bin" / "blender-unrunnable";
  write_file(not_executable, "#!/bin/sh\nexit 0\n");
  ::chmod(not_executable.c_str(), 0644);
  ScopedEnv exe("KAVIX_BLENDER_EXE", not_executable.string());
  const auto r = convert_scene_with_dcc(scene("s.glb"), models, "glb", setup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法启动本机场景转换器");
  EXPECT_EQ(r.error().causes().size(), 1u) << r.error().display();
  EXPECT_TRUE(no_work_folders(models));
}

// The "-help" probe reads standard output and error together, in any letter
// case, and does not look at the exit status.
TEST(MaxBatchProbeTest, SafeSceneMustBeMentioned) {
  // Each case rewrites the same file. The split case passes only because -safe on standard output
  // and scene on standard error are read as one text.
  TempDir tmp;
  struct Case {
    const char* name;
    const char* script;
    bool kept;
  };
  const Case cases[] = {
      {"on standard output", "echo 'Options: -SafeScene ON|OFF'; exit 0", true},
      {"on standard error, failing", "echo 'usage' ; echo '  -safescene on' >&2; exit 1", true},
      {"not mentioned", "echo 'Usage: 3dsmaxbatch <script> [-v level]'; exit 0", false},
      {"split over both streams", "printf -- '-safe'; printf 'scene' >&2", true},
      {"killed by a signal", "echo '-safescene'; kill -9 $$", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = tmp.path() / "3dsmaxbatch";
    write_file(exe, std::string("#!/bin/sh\n") + c.script + "\n");
    ::chmod(exe.c_str(), 0755);
    EXPECT_EQ(max_batch_supports_safe_scene(exe, std::chrono::seconds(30)), c.kept);
  }
  // A probe that cannot start keeps nothing.
  const fs::path unrunnable = tmp.path() / "plain";
  // The file holds the word but is not executable, so a probe that searched its contents would
  // wrongly keep it.
  write_file(unrunnable, "-safescene");
  EXPECT_FALSE(max_batch_supports_safe_scene(unrunnable, std::chrono::seconds(30)));
}

// The cache name comes from path, size and the modification time converted by windows_file_time. A
// cached file is answered as it stands, even when damaged or 12,000,009 bytes long, but one past
// 64 MiB is rebuilt. A degenerate face (1 1 1) is refused and writes no cache file.
TEST(ModelPreviewTest, CacheKeyFollowsPathSizeAndModificationTime) {
  TempDir tmp;
  const fs::path models = tmp.path() / "models";
  const fs::path obj = tmp.path() / "Tri.OBJ";
  write_file(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const auto first = model_preview(obj, models);
  ASSERT_TRUE(first) << first.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(obj.c_str(), &st), 0);
  const fs::path cached =
      models / library::mesh_cache_file_name(obj.native(), static_cast<std::uint64_t>(st.st_size),
                                             library::windows_file_time(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  ASSERT_EQ(read_file(cached), *first);
  // A cached file is answered as it is, longer than any mesh the readers
  // make included.
  write_file(cached, "damaged");
  EXPECT_EQ(*model_preview(obj, models), "damaged");
  const std::string long_entry(12'000'009, 'x');
  write_file(cached, long_entry);
  EXPECT_EQ(*model_preview(obj, models), long_entry);
  // Past the size of any model file it is not ours: built again.
  ASSERT_EQ(::truncate(cached.c_str(), (64 << 20) + 1), 0);
  EXPECT_EQ(*model_preview(obj, models), *first);
  // A new modification time is a new key.
  const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, obj.c_str(), times, 0), 0);
  EXPECT_EQ(*model_preview(obj, models), *first);

  const fs::path bad = tmp.path() / "bad.obj";
  write_file(bad, "v 0 0 0\nf 1 1 1\n");
  const auto refused = model_preview(bad, models);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "模型中没有可预览的多边形面");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(models)) ++files;
  EXPECT_EQ(files, 2u);  // the two versions of Tri.OBJ; nothing for the refused file
  EXPECT_TRUE(model_preview(tmp.path() / "missing.obj", models).error().display().size() > 0);
}

// The real converter, when this machine has one: a one-triangle ASCII PLY.
TEST(RealBlenderTest, ConvertsATinyPly) {
  // Default install roots are searched; without a real Blender the test is skipped.
  const auto blender = find_dcc_executable("KAVIX_BLENDER_EXE", "blender", "Blender Foundation", "Blender ",
                                           ConverterSetup{}.install_roots);
  if (!blender) GTEST_SKIP() << "no Blender on this machine";
  TempDir tmp;
  const fs::path ply = tmp.path() / "tri.ply";
  write_file(ply,
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  const auto r = convert_scene_with_dcc(ply, tmp.path() / "models", "ply");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->indices.size(), 3u);
}

}  // namespace
}  // namespace kavix::media
