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

namespace differential {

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

// The pictures recipes are made of, read from `fixtures` (tests/fixtures)
// once: a harness that spells many recipes keeps one rather than reading
// every file again for each folder.
class RecipePictures {
 public:
  explicit RecipePictures(const std::filesystem::path& fixtures);
  size_t count() const { return pictures_.size(); }
  const std::string& name(size_t index) const { return names_[index]; }
  const std::vector<uint8_t>& bytes(size_t index) const { return pictures_[index]; }
  // A header that loads but makes any strip holding it too wide to write.
  const std::vector<uint8_t>& too_wide() const { return too_wide_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<uint8_t> too_wide_;
};

// The recipe the bytes spell; any bytes spell one (missing bytes read as
// zero).
FolderRecipe MakeFolderRecipe(const uint8_t* data, size_t size, const RecipePictures& pictures);
// The same, reading its pictures from `fixtures` (tests/fixtures) first.
FolderRecipe MakeFolderRecipe(const uint8_t* data, size_t size, const std::filesystem::path& fixtures);

}  // namespace differential
