/*
 * Keeps a process-wide list of decoders, newest first, and offers a stream to each in turn from
 * the same starting position until one returns a pixmap.
 */
#include "imaging/image_loader.h"

#include <vector>

#include "imaging/runtime_error.h"

namespace {

std::vector<TPixmapLoader>& Loaders() {
  static std::vector<TPixmapLoader> loaders;
  return loaders;
}

}  // namespace

void RegisterPixmapLoader(const TPixmapLoader& loader) {
  Loaders().insert(Loaders().begin(), loader);
}

void ClearPixmapLoaders() { Loaders().clear(); }

std::shared_ptr<TPixmap> DecodeWithLoaders(ByteStream& stream) {
  const uint64_t start = stream.Pos();
  for (const TPixmapLoader& loader : Loaders()) {
    try {
      // Rewinding before every attempt undoes whatever an earlier decoder read; exceptions of
      // other types pass through to the caller.
      stream.Seek(start);
      if (auto pixmap = loader.LoadPixmap(stream)) return pixmap;
    } catch (const TStreamException&) {
      // This decoder could not read the file; the next one may.
    }
  }
  return nullptr;
}
