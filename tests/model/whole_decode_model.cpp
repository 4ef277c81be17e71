#include "tests/model/whole_decode_model.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <memory>
#include <set>
#include <streambuf>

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
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  bool Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
    return true;
  }
  bool Flush() override { return true; }

 private:
  std::vector<uint8_t>& out_;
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

std::vector<uint8_t> TakeBuffer(StripBuffers* buffers) {
  return buffers ? buffers->Take() : std::vector<uint8_t>();
}

// The whole file into `bytes`, in one read.
void Slurp(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  bytes.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
}

// A stream over bytes where they lie, for the strip check to read the
// engine's strip without a copy of it.
class BytesBuffer final : public std::streambuf {
 public:
  explicit BytesBuffer(const std::vector<uint8_t>& bytes) {
    // Only ever read: the put area stays empty.
    char* begin = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override {
    const off_type base = from == std::ios_base::beg   ? 0
                          : from == std::ios_base::cur ? gptr() - eback()
                                                       : egptr() - eback();
    return seekpos(pos_type(base + offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    const off_type at = position;
    if (!(which & std::ios_base::in) || at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return position;
  }
};

}  // namespace

RunOutcome RunModel(const fs::path& folder, uint64_t max_file_bytes, StripBuffers* buffers) {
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
  // the size its file has by the strip's rules. That size, with room for
  // zlib's smaller blocks, is set aside first: the buffer never grows while
  // libpng writes.
  const uint64_t strip_bytes = testing_support::StripFileBytes(width, height);
  std::vector<uint8_t> bytes = TakeBuffer(buffers);
  bytes.reserve(strip_bytes + strip_bytes / 64 + 1024);
  MemorySink sink(bytes);
  WritePixmapPNG(*canvas, sink, 0);
  if (max_file_bytes != 0 && strip_bytes > max_file_bytes) {
    if (buffers) buffers->Keep(std::move(bytes));
    return Failed(err + "Error writing to stream");
  }
  return RunOutcome{0, err, std::move(bytes)};
}

EngineOutcome RunEngine(const fs::path& folder, uint64_t max_file_bytes, const StripTuning& tuning,
                        StripBuffers* buffers) {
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
      outcome.run.strip = TakeBuffer(buffers);
      Slurp(entry.path(), *outcome.run.strip);
    } else {
      outcome.leftovers.push_back(name);
    }
    fs::remove(entry.path());
  }
  return outcome;
}

std::vector<uint8_t> StripBuffers::Take() {
  if (spare_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.clear();
  return buffer;
}

void StripBuffers::Keep(std::vector<uint8_t>&& buffer) { spare_.push_back(std::move(buffer)); }

void StripBuffers::GiveBack(RunOutcome& outcome) {
  if (!outcome.strip) return;
  Keep(std::move(*outcome.strip));
  outcome.strip.reset();
}

std::string HowEngineStrays(const RunOutcome& model, const EngineOutcome& engine) {
  const RunOutcome& run = engine.run;
  if (run.status != model.status) return "status " + std::to_string(run.status) + ", not " + std::to_string(model.status);
  if (run.err != model.err) return "messages \"" + run.err + "\", not \"" + model.err + "\"";
  if (!engine.leftovers.empty()) return "left behind: " + engine.leftovers.front();
  if (run.strip.has_value() != model.strip.has_value()) return run.strip ? "a strip the model has not" : "no strip";
  if (!run.strip) return "";
  BytesBuffer strip_bytes(*run.strip);
  std::istream strip_stream(&strip_bytes);
  const testing_support::StripCheck strip = testing_support::CheckStrip(strip_stream, true);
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
