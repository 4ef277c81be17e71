#include "imaging/decoders/decoder_chain.h"

#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/jpeg_decoder.h"
#include "imaging/decoders/png_decoder.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/decoders/tga_decoder.h"

const OpenPictureFn kPictureDecoders[4] = {OpenTga, OpenPng, OpenJpeg, OpenBmp};

OpenedPicture OpenPicture(const std::string& name) {
  std::unique_ptr<ByteStream> file = FileReadStream::Open(name);
  if (!file) return {nullptr, "", Refusal::kUnreadable};
  return OpenPicture(std::move(file));
}

OpenedPicture OpenPicture(std::unique_ptr<ByteStream> file) {
  OpenedPicture opened;
  opened.refusal = Refusal::kNotThisFormat;
  for (const OpenPictureFn open : kPictureDecoders) {
    Refusal why = Refusal::kNotThisFormat;
    try {
      file->Seek(0);
      opened.picture = open(*file, opened.messages, why);
    } catch (const TStreamException&) {
      // This decoder could not read the file; the next one may.
      why = Refusal::kUnreadable;
    }
    if (opened.picture) break;
    if (opened.refusal == Refusal::kNotThisFormat) opened.refusal = why;
  }
  if (!opened.picture) return opened;
  opened.refusal = Refusal::kNone;
  // A picture decoded whole waits for its turn; its file then costs no
  // memory meanwhile.
  if (opened.picture->decoded_whole_first()) file->Rest();
  opened.picture->TakeOver(opened.messages,
                           opened.picture->streams_from_file() ? std::move(file) : nullptr);
  return opened;
}
