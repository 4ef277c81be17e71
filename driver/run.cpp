#include "driver/run.h"

#include <string>
#include <vector>

#include "driver/file_ext.h"
#include "imaging/folder.h"

std::shared_ptr<Ribbonwright> st;

void RunStrip() {
  st = CreateRibbonwright();
  const std::vector<std::string> dir = LoadDir(CurrentDir(), true);
  for (const std::string& file : dir) {
    const std::string ext = FileExt(file);
    if (ext == "jpg" || ext == "bmp" || ext == "png") st->AddImageToStrip(file);
  }
  st->GenerateStrip(kStripFileName);
  st->Free();
  st = nullptr;
}
