#include "strip/intake.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

Failure NoMemory() { return Failure::Of(Failure::Kind::kNoMemory); }

}  // namespace

std::optional<Failure> Intake::Add(const std::string& name, TList<TImage>& images) {
  try {
    std::string reports;
    Refusal why = Refusal::kNone;
    std::shared_ptr<TImage> img = Open(name, reports, why);
    if (!img)
      return FirstOr(images, why == Refusal::kNoMemory ? NoMemory() : Failure::CantLoadImage(name), NoMemory(),
                     reports);
    if (img->source->streams_from_file()) {
      const uint64_t rgba_bytes = uint64_t{4} * img->source->width() * img->source->height();
      const bool small = rgba_bytes <= settings_.tuning.decode_whole_up_to_bytes;
      if (small && DecodeWholeBeside(img)) {
        // Decoded on the workers; its file closes there.
      } else if (small || streaming_files_ + FilesHeldByWholeDecodes() >= settings_.streaming_files_allowed) {
        if (!DecodeNow(*img)) {
          const PictureSource& picture = *img->source;
          return FirstOr(images, picture.short_of_memory() ? NoMemory() : Failure::CantLoadImage(name), NoMemory(),
                         picture.reports());
        }
      }
    }
    if (img->source && img->source->streams_from_file()) ++streaming_files_;
    images.AddLast(std::move(img));
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return FirstOr(images, NoMemory(), NoMemory());
  }
}

std::shared_ptr<TImage> Intake::Open(const std::string& name, std::string& reports, Refusal& why) {
  std::shared_ptr<TImage> img = LoadImage(name, DYNAMICIMAGE, settings_.pixel_budget, &reports, &why);
  if (!img && why == Refusal::kNoMemory && SettleWholeDecodes()) {
    reports.clear();
    img = LoadImage(name, DYNAMICIMAGE, settings_.pixel_budget, &reports, &why);
  }
  return img;
}

bool Intake::DecodeNow(TImage& img) {
  std::shared_ptr<PictureSource> whole = DecodeWhole(*img.source, settings_.pixel_budget);
  if (!whole && img.source->may_read_again() && SettleWholeDecodes())
    whole = DecodeWhole(*img.source, settings_.pixel_budget);
  if (!whole) return false;
  img.source = std::move(whole);
  return true;
}

Workers& Intake::workers() {
  if (!workers_) workers_ = std::make_unique<Workers>(Workers::ThreadsBesideCaller());
  return *workers_;
}

bool Intake::DecodeWholeBeside(const std::shared_ptr<TImage>& img) {
  if (!whole_decodes_) {
    // Each picture waiting for its decode or being decoded keeps its file
    // open: they share what the streaming pictures leave of the allowance.
    const size_t allowed = settings_.streaming_files_allowed;
    const size_t free_files = allowed > streaming_files_ ? allowed - streaming_files_ : 0;
    if (free_files < 2) return false;
    Workers& pool = workers();
    // Enough queued that no worker waits for intake to open the next file.
    const size_t most_unfinished = std::min(9 * (pool.threads() + 1), free_files / 2);
    whole_decodes_ = std::make_unique<WholeDecodes>(pool, most_unfinished, settings_.pixel_budget);
  }
  whole_decodes_->Add(img);
  return true;
}

size_t Intake::FilesHeldByWholeDecodes() const {
  return whole_decodes_ ? whole_decodes_->files_held_at_most() : 0;
}

bool Intake::SettleWholeDecodes() {
  if (!whole_decodes_) return false;
  whole_decodes_->Settle();
  whole_decodes_ = nullptr;
  return true;
}

std::optional<Failure> Intake::Finish(const TList<TImage>& images) {
  SettleWholeDecodes();
  // A picture whose memory could not be had even alone is intake's
  // failure, whichever thread found it: the run says so as intake does.
  for (const auto& img : images)
    if (img->source->short_of_memory()) return FirstOr(images, NoMemory(), NoMemory());
  return std::nullopt;
}

std::optional<Failure> Intake::FirstUnloadable(const TList<TImage>& images, const Failure& short_of_memory) {
  SettleWholeDecodes();
  std::string shown;
  size_t place = 0;
  for (const auto& img : images) {
    PictureSource& picture = *img->source;
    const bool loads = verdict_.Loads(place++, picture);
    shown += picture.reports();
    if (!loads) {
      reports_ = std::move(shown);
      return picture.short_of_memory() ? short_of_memory : Failure::CantLoadImage(img->name);
    }
  }
  reports_ = std::move(shown);
  return std::nullopt;
}

Failure Intake::FirstOr(const TList<TImage>& images, Failure failure, const Failure& short_of_memory,
                        const std::string& reports) {
  // An earlier picture found damaged now is where a run that decodes each
  // file whole before opening the next would have stopped.
  if (std::optional<Failure> unloadable = FirstUnloadable(images, short_of_memory)) return std::move(*unloadable);
  reports_ += reports;
  return failure;
}
