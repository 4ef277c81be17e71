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
  auto img = LoadImage(FileName, DYNAMICIMAGE, &messages);
  if (img && img->source->streams_from_file()) {
    const uint64_t rgba_bytes = uint64_t{4} * img->source->width() * img->source->height();
    const size_t held = whole_decodes_ ? whole_decodes_->files_held_at_most() : 0;
    if (rgba_bytes <= Tuning.decode_whole_up_to_bytes) {
      DecodeWholeBeside(img);
    } else if (streaming_files_ + held >= StreamingFilesAllowed) {
      std::unique_ptr<PictureSource> whole = DecodeWhole(*img->source);
      if (!whole) {
        messages = img->source->messages();
        img = nullptr;
      } else {
        img->source = std::move(whole);
      }
    }
  }
  if (!img) ReportUnloadable(Images->Count(), FileName, messages);
  if (img->source && img->source->streams_from_file()) ++streaming_files_;
  Images->AddLast(std::move(img));
  return 0;
}

void Ribbonwright::DecodeWholeBeside(const std::shared_ptr<TImage>& img) {
  if (!whole_decodes_) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    whole_decodes_ = std::make_unique<WholeDecodes>(threads, 8 * size_t{threads});
  }
  whole_decodes_->Add(img);
}

void Ribbonwright::FinishIntake() {
  if (!whole_decodes_) return;
  whole_decodes_->Settle();
  whole_decodes_ = nullptr;
}

void Ribbonwright::ReportUnloadable(size_t before, const std::string& name,
                                    const std::string& messages) {
  FinishIntake();
  // An earlier picture found damaged now is where a run that decodes each
  // file whole before opening the next would have stopped.
  std::string shown;
  size_t index = 0;
  for (const auto& img : *Images) {
    if (index++ == before) break;
    const bool loads = !img->source->failed() && img->source->Verify();
    shown += img->source->messages();
    if (!loads) {
      Messages = std::move(shown);
      throw TRuntimeException(Failure::CantLoadImage(img->name));
    }
  }
  Messages = shown + messages;
  throw TRuntimeException(Failure::CantLoadImage(name));
}

void Ribbonwright::VerifyAll() {
  FinishIntake();
  std::string shown;
  for (const auto& img : *Images) {
    const bool loads = !img->source->failed() && img->source->Verify();
    shown += img->source->messages();
    if (!loads) {
      Messages = std::move(shown);
      throw TRuntimeException(Failure::CantLoadImage(img->name));
    }
  }
  Messages = std::move(shown);
}

int32_t Ribbonwright::Free() {
  whole_decodes_ = nullptr;
  Images->Clear();
  Images = nullptr;
  StripImage = nullptr;
  return 0;
}
