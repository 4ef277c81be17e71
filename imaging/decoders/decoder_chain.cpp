#include "imaging/decoders/decoder_chain.h"

#include <new>

#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/jpeg_decoder.h"
#include "imaging/decoders/png_decoder.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/decoders/tga_decoder.h"

const OpenPictureFn kPictureDecoders[4] = {OpenTga, OpenPng, OpenJpeg, OpenBmp};

OpenedPicture OpenPicture(const std::string& name, uint64_t pixel_budget) {
  std::unique_ptr<ByteStream> file = FileReadStream::Open(name);
  if (!file) return Refused(Refusal::kUnreadable);
  return OpenPicture(std::move(file), pixel_budget);
}

OpenedPicture OpenPicture(std::unique_ptr<ByteStream> file, uint64_t pixel_budget) {
  OpenedPicture opened = Refused(Refusal::kNotThisFormat);
  for (const OpenPictureFn open : kPictureDecoders) {
    OpenedPicture tried;
    try {
      file->Seek(0);
      tried = open(*file, pixel_budget);
    } catch (const TStreamException&) {
      // The file could not be read again from its start; the next decoder may.
      tried.refusal = Refusal::kUnreadable;
    } catch (const std::bad_alloc&) {
      tried.refusal = Refusal::kNoMemory;
    }
    opened.reports += tried.reports;
    opened.picture = std::move(tried.picture);
    if (opened.picture) break;
    // A decoder that could not have the memory to look may be the file's
    // own: no later one decides for it.
    if (tried.refusal == Refusal::kNoMemory) {
      opened.refusal = Refusal::kNoMemory;
      return opened;
    }
    if (opened.refusal == Refusal::kNotThisFormat) opened.refusal = tried.refusal;
  }
  if (!opened.picture) return opened;
  opened.refusal = Refusal::kNone;
  // A picture decoded whole waits for its turn; its file then costs no
  // memory meanwhile.
  if (opened.picture->decoded_whole_first()) file->Rest();
  opened.picture->TakeOver(opened.reports,
                           opened.picture->streams_from_file() ? std::move(file) : nullptr);
  return opened;
}
