#include "strip/ribbonwright.h"

#include <algorithm>
#include <new>

#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"

std::shared_ptr<Ribbonwright> CreateRibbonwright() {
  auto builder = std::make_shared<Ribbonwright>();
  builder->Images = std::make_shared<TList<TImage>>();
  builder->StreamingFilesAllowed = OpenFileAllowance();
  return builder;
}

int32_t Ribbonwright::AddImageToStrip(const std::string& FileName) {
  try {
    AddPicture(FileName);
  } catch (const std::bad_alloc&) {
    FailFirst(short_of_memory_);
  }
  return 0;
}

void Ribbonwright::AddPicture(const std::string& name) {
  std::string messages;
  Refusal why = Refusal::kNone;
  std::shared_ptr<TImage> img = Open(name, messages, why);
  if (!img)
    FailFirst(why == Refusal::kNoMemory ? short_of_memory_ : Failure::CantLoadImage(name), messages);
  if (img->source->streams_from_file()) {
    const uint64_t rgba_bytes = uint64_t{4} * img->source->width() * img->source->height();
    const bool small = rgba_bytes <= Tuning.decode_whole_up_to_bytes;
    if (small && DecodeWholeBeside(img)) {
      // Decoded on the workers; its file closes there.
    } else if (small || streaming_files_ + FilesHeldByWholeDecodes() >= StreamingFilesAllowed) {
      if (!DecodeNow(*img)) {
        const PictureSource& picture = *img->source;
        FailFirst(picture.short_of_memory() ? short_of_memory_ : Failure::CantLoadImage(name),
                  picture.messages());
      }
    }
  }
  if (img->source && img->source->streams_from_file()) ++streaming_files_;
  Images->AddLast(std::move(img));
}

std::shared_ptr<TImage> Ribbonwright::Open(const std::string& name, std::string& messages, Refusal& why) {
  std::shared_ptr<TImage> img = LoadImage(name, DYNAMICIMAGE, PixelBudget, &messages, &why);
  if (!img && why == Refusal::kNoMemory && SettleWholeDecodes()) {
    messages.clear();
    img = LoadImage(name, DYNAMICIMAGE, PixelBudget, &messages, &why);
  }
  return img;
}

bool Ribbonwright::DecodeNow(TImage& img) {
  std::shared_ptr<PictureSource> whole = DecodeWhole(*img.source, PixelBudget);
  if (!whole && img.source->may_read_again() && SettleWholeDecodes())
    whole = DecodeWhole(*img.source, PixelBudget);
  if (!whole) return false;
  img.source = std::move(whole);
  return true;
}

Workers& Ribbonwright::workers() {
  if (!workers_) workers_ = std::make_unique<Workers>(Workers::ThreadsBesideCaller());
  return *workers_;
}

bool Ribbonwright::DecodeWholeBeside(const std::shared_ptr<TImage>& img) {
  if (!whole_decodes_) {
    // Each picture waiting for its decode or being decoded keeps its file
    // open: they share what the streaming pictures leave of the allowance.
    const size_t free_files = StreamingFilesAllowed > streaming_files_ ? StreamingFilesAllowed - streaming_files_ : 0;
    if (free_files < 2) return false;
    Workers& pool = workers();
    // Enough queued that no worker waits for intake to open the next file.
    const size_t most_unfinished = std::min(9 * (pool.threads() + 1), free_files / 2);
    whole_decodes_ = std::make_unique<WholeDecodes>(pool, most_unfinished, PixelBudget);
  }
  whole_decodes_->Add(img);
  return true;
}

size_t Ribbonwright::FilesHeldByWholeDecodes() const {
  return whole_decodes_ ? whole_decodes_->files_held_at_most() : 0;
}

bool Ribbonwright::SettleWholeDecodes() {
  if (!whole_decodes_) return false;
  whole_decodes_->Settle();
  whole_decodes_ = nullptr;
  return true;
}

void Ribbonwright::FinishIntake() {
  SettleWholeDecodes();
  // A picture whose memory could not be had even alone is intake's
  // failure, whichever thread found it: the run says so as intake does.
  for (const auto& img : *Images)
    if (img->source->short_of_memory()) FailFirst(short_of_memory_);
}

std::optional<Failure> Ribbonwright::FirstUnloadable() {
  SettleWholeDecodes();
  std::string shown;
  size_t place = 0;
  for (const auto& img : *Images) {
    PictureSource& picture = *img->source;
    const bool loads = verdict_.Loads(place++, picture);
    shown += picture.messages();
    if (!loads) {
      Messages = std::move(shown);
      return picture.short_of_memory() ? short_of_memory_ : Failure::CantLoadImage(img->name);
    }
  }
  Messages = std::move(shown);
  return std::nullopt;
}

void Ribbonwright::FailFirst(const Failure& failure, const std::string& messages) {
  // An earlier picture found damaged now is where a run that decodes each
  // file whole before opening the next would have stopped.
  if (std::optional<Failure> unloadable = FirstUnloadable()) throw TRuntimeException(std::move(*unloadable));
  Messages += messages;
  throw TRuntimeException(failure);
}

void Ribbonwright::AddToSize() {
  // Width and Height are single-precision fields, exact only up to 2^24:
  // the plan is made of 64-bit sums, and these only report it.
  for (const auto& img : *Images) {
    if (!img) continue;
    Width = static_cast<float>(static_cast<double>(Width) + img->width);
    Height = static_cast<float>(std::max<double>(Height, img->height));
  }
}

int32_t Ribbonwright::Free() {
  whole_decodes_ = nullptr;
  workers_ = nullptr;
  Images->Clear();
  Images = nullptr;
  StripImage = nullptr;
  return 0;
}
