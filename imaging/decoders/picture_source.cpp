#include "imaging/decoders/picture_source.h"

#include <algorithm>
#include <new>
#include <vector>

bool PictureSource::ReadRows(uint8_t* out, size_t pitch, int32_t count) {
  if (failed_ || spent_) return false;
  short_of_memory_ = false;
  count = std::min(count, height_ - rows_done_);
  if (count <= 0) return true;
  bool decoded = false;
  try {
    decoded = DecodeRows(out, pitch, count);
  } catch (const std::bad_alloc&) {
    short_of_memory_ = true;
  }
  if (!decoded) {
    if (short_of_memory_) {
      // A decoder whose state went with the memory refused gives these rows
      // again only if it makes that state anew from its file's start.
      if (rows_done_ > 0 || !decoded_whole_first()) {
        spent_ = true;
        file_.reset();
      }
      return false;
    }
    failed_ = true;
    file_.reset();  // nothing more is read from it
    return false;
  }
  rows_done_ += count;
  if (rows_done_ == height_) file_.reset();
  return true;
}

void PictureSource::TakeOver(std::string opening_reports, std::unique_ptr<ByteStream> file) {
  reports_.insert(0, opening_reports);
  file_ = std::move(file);
}

bool PictureSource::Verify() {
  if (failed_) return false;
  // One row at a time keeps the scratch memory to a row, whatever the size.
  std::vector<uint8_t> row(size_t{4} * width_ + 1);
  while (rows_done_ < height_)
    if (!ReadRows(row.data(), 0, 1)) return false;
  return true;
}

PixmapSource::PixmapSource(std::shared_ptr<TPixmap> pixmap)
    : PictureSource(pixmap->width, pixmap->height), pixmap_(std::move(pixmap)) {}

bool PixmapSource::DecodeRows(uint8_t* out, size_t pitch, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!pixmap_->ConvertRowTo(rows_done() + i, out + i * pitch, PF_RGBA8888)) return false;
  return true;
}

std::shared_ptr<PictureSource> DecodeWhole(PictureSource& source, uint64_t pixel_budget) {
  // Held as RGBA, a picture may take more than the samples it was opened
  // with: it cannot be held itself, like one that declares too much.
  if (!FitsPixmapBudget(source.width(), source.height(), PF_RGBA8888, pixel_budget)) return nullptr;
  auto pixmap = CreatePixmap(source.width(), source.height(), PF_RGBA8888, 4, pixel_budget);
  if (!pixmap) {
    source.ShortOfMemory();
    return nullptr;
  }
  if (!source.ReadRows(pixmap->pixels, static_cast<size_t>(pixmap->pitch), source.height()))
    return nullptr;
  try {
    // Shared as the image will hold it: made here, where a refusal of its
    // memory is caught, not on the way there.
    auto whole = std::make_shared<PixmapSource>(std::move(pixmap));
    whole->TakeOver(source.reports(), nullptr);
    return whole;
  } catch (const std::bad_alloc&) {
    // The rows are read and gone with the pixmap: the picture is spent.
    source.ShortOfMemory();
    source.spent_ = true;
    return nullptr;
  }
}
