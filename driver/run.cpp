/*
 * Runs one strip: makes the shared builder with the given settings, feeds it the folder's jpg, bmp
 * and png entries, and has it write the strip; a raised failure becomes the returned value, and
 * reports are collected and the builder freed either way.
 */
#include "driver/run.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "driver/file_ext.h"
#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"

std::shared_ptr<Ribbonwright> st;

StripRun RunStrip(const StripTuning& tuning, uint64_t pixel_budget) {
  st = CreateRibbonwright();
  st->settings.tuning = tuning;
  st->settings.pixel_budget = pixel_budget;
  StripRun run;
  try {
    const std::vector<std::string> dir = LoadDir(CurrentDir(), true);
    for (const std::string& file : dir) {
      // The comparison is case-sensitive: "JPG" is not selected.
      const std::string ext = FileExt(file);
      if (ext == "jpg" || ext == "bmp" || ext == "png") st->AddImageToStrip(file);
    }
    st->GenerateStrip(kStripFileName);
  } catch (TRuntimeException& error) {
    run.failure = std::move(error.failure());
  } catch (const std::bad_alloc&) {
    // Memory refused outside the builder's own steps: the listing, a name.
    run.failure = Failure::Of(Failure::Kind::kNoMemory);
  }
  run.reports = st->intake().TakeReports();
  st->Free();
  st = nullptr;
  return run;
}
