#include "imaging/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "imaging/replacing_file.h"
#include "imaging/runtime_error.h"

namespace {

[[noreturn]] void RaiseLibpngError(const char* text) {
  throw TRuntimeException(std::string("libpng error: ") + text + "\n");
}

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

struct PngLayout {
  bool direct;  // rows can be read from the pixmap as they are
  int color_type;
  int transforms;
};

PngLayout LayoutFor(PixelFormat format) {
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

struct PngJob {
  png_structp png;
  png_infop info;
  png_uint_32 width, height;
  int color_type;
  int transforms;
  int level;
  png_bytepp rows;
};

// The one frame libpng's error handler jumps back into; it holds nothing
// that has a destructor. False when libpng gave up.
bool WriteGuarded(const PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_compression_level(job->png, job->level);
  // At level 0 the filter changes no byte count, and libpng's adaptive
  // choice costs several times the rest of the write.
  png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(job->png, job->info, job->width, job->height, 8, job->color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(job->png, job->info, job->rows);
  png_write_png(job->png, job->info, job->transforms, nullptr);
  return true;
}

}  // namespace

void CheckPngSize(int64_t width, int64_t height) {
  // libpng's own wording; the Debian build reports these two refusals as a
  // warning plus "Invalid IHDR data", which tells the user less.
  if (width <= 0 || height <= 0) RaiseLibpngError("Image width or height is zero in IHDR");
  if (width > kMaxPngSide || height > kMaxPngSide)
    RaiseLibpngError("image size exceeds user limits in IHDR");
}

void WritePixmapPNG(const TPixmap& pixmap, ByteSink& sink, int compression) {
  CheckPngSize(pixmap.width, pixmap.height);

  const PngLayout layout = LayoutFor(pixmap.format);
  const TPixmap* source = &pixmap;
  std::shared_ptr<TPixmap> converted;
  if (!layout.direct) {
    if (BytesPerPixel(pixmap.format) == 0)
      throw TRuntimeException("no PNG layout for pixel format " + std::to_string(pixmap.format));
    converted = pixmap.Convert(PF_RGBA8888);
    if (!converted) throw std::bad_alloc();
    source = converted.get();
  }
  // The rows are pointed to where they are; libpng copies each one into its
  // own row buffer before any transform, so the pixmap is never written.
  std::vector<png_bytep> rows(static_cast<size_t>(source->height));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = source->PixelPtr(0, static_cast<int64_t>(i));

  WriteContext context{&sink, false, {}};
  PngWriteStates states;
  states.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, nullptr);
  if (!states.png) throw std::bad_alloc();
  states.info = png_create_info_struct(states.png);
  if (!states.info) throw std::bad_alloc();
  png_set_write_fn(states.png, &context, OnWrite, OnFlush);

  const PngJob job{states.png,
                   states.info,
                   static_cast<png_uint_32>(source->width),
                   static_cast<png_uint_32>(source->height),
                   layout.color_type,
                   layout.transforms,
                   std::clamp(compression, 0, 9),
                   rows.data()};
  const bool written = WriteGuarded(&job);
  states.Release();
  if (!written) {
    if (context.stream_failed) throw TStreamWriteException();
    RaiseLibpngError(context.message);
  }
}

void SavePixmapPNG(const TPixmap& pixmap, const std::string& url, int compression) {
  // Refusals that need no file come before one is made.
  CheckPngSize(pixmap.width, pixmap.height);
  if (BytesPerPixel(pixmap.format) == 0) throw TRuntimeException("can't write image " + url);

  const std::unique_ptr<ReplacingFile> file = ReplacingFile::Create(url);
  if (!file) throw TRuntimeException("can't write image " + url);
  // On a failure the file's destructor removes what was written.
  WritePixmapPNG(pixmap, *file, compression);
  switch (file->Commit()) {
    case ReplacingFile::CommitResult::kDone:
      return;
    case ReplacingFile::CommitResult::kWriteFailed:
      throw TStreamWriteException();
    case ReplacingFile::CommitResult::kRenameFailed:
      throw TRuntimeException("can't write image " + url);
  }
}
