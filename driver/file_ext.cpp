#include "driver/file_ext.h"

std::string FileExt(const std::string& FileName) {
  // Search from the end so the last "." wins; i counts characters from 1 and
  // ends at 0 when there is no "." at all.
  size_t i = FileName.size();
  while (i >= 1 && FileName[i - 1] != '.') --i;
  return FileName.substr(i);
}
