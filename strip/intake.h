#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "imaging/decoders/refusal.h"
#include "imaging/rules/failure.h"
#include "strip/image.h"
#include "strip/list.h"
#include "strip/settings.h"
#include "strip/verdict.h"
#include "strip/whole_decodes.h"
#include "strip/workers.h"

// A run's pictures from their names to the verdict on them. Add opens each
// file and checks its picture's header; the pixels are decoded later, band
// by band while the strip is written (write_strip.h), except for small
// pictures, decoded whole beside intake on the run's workers.
//
// Whatever order the work is done in, the verdict is that of decoding each
// file whole, one after another in listing order: the first file in that
// order that cannot be loaded is the one reported. Every step returns its
// failure as a value, or none.
//
// Memory the machine refuses is never taken for a damaged picture. Work
// that could not have it beside other work is done again alone, once the
// rest has ended (a picture's whole decode, at intake or as a column
// picture, and the opening of a file); what cannot have it alone is the
// caller's memory failure.
class Intake {
 public:
  // `settings` are read at each step and must outlive the intake.
  explicit Intake(const StripSettings& settings) : settings_(settings) {}
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Opens the named file, finds its decoder, checks the picture's header
  // and appends its image to `images`. A small picture is handed on to be
  // decoded whole beside intake; its image keeps no source until Finish.
  // The failure: the first picture in listing order that cannot be loaded
  // ("can't load image", an earlier one found damaged now, or this one), or
  // memory refused ("not enough memory"); `images` is then left as it was.
  std::optional<Failure> Add(const std::string& name, TList<TImage>& images);

  // Waits for the small pictures still being decoded and gives each image
  // its source back. The failure: a picture whose memory could not be had
  // even alone ("not enough memory"), after any earlier picture's.
  std::optional<Failure> Finish(const TList<TImage>& images);

  // The verdict on `images`, in listing order: decodes what is left of each
  // until one does not decode to its end, and returns its failure ("can't
  // load image" with its name, or `short_of_memory` when its memory could
  // not be had); none when every one loads. reports() then holds what the
  // libraries reported for the pictures looked at, the failing one included.
  std::optional<Failure> FirstUnloadable(const TList<TImage>& images, const Failure& short_of_memory);

  // The failure of the first picture of `images` that does not load (as
  // FirstUnloadable), else `failure` with `reports` (of a picture not in
  // `images`) after the pictures' own: what a run that decodes each file
  // whole before opening the next would have stopped at.
  Failure FirstOr(const TList<TImage>& images, Failure failure, const Failure& short_of_memory,
                  const std::string& reports = "");

  // What the decoding libraries reported (libpng's warnings and errors) for
  // the pictures that count, in listing order, as the last verdict found
  // them: every picture's after a strip was written or refused, those up to
  // the one that could not be loaded otherwise.
  const std::string& reports() const { return reports_; }
  // The same, moved out, for the run's end to show.
  std::string TakeReports() { return std::move(reports_); }

  // The run's worker threads, started at the first need.
  Workers& workers();
  // The run's verdict on its pictures, which the threads that decode them report to.
  PictureVerdict& verdict() { return verdict_; }

 private:
  // Opens the named file; a file whose memory could not be had beside the
  // whole decodes is opened again once they have ended.
  std::shared_ptr<TImage> Open(const std::string& name, std::string& reports, Refusal& why);
  // Decodes the picture whole now; false when it is damaged or its memory
  // cannot be had even alone (the picture then says which).
  bool DecodeNow(TImage& img);
  // Hands a small picture to the whole decodes; false, having done
  // nothing, when the open-file allowance leaves them no room.
  bool DecodeWholeBeside(const std::shared_ptr<TImage>& img);
  size_t FilesHeldByWholeDecodes() const;
  // Ends the whole decodes under way, if any: true when some were.
  bool SettleWholeDecodes();

  const StripSettings& settings_;
  size_t streaming_files_ = 0;
  std::string reports_;
  PictureVerdict verdict_;
  std::unique_ptr<Workers> workers_;
  // Made with the first small picture; ends with Finish. Declared after
  // the workers, so that its tasks end before they go.
  std::unique_ptr<WholeDecodes> whole_decodes_;
};
