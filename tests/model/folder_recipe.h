#pragma once

// Folders of pictures made from a recipe of bytes (a seed's random bytes in
// the differential test, the fuzzer's input in its target): pictures from
// real encoders of every kind and height, some damaged at their start,
// middle or end, PNGs with ancillary chunks whose checksums are wrong,
// duplicates, names that are not selected, a header declaring a strip too
// wide to write, a file size limit that makes the write fail, and the
// engine's band and intake sizes cut small or left as they are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "strip/ribbonwright.h"

namespace strip_model {

struct FolderRecipe {
  struct File {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string how;  // what was done to the picture, for a failure's report
  };
  std::vector<File> files;
  uint64_t max_file_bytes = 0;  // 0: no limit
  StripTuning tuning;

  // One line per file and the settings, to tell which folder failed.
  std::string Describe() const;
  // Writes the files into `folder`, which must be empty.
  void WriteInto(const std::filesystem::path& folder) const;
};

// The recipe the bytes spell; any bytes spell one (missing bytes read as
// zero). Pictures come from `fixtures` (tests/fixtures).
FolderRecipe MakeFolderRecipe(const uint8_t* data, size_t size, const std::filesystem::path& fixtures);

}  // namespace strip_model
