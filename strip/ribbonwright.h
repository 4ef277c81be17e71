#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "strip/image.h"
#include "strip/intake.h"
#include "strip/list.h"
#include "strip/settings.h"

// The program's outline is written against a record and a small platform
// whose names and calls it borrows; they stay as it has them, in these
// headers and nowhere else, so that the outline reads against the code:
//   strip/ribbonwright.h          Ribbonwright, CreateRibbonwright,
//                                 AddImageToStrip, GenerateStrip, Free,
//                                 Images, StripImage, Width, Height (here)
//   strip/image.h                 TImage, CreateImage, LoadImage, the
//                                 image flags (DYNAMICIMAGE, ...)
//   strip/list.h                  TList, AddLast, Clear
//   imaging/pixels/pixmap.h       TPixmap, CreatePixmap, PixelPtr
//   imaging/pixels/pixel_format.h the PF_ formats, PF_STDFORMAT
//   imaging/pixels/convert_pixels.h  ConvertPixels
//   imaging/files/byte_stream.h   Read, Pos, Seek of a byte stream
//   imaging/files/folder.h        CurrentDir, LoadDir
//   imaging/rules/runtime_error.h TRuntimeException, TStreamException,
//                                 TStreamReadException, TStreamWriteException
//   driver/file_ext.h             FileExt
//   driver/run.h                  st, the run's one record
// Below them the engine is plain code in its own words: intake
// (intake.h), the plan, bands and writing of the strip (write_strip.h),
// each step's failure a value (Failure) that this record raises, once, as
// the outline asks.

// The run's strip builder: a face over the engine. Intake opens each
// picture and checks its header; GenerateStrip writes the strip, decoding
// the pixels band by band as it goes.
struct Ribbonwright {
  std::shared_ptr<TList<TImage>> Images;  // the pictures, in the order added
  // The strip's size, reported for the outline; the engine works from its
  // plan's 64-bit sums and never holds the strip's rows.
  std::shared_ptr<TImage> StripImage;
  float Width = 0;   // summed width of the strip
  float Height = 0;  // height of the strip

  // Takes the named file into Images (Intake::Add). Raises
  // TRuntimeException with intake's failure; Images is then left as it
  // was. Returns 0.
  int32_t AddImageToStrip(const std::string& FileName);

  // Writes Images as one strip named FileName (WriteStrip) and sets Width,
  // Height and StripImage. Raises TRuntimeException with the failure that
  // stopped it; nothing is written then, and StripImage stays null.
  // Returns 0. Called once per record: Width and Height add to what they
  // hold.
  int32_t GenerateStrip(const std::string& FileName);

  // Lets go of the pictures (closing their files), the engine and the strip.
  int32_t Free();

  // The engine's settings, read at each step.
  StripSettings settings;
  // The engine's intake, made at the first need.
  Intake& intake();

  Ribbonwright() = default;
  // The intake reads the settings where they are: the record stays put.
  Ribbonwright(const Ribbonwright&) = delete;
  Ribbonwright& operator=(const Ribbonwright&) = delete;

 private:
  // Adds Images to Width and Height, and makes StripImage of their size.
  void ReportSize();

  std::unique_ptr<Intake> intake_;
};

// A new builder with an empty list.
std::shared_ptr<Ribbonwright> CreateRibbonwright();
