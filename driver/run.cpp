#include "driver/run.h"

#include <string>
#include <vector>

#include "driver/file_ext.h"
#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"

std::shared_ptr<Ribbonwright> st;

StripRun RunStrip(const StripTuning& tuning, uint64_t pixel_budget) {
  st = CreateRibbonwright();
  st->Tuning = tuning;
  st->PixelBudget = pixel_budget;
  StripRun run;
  try {
    const std::vector<std::string> dir = LoadDir(CurrentDir(), true);
    for (const std::string& file : dir) {
      const std::string ext = FileExt(file);
      if (ext == "jpg" || ext == "bmp" || ext == "png") st->AddImageToStrip(file);
    }
    st->GenerateStrip(kStripFileName);
  } catch (const TRuntimeException& error) {
    run.failure = error.failure();
  }
  run.reports = std::move(st->Messages);
  st->Free();
  st = nullptr;
  return run;
}
