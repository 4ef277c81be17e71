#include "tests/support/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_size.h"
#include "tests/support/buffered_file_sink.h"

namespace {

// What the libpng callbacks reach through their user pointers. Plain data:
// it is touched on both sides of a longjmp.
struct WriteContext {
  ByteSink* sink;
  bool stream_failed;
  char message[256];
};

// Replaces libpng's default handler, which would print the message itself:
// the message is carried back instead, to be reported once by the caller.
void OnError(png_structp png, png_const_charp text) {
  auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", text);
  png_longjmp(png, 1);
}

void OnWrite(png_structp png, png_bytep data, size_t size) {
  auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
  if (!context->sink->Write(data, size)) {
    context->stream_failed = true;
    png_error(png, "write failed");
  }
}

void OnFlush(png_structp png) {
  auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
  if (!context->sink->Flush()) {
    context->stream_failed = true;
    png_error(png, "flush failed");
  }
}

// A caller's mistake, never a file's.
std::string NoPngLayout(PixelFormat format) {
  return "no PNG layout for pixel format " + std::to_string(format);
}

// How rows of a pixel format go into the file.
struct RowEncoding {
  bool direct;  // rows can be read from the pixmap as they are
  int colour_type;
  int transforms;
};

RowEncoding EncodingFor(PixelFormat format) {
  switch (format) {
    case PF_RGBA8888:
      return {true, PNG_COLOR_TYPE_RGB_ALPHA, PNG_TRANSFORM_IDENTITY};
    case PF_BGRA8888:
      return {true, PNG_COLOR_TYPE_RGB_ALPHA, PNG_TRANSFORM_BGR};
    case PF_RGB888:
      return {true, PNG_COLOR_TYPE_RGB, PNG_TRANSFORM_IDENTITY};
    case PF_BGR888:
      return {true, PNG_COLOR_TYPE_RGB, PNG_TRANSFORM_BGR};
    case PF_I8:
      return {true, PNG_COLOR_TYPE_GRAY, PNG_TRANSFORM_IDENTITY};
    case PF_A8:
      break;
  }
  return {false, PNG_COLOR_TYPE_RGB_ALPHA, PNG_TRANSFORM_IDENTITY};
}

// Owns libpng's write and info states.
struct PngWriteStates {
  png_structp png = nullptr;
  png_infop info = nullptr;
  void Release() {
    if (png) png_destroy_write_struct(&png, &info);
    png = nullptr;
    info = nullptr;
  }
  ~PngWriteStates() { Release(); }
};

// The frames libpng's error handler jumps back into: they hold nothing that
// has a destructor. Each returns false when libpng gave up.
bool BeginGuarded(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                  int colour_type, int transforms, int level) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, level);
  // The filter changes no byte count at level 0, and libpng's adaptive
  // choice costs several times the rest of the write; None is set at every
  // level so that the rows reach the file as they are.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (transforms & PNG_TRANSFORM_BGR) png_set_bgr(png);
  return true;
}

bool RowsGuarded(png_structp png, const uint8_t* const* rows, size_t count) {
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng copies each row into a buffer of its own before any transform,
  // so the rows handed over are never written.
  for (size_t i = 0; i < count; ++i) png_write_row(png, rows[i]);
  return true;
}

bool EndGuarded(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

}  // namespace

struct PngRowWriter::State {
  WriteContext context{nullptr, false, {}};
  PngWriteStates states;
};

PngRowWriter::PngRowWriter(ByteSink& sink) : state_(std::make_unique<State>()) {
  state_->context.sink = &sink;
}

PngRowWriter::~PngRowWriter() = default;

bool PngRowWriter::stream_failed() const { return state_->context.stream_failed; }

bool PngRowWriter::Fail() {
  failed_ = true;
  error_ = state_->context.stream_failed ? messages::kStreamWrite
                                          : messages::LibpngError(state_->context.message);
  state_->states.Release();
  return false;
}

bool PngRowWriter::Begin(int64_t width, int64_t height, PixelFormat format, int compression) {
  if (failed_) return false;
  const RowEncoding layout = EncodingFor(format);
  if (!layout.direct) {
    failed_ = true;
    error_ = NoPngLayout(format);
    return false;
  }
  PngWriteStates& states = state_->states;
  states.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_->context, OnError, nullptr);
  if (!states.png) throw std::bad_alloc();
  states.info = png_create_info_struct(states.png);
  if (!states.info) throw std::bad_alloc();
  png_set_write_fn(states.png, &state_->context, OnWrite, OnFlush);
  png_set_user_limits(states.png, limits::kMaxPngSide, limits::kMaxPngSide);
  rows_left_ = height;
  if (!BeginGuarded(states.png, states.info, static_cast<png_uint_32>(width),
                    static_cast<png_uint_32>(height), layout.colour_type, layout.transforms,
                    std::clamp(compression, 0, 9)))
    return Fail();
  return true;
}

bool PngRowWriter::WriteRows(const uint8_t* const* rows, size_t count) {
  if (failed_) return false;
  if (!RowsGuarded(state_->states.png, rows, count)) return Fail();
  rows_left_ -= static_cast<int64_t>(count);
  if (rows_left_ == 0) {
    if (!EndGuarded(state_->states.png, state_->states.info)) return Fail();
    state_->states.Release();
  }
  return true;
}

void WritePixmapPNG(const TPixmap& pixmap, ByteSink& sink, int compression) {
  CheckPngSize(pixmap.width, pixmap.height);

  const TPixmap* source = &pixmap;
  std::shared_ptr<TPixmap> converted;
  if (!EncodingFor(pixmap.format).direct) {
    if (BytesPerPixel(pixmap.format) == 0)
      throw PngWriteError(NoPngLayout(pixmap.format));
    converted = CreatePixmap(pixmap.width, pixmap.height, PF_RGBA8888, 4, DefaultPixelBudget());
    if (!converted) throw std::bad_alloc();
    for (int64_t y = 0; y < pixmap.height; ++y)
      pixmap.ConvertRowTo(y, converted->PixelPtr(0, y), PF_RGBA8888);
    source = converted.get();
  }
  // The rows are pointed to where they are.
  std::vector<const uint8_t*> rows(static_cast<size_t>(source->height));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = source->PixelPtr(0, static_cast<int64_t>(i));

  PngRowWriter writer(sink);
  if (writer.Begin(source->width, source->height, source->format, compression) &&
      writer.WriteRows(rows.data(), rows.size()))
    return;
  if (writer.stream_failed()) throw TStreamWriteException();
  throw PngWriteError(writer.error());
}

void SavePixmapPNG(const TPixmap& pixmap, const std::string& url, int compression) {
  // Refusals that need no file come before one is made.
  CheckPngSize(pixmap.width, pixmap.height);
  if (BytesPerPixel(pixmap.format) == 0) throw TRuntimeException(Failure::CantWriteImage(url));

  const auto file = testing_support::BufferedFileSink::Create(url);
  if (!file) throw TRuntimeException(Failure::CantWriteImage(url));
  // On a failure the file's destructor removes what was written.
  WritePixmapPNG(pixmap, *file, compression);
  switch (file->Commit()) {
    case ReplacingFile::CommitResult::kDone:
      return;
    case ReplacingFile::CommitResult::kWriteFailed:
      throw TStreamWriteException();
    case ReplacingFile::CommitResult::kRenameFailed:
      throw TRuntimeException(Failure::CantWriteImage(url));
  }
}
