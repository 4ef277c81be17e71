#include "tests/model/whole_decode_model.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "driver/file_ext.h"
#include "driver/run.h"
#include "imaging/files/byte_sink.h"
#include "imaging/files/byte_stream.h"
#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_size.h"
#include "platform/platform.h"
#include "tests/model/bmp_tga_model.h"
#include "tests/model/filled_pixmap.h"
#include "tests/model/png_jpeg_model.h"
#include "tests/model/png_writer.h"
#include "tests/support/strip_check.h"

namespace strip_model {
namespace fs = std::filesystem;

namespace {

class MemorySink final : public ByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
    return true;
  }
  bool Flush() override { return true; }
  std::vector<uint8_t> out;
};

// Each decoder in turn from the file's first byte, TGA first; a stream
// error inside one is its refusal. libpng's lines go to `messages`.
FilledPixmap DecodeWholeFile(ByteStream& in, std::string& messages) {
  using Decode = FilledPixmap (*)(ByteStream&, std::string&);
  const Decode decoders[] = {
      [](ByteStream& s, std::string&) { return ModelDecodeTga(s); },
      [](ByteStream& s, std::string& m) { return FilledPixmap(ModelDecodePng(s, m)); },
      [](ByteStream& s, std::string&) { return FilledPixmap(ModelDecodeJpeg(s)); },
      [](ByteStream& s, std::string&) { return ModelDecodeBmp(s); },
  };
  for (const Decode decode : decoders) {
    try {
      in.Seek(0);
      if (FilledPixmap picture = decode(in, messages)) return picture;
    } catch (const TStreamException&) {
    }
  }
  return {};
}

RunOutcome Failed(std::string err) { return RunOutcome{255, std::move(err), std::nullopt}; }

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

RunOutcome RunModel(const fs::path& folder, uint64_t max_file_bytes) {
  std::string err;
  std::vector<FilledPixmap> pictures;
  for (const std::string& name : LoadDir(folder.string(), true)) {
    const std::string ext = FileExt(name);
    if (ext != "jpg" && ext != "bmp" && ext != "png") continue;
    auto file = FileReadStream::Open((folder / name).string());
    FilledPixmap picture = file ? DecodeWholeFile(*file, err) : FilledPixmap();
    if (!picture) return Failed(err + "can't load image " + name);
    pictures.push_back(std::move(picture));
  }

  int64_t width = 0, height = 0;
  for (const FilledPixmap& picture : pictures) {
    width += picture.pixmap->width;
    height = std::max<int64_t>(height, picture.pixmap->height);
  }
  try {
    CheckPngSize(width, height);
  } catch (const TRuntimeException& error) {
    return Failed(err + error.Message());
  }
  // The canvas is the model's way of working, not a limit of the program
  // (which holds bands of the strip, never all of it), so the memory budget
  // that bounds each picture does not bound it.
  const uint64_t budget = PixmapMemoryBudget();
  SetPixmapMemoryBudget(UINT64_MAX);
  const std::shared_ptr<TPixmap> canvas = CreatePixmap(width, height, PF_RGBA8888, 4);
  SetPixmapMemoryBudget(budget);
  if (!canvas) return Failed(err + "model: no memory for the canvas");
  int64_t x = 0;
  for (const FilledPixmap& picture : pictures) {
    Paste(*canvas, picture, x, 0);
    x += picture.pixmap->width;
  }
  // libpng writes the model's strip: the independent reference for its
  // pixels. Its bytes differ from the program's (zlib cuts its own stored
  // blocks), so whether the program's file fits under the limit is told by
  // the size its file has by the strip's rules.
  MemorySink sink;
  WritePixmapPNG(*canvas, sink, 0);
  if (max_file_bytes != 0 && testing_support::StripFileBytes(width, height) > max_file_bytes)
    return Failed(err + "Error writing to stream");
  return RunOutcome{0, err, std::move(sink.out)};
}

EngineOutcome RunEngine(const fs::path& folder, uint64_t max_file_bytes, const StripTuning& tuning) {
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(folder)) before.insert(entry.path().filename().string());

  // A write past the file size limit then fails like a full disk.
  platform::PrepareProcess();
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  if (max_file_bytes != 0) {
    rlimit limit = saved;
    limit.rlim_cur = std::min<rlim_t>(max_file_bytes, saved.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  const fs::path was = fs::current_path();
  fs::current_path(folder);
  EngineOutcome outcome;
  const StripRun run = RunStrip(tuning);
  if (run.failure) {
    outcome.run = Failed(run.reports + messages::Describe(*run.failure));
  } else {
    outcome.run.err = run.reports;
  }
  fs::current_path(was);
  setrlimit(RLIMIT_FSIZE, &saved);

  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (before.count(name)) continue;
    if (name == kStripFileName && outcome.run.status == 0) {
      outcome.run.strip = Slurp(entry.path());
    } else {
      outcome.leftovers.push_back(name);
    }
    fs::remove(entry.path());
  }
  return outcome;
}

std::string HowEngineStrays(const RunOutcome& model, const EngineOutcome& engine) {
  const RunOutcome& run = engine.run;
  if (run.status != model.status) return "status " + std::to_string(run.status) + ", not " + std::to_string(model.status);
  if (run.err != model.err) return "messages \"" + run.err + "\", not \"" + model.err + "\"";
  if (!engine.leftovers.empty()) return "left behind: " + engine.leftovers.front();
  if (run.strip.has_value() != model.strip.has_value()) return run.strip ? "a strip the model has not" : "no strip";
  if (!run.strip) return "";
  const testing_support::StripCheck strip = testing_support::CheckStripBytes(*run.strip, true);
  if (!strip.problem.empty()) return "the strip breaks a rule: " + strip.problem;
  const testing_support::StripCheck want = testing_support::ReadRgba(*model.strip);
  if (!want.problem.empty()) return "the model's strip: " + want.problem;
  if (strip.width != want.width || strip.height != want.height)
    return "a strip of " + std::to_string(strip.width) + " x " + std::to_string(strip.height) + ", not " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  if (strip.rgba != want.rgba) return "the strip's pixels differ";
  return "";
}

}  // namespace strip_model
