#include "tests/model/whole_decode_model.h"

#include <algorithm>
#include <memory>

#include "driver/file_ext.h"
#include "imaging/files/byte_stream.h"
#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_size.h"
#include "tests/model/bmp_tga_model.h"
#include "tests/model/filled_pixmap.h"
#include "tests/model/png_jpeg_model.h"
#include "tests/support/memory_sink.h"
#include "tests/support/png_writer.h"
#include "tests/support/strip_check.h"

namespace strip_model {
namespace fs = std::filesystem;

namespace {

// Each decoder in turn from the file's first byte, TGA first; a stream
// error inside one is its refusal. libpng's lines go to `reports`.
FilledPixmap DecodeWholeFile(ByteStream& in, uint64_t budget, std::string& reports) {
  using Decode = FilledPixmap (*)(ByteStream&, uint64_t, std::string&);
  const Decode decoders[] = {
      [](ByteStream& s, uint64_t b, std::string&) { return ModelDecodeTga(s, b); },
      [](ByteStream& s, uint64_t b, std::string& m) { return FilledPixmap(ModelDecodePng(s, b, m)); },
      [](ByteStream& s, uint64_t b, std::string&) { return FilledPixmap(ModelDecodeJpeg(s, b)); },
      [](ByteStream& s, uint64_t b, std::string&) { return ModelDecodeBmp(s, b); },
  };
  for (const Decode decode : decoders) {
    try {
      in.Seek(0);
      if (FilledPixmap picture = decode(in, budget, reports)) return picture;
    } catch (const TStreamException&) {
    }
  }
  return {};
}

RunOutcome Failed(std::string err) { return RunOutcome{255, std::move(err), std::nullopt}; }

std::vector<uint8_t> TakeBuffer(StripBuffers* buffers) {
  return buffers ? buffers->Take() : std::vector<uint8_t>();
}

}  // namespace

RunOutcome RunModel(const fs::path& folder, uint64_t max_file_bytes, uint64_t pixel_budget,
                    StripBuffers* buffers) {
  std::string err;
  std::vector<FilledPixmap> pictures;
  for (const std::string& name : LoadDir(folder.string(), true)) {
    const std::string ext = FileExt(name);
    if (ext != "jpg" && ext != "bmp" && ext != "png") continue;
    auto file = FileReadStream::Open((folder / name).string());
    FilledPixmap picture = file ? DecodeWholeFile(*file, pixel_budget, err) : FilledPixmap();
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
  const std::shared_ptr<TPixmap> canvas = CreatePixmap(width, height, PF_RGBA8888, 4, UINT64_MAX);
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
  testing_support::MemorySink sink;
  sink.bytes = TakeBuffer(buffers);
  sink.bytes.reserve(strip_bytes + strip_bytes / 64 + 1024);
  WritePixmapPNG(*canvas, sink, 0);
  std::vector<uint8_t> bytes = std::move(sink.bytes);
  if (max_file_bytes != 0 && strip_bytes > max_file_bytes) {
    if (buffers) buffers->Keep(std::move(bytes));
    return Failed(err + "Error writing to stream");
  }
  return RunOutcome{0, err, std::move(bytes)};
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

}  // namespace strip_model
