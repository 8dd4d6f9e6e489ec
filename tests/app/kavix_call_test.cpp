/*
 * Runs the built kavix_call tool as a child process through the shell, with its profile folder set
 * by the KAVIX_DESKTOP_PROFILE environment variable. The first test feeds it one JSON command per
 * line on stdin. It then compares each line the tool writes to stdout, in order, and checks the
 * profile folders the tool made. The second test checks that a relative profile path makes the
 * tool exit with a failure before it creates anything.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fixtures/library_builder.hpp"

namespace {

using kavix::fixtures::read_file;
using kavix::fixtures::TempDir;
using kavix::fixtures::write_file;

// Wraps a path in single quotes so that a temporary path containing spaces stays one shell word.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(KavixCall, RunsEachLineThroughTheDispatcherInOrder) {
  TempDir tmp;
  const auto profile = tmp.path() / "profile";
  write_file(tmp.path() / "in.jsonl",
             "{\"cmd\": \"initial_library\", \"args\": {}, \"window\": \"main\"}\n"
             "{\"cmd\": \"protocol_base\"}\n"
             "\n"
             "{\"cmd\": \"Get_item\", \"args\": {}}\n"
             "{\"cmd\": \"uninstall_plugin\", \"args\": {}}\n"
             "{\"cmd\": \"open_preview_window\", \"args\": {\"id\": \"K1\", \"library\": \"/l\"}}\n"
             "{\"cmd\": \"capture_info\", \"args\": {}}\n"
             "not json\n");
  // Standard error is discarded, so only answer lines reach out.jsonl; the --library value is what
  // initial_library answers with.
  const std::string command = "KAVIX_DESKTOP_PROFILE=" + quoted(profile) + " " +
                              quoted(std::filesystem::path(KAVIX_TOOLS_DIR) / "kavix_call") +
                              " --library=/start.library < " + quoted(tmp.path() / "in.jsonl") + " > " +
                              quoted(tmp.path() / "out.jsonl") + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream out(read_file(tmp.path() / "out.jsonl"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  const std::vector<std::string> want = {
      R"({"ok":"/start.library"})",
      R"({"ok":"veduvazi://localhost"})",
      R"({"error":"Command Get_item not found"})",
      R"({"error":"invalid args `id` for command `uninstall_plugin`: command uninstall_plugin missing required key id"})",
      R"({"ok":null})",
      R"({"ok":{"port":0,"library":null,"extensionDir":null}})",
  };
  // The seven non-blank input lines give seven answers: the blank line gives none, and the last
  // answer is the error for "not json".
  ASSERT_EQ(lines.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_TRUE(lines.back().starts_with(R"({"error":"kavix_call: not a JSON object)")) << lines.back();
  // The runner set up the same profile as the program.
  EXPECT_TRUE(std::filesystem::is_directory(profile / "cache" / "thumbs"));
  EXPECT_TRUE(std::filesystem::is_regular_file(profile / "capture.json"));
}

TEST(KavixCall, ARelativeProfileEndsTheRunner) {
  const std::string command = "cd / && KAVIX_DESKTOP_PROFILE=relative " +
                              quoted(std::filesystem::path(KAVIX_TOOLS_DIR) / "kavix_call") +
                              " < /dev/null > /dev/null 2>&1";
  // The runner starts in /, so a relative profile would resolve to /relative; a nonzero exit and
  // no such folder show that it stopped first.
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists("/relative"));
}

}  // namespace
