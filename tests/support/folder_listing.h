#pragma once

// What a folder holds after a run, by name.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The names of the entries of `folder`, sorted.
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
