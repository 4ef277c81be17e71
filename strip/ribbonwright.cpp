#include "strip/ribbonwright.h"

#include <algorithm>
#include <thread>

#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"

std::shared_ptr<Ribbonwright> CreateRibbonwright() {
  auto builder = std::make_shared<Ribbonwright>();
  builder->Images = std::make_shared<TList<TImage>>();
  builder->StreamingFilesAllowed = OpenFileAllowance();
  return builder;
}

int32_t Ribbonwright::AddImageToStrip(const std::string& FileName) {
  std::string messages;
  auto img = LoadImage(FileName, DYNAMICIMAGE, PixelBudget, &messages);
  if (img && img->source->streams_from_file()) {
    const uint64_t rgba_bytes = uint64_t{4} * img->source->width() * img->source->height();
    const bool small = rgba_bytes <= Tuning.decode_whole_up_to_bytes;
    if (small && DecodeWholeBeside(img)) {
      // Decoded on the whole decodes' threads; its file closes there.
    } else if (small || streaming_files_ + FilesHeldByWholeDecodes() >= StreamingFilesAllowed) {
      std::unique_ptr<PictureSource> whole = DecodeWhole(*img->source, PixelBudget);
      if (!whole) {
        messages = img->source->messages();
        img = nullptr;
      } else {
        img->source = std::move(whole);
      }
    }
  }
  if (!img) FailFirst(Failure::CantLoadImage(FileName), messages);
  if (img->source && img->source->streams_from_file()) ++streaming_files_;
  Images->AddLast(std::move(img));
  return 0;
}

bool Ribbonwright::DecodeWholeBeside(const std::shared_ptr<TImage>& img) {
  if (!whole_decodes_) {
    // Each picture waiting for its decode or being decoded keeps its file
    // open: they share what the streaming pictures leave of the allowance.
    const size_t free_files = StreamingFilesAllowed > streaming_files_ ? StreamingFilesAllowed - streaming_files_ : 0;
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), free_files / 2);
    if (threads == 0) return false;
    const size_t waiting = std::min(8 * threads, free_files - threads);
    whole_decodes_ = std::make_unique<WholeDecodes>(static_cast<unsigned>(threads), waiting, PixelBudget);
  }
  whole_decodes_->Add(img);
  return true;
}

size_t Ribbonwright::FilesHeldByWholeDecodes() const {
  return whole_decodes_ ? whole_decodes_->files_held_at_most() : 0;
}

void Ribbonwright::FinishIntake() {
  if (!whole_decodes_) return;
  whole_decodes_->Settle();
  whole_decodes_ = nullptr;
}

std::optional<std::string> Ribbonwright::FirstUnloadable() {
  FinishIntake();
  std::string shown;
  for (const auto& img : *Images) {
    const bool loads = !img->source->failed() && img->source->Verify();
    shown += img->source->messages();
    if (!loads) {
      Messages = std::move(shown);
      return img->name;
    }
  }
  Messages = std::move(shown);
  return std::nullopt;
}

void Ribbonwright::FailFirst(const Failure& failure, const std::string& messages) {
  // An earlier picture found damaged now is where a run that decodes each
  // file whole before opening the next would have stopped.
  if (const std::optional<std::string> unloadable = FirstUnloadable())
    throw TRuntimeException(Failure::CantLoadImage(*unloadable));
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
  Images->Clear();
  Images = nullptr;
  StripImage = nullptr;
  return 0;
}
