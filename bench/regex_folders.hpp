/*
 * Builds 20 smart folders, each holding one OR group of two regex rules. It replaces the state's
 * root smart folders with them and then rebuilds the folder index from that list, so every earlier
 * folder is gone.
 */
#pragma once

// The 20 smart folders with regex rules that the recount bar is measured on,
// shared by every benchmark that prints that bar.
#include <string>
#include <vector>

#include "library/library_state.hpp"
#include "records/smart_folder.hpp"

namespace kavix::bench {

inline void install_regex_folders(library::LibraryState& state) {
  const char* patterns[] = {"^IMG_\\d+", "sunset|sunrise", "森林", "\\.png$", "^[a-f0-9]{6}", "2021|2022",
                            "logo", "海报$", "^微信图片", "(?:ui|ux) design", "photo\\d", "^pexels",
                            "角色", "texture", "[0-9]{4}-[0-9]{2}", "^screenshot", "概念", "example\\.org",
                            "draft", "final$"};
  const char* properties[] = {"name", "url", "annotation"};
  std::vector<records::SmartFolder> folders;
  for (int i = 0; i < 20; ++i) {
    records::SmartFolder f;
    f.id = "REGEX" + std::to_string(i);
    f.name = f.id;
    records::Condition group;
    group.match = "OR";
    for (int k = 0; k < 2; ++k) {
      records::Rule rule;
      // Rule k of folder i takes property (i + k) % 3 and pattern (i + 7k) % 20. For example,
      // folder 5 gets annotation with patterns[5] and name with patterns[12], which spreads the 20
      // patterns across all three properties.
      rule.property = properties[(i + k) % 3];
      rule.method = "regex";
      rule.value = json::Value(std::string(patterns[(i + k * 7) % 20]));
      group.rules.push_back(std::move(rule));
    }
    f.conditions.push_back(std::move(group));
    folders.push_back(std::move(f));
  }
  state.rootMetadata.smartFolders = std::move(folders);
  // Runs after the assignment so the index is built from the new folders.
  library::rebuild_smart_folder_index(state);
}

}  // namespace kavix::bench
