#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "strip/image.h"
#include "strip/list.h"
#include "strip/band_pipeline.h"
#include "strip/verdict.h"
#include "strip/whole_decodes.h"
#include "strip/workers.h"

#include "imaging/rules/failure.h"

// How a run cuts its work. The outcome never depends on it: the defaults
// suit a desktop, and tests make both small so that little pictures take
// every road big ones do.
struct StripTuning {
  // Pictures up to this many bytes of RGBA are decoded whole at intake, on
  // threads beside it, and their files closed: a folder of thousands of
  // icons then holds few files open, and the cost is a few megabytes at most.
  uint64_t decode_whole_up_to_bytes = 256 * 1024;
  // A band is this many bytes of the strip or band_rows_at_least rows,
  // whichever is more: large enough that handing bands between threads
  // costs nothing, small enough that two of them stay a few megabytes.
  uint64_t band_bytes = 2 << 20;
  // A JPEG decoder makes its rows 8 or 16 at a time. In a band thinner than
  // that, one band of a very wide strip holds all of its pictures' decoding
  // and the next few none, and the writer waits on the busy one: on forty
  // phone photos side by side, 3-row bands took a quarter longer than 16.
  uint32_t band_rows_at_least = 16;
};

// The run's strip builder. Intake opens each picture and checks its header;
// the pixels are decoded band by band while the strip is written, so a run
// holds a band of the strip and each open picture's decoder, never the
// pictures or the strip whole.
//
// Whatever order the work is done in, the outcome is that of decoding each
// file whole, one after another in listing order, and then writing the
// strip: the first file in that order that cannot be loaded is the one
// reported, and a strip that cannot be made is reported only when every
// picture loads.
//
// Memory the machine refuses is never taken for a damaged picture. Work
// that could not have it beside other work is done again alone, once the
// rest has ended (a picture's whole decode, at intake or as a column
// picture, and the opening of a file); what cannot have it alone ends the
// run with "not enough memory" (at intake) or "not enough memory for a
// strip of W x H pixels" (once the strip is planned).
struct Ribbonwright {
  std::shared_ptr<TList<TImage>> Images;  // the pictures, in the order added
  // The strip's size, reported for the outline (image.h); the run itself
  // works from the plan's 64-bit sums and never holds the strip's rows.
  std::shared_ptr<TImage> StripImage;
  float Width = 0;   // summed width of the strip
  float Height = 0;  // height of the strip

  // What the decoding libraries reported (libpng's warnings and errors) for
  // the pictures that count, in listing order: all of them after a strip
  // was written or refused, those up to the one that could not be loaded
  // otherwise. The caller shows it before anything else.
  std::string Messages;

  // Files the pictures may keep open, those that stream and the small ones
  // waiting for their whole decode; pictures past that many are decoded
  // whole at intake, at once, and their files closed.
  size_t StreamingFilesAllowed = 0;

  StripTuning Tuning;
  // The most pixel memory one picture may declare, and the bands take;
  // tests make it small.
  uint64_t PixelBudget = DefaultPixelBudget();

  // Opens the named file, finds its decoder and checks the picture's header;
  // small pictures are handed on to be decoded whole beside intake, and
  // the image keeps no source until FinishIntake. Raises TRuntimeException
  // "can't load image <name>" for the first picture in listing order that
  // cannot be loaded (an earlier one found damaged now, or this one), or
  // "not enough memory"; Images is then left as it was. Returns 0.
  int32_t AddImageToStrip(const std::string& FileName);

  // Waits for the small pictures still being decoded and gives each image
  // its source back. GenerateStrip begins with it; it raises "not enough
  // memory" (after any earlier picture's failure) for a picture whose
  // memory could not be had even alone.
  void FinishIntake();

  // Writes every picture of Images side by side, left to right in list
  // order, top-aligned, as one RGBA PNG named FileName, as wide as all of
  // them and as high as the tallest; what no picture covers is transparent
  // black. Raises TRuntimeException when a picture turns out damaged
  // ("can't load image <name>") or the strip cannot be written (a size
  // png_size.h refuses, "can't write image <name>", "Error writing to
  // stream", or "not enough memory for a strip of W x H pixels" when not
  // even a band of it fits); nothing is written then. Returns 0. Called
  // once per record: Width and Height add to what they hold.
  int32_t GenerateStrip(const std::string& FileName);

  // Lets go of the pictures (closing their files) and the strip.
  int32_t Free();

 private:
  // The verdict on the pictures, in listing order: decodes what is left of
  // each until one does not decode to its end, and returns its name; none
  // when every one loads. Messages then holds what the libraries reported
  // for the pictures looked at, the failing one included.
  // Its failure: "can't load image" with its name, or short_of_memory_
  // when its memory could not be had.
  std::optional<Failure> FirstUnloadable();
  // Raises the failure of the first picture that does not load, else
  // `failure`, with `messages` (of a picture not yet in Images) after the
  // pictures' own.
  [[noreturn]] void FailFirst(const Failure& failure, const std::string& messages = "");
  // Adds the pictures to Width and Height, in listing order.
  void AddToSize();

  void AddPicture(const std::string& name);
  // Opens the named file; a file whose memory could not be had beside the
  // whole decodes is opened again once they have ended.
  std::shared_ptr<TImage> Open(const std::string& name, std::string& messages, Refusal& why);
  // Decodes the picture whole now; false when it is damaged or its memory
  // cannot be had even alone (the picture then says which).
  bool DecodeNow(TImage& img);
  // Hands a small picture to the whole decodes; false, having done
  // nothing, when the open-file allowance leaves them no room.
  bool DecodeWholeBeside(const std::shared_ptr<TImage>& img);
  size_t FilesHeldByWholeDecodes() const;
  // Ends the whole decodes under way, if any: true when some were.
  bool SettleWholeDecodes();

 public:
  // The run's worker threads, started at the first need.
  Workers& workers();
  // The run's verdict on its pictures (see PictureVerdict).
  PictureVerdict& verdict() { return verdict_; }

 private:
  size_t streaming_files_ = 0;
  PictureVerdict verdict_;
  // What memory refused is reported as: at intake the bare words, once the
  // strip is planned its size.
  Failure short_of_memory_ = Failure::Of(Failure::Kind::kNoMemory);
  std::unique_ptr<Workers> workers_;
  // Made with the first small picture; ends with FinishIntake. Declared
  // after the workers, so that its tasks end before they go.
  std::unique_ptr<WholeDecodes> whole_decodes_;
};

// A new builder with an empty list.
std::shared_ptr<Ribbonwright> CreateRibbonwright();
