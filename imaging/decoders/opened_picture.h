#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "imaging/decoders/picture_source.h"
#include "imaging/decoders/refusal.h"
#include "imaging/files/byte_stream.h"
#include "imaging/rules/runtime_error.h"

// A header of its own: the decoders give this, and the chain includes them.

// What opening a file gave: the picture, or null when the file is not taken.
// `refusal` says why there is none (kNotThisFormat for a file of another
// kind), and is kNone with a picture. `reports` holds what the libraries
// reported while the file was opened; whoever keeps the picture hands them
// to it (PictureSource::TakeOver), so that they come before its own.
struct OpenedPicture {
  std::unique_ptr<PictureSource> picture;
  std::string reports;
  Refusal refusal = Refusal::kNone;
};

// What a decoder's opening step gives: a file it does not take, or its
// picture. The reports come apart (RunOpeningStep).
inline OpenedPicture Refused(Refusal why) { return {nullptr, "", why}; }
inline OpenedPicture Taken(std::unique_ptr<PictureSource> picture) {
  return {std::move(picture), "", Refusal::kNone};
}

// What a picture its library gave up on leaves as: the stream's own error,
// if it raised one under the library (kept aside there: an exception must
// not cross the library's frames), else refused for `why`.
inline OpenedPicture RefusedUnlessStreamFailed(const std::exception_ptr& stream_error, Refusal why) {
  if (stream_error) std::rethrow_exception(stream_error);
  return Refused(why);
}

// A decoder's opening step: what it made of the file at the stream's
// position, refusing a picture whose pixels would take more than
// `pixel_budget` bytes. Its library's reports are appended to `reports`,
// which become the result's reports; `reports` lives outside the step so
// that they stay when the stream fails under it.
using OpeningStep = OpenedPicture (*)(ByteStream& in, uint64_t pixel_budget, std::string& reports);

// Runs a decoder's opening step. A stream that fails under it (its
// exception, let go by the step) leaves the file unreadable: the decoder
// has refused it.
inline OpenedPicture RunOpeningStep(OpeningStep step, ByteStream& in, uint64_t pixel_budget) {
  std::string reports;
  OpenedPicture opened;
  try {
    opened = step(in, pixel_budget, reports);
  } catch (const TStreamException&) {
    opened = Refused(Refusal::kUnreadable);
  }
  opened.reports = std::move(reports);
  return opened;
}
