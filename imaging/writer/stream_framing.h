#pragma once

// The zlib stream's bytes framed into the file: the stored blocks' headers
// among the raw bytes, the IDAT chunks' headers and CRCs around them. The
// framing of pieces and of column rows (framing.cpp) and the chain's head
// and tail (checksum_chain.cpp) share it.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/writer/big_endian.h"
#include "imaging/writer/checksums.h"
#include "imaging/writer/piece_sums.h"
#include "imaging/writer/png_layout.h"

namespace strip_png {

inline constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};

// The header of chunk `c`: its data length and type.
inline void ChunkHeader(const Layout& layout, uint64_t c, uint8_t* header) {
  constexpr uint64_t kChunk = Layout::kChunkBytes;
  const uint64_t start = c * kChunk;
  PutBigEndian32(header, static_cast<uint32_t>(std::min(start + kChunk, layout.stream_bytes()) - start));
  std::memcpy(header + 4, kIdat, 4);
}

// The header of stored block j.
inline void BlockHeader(const Layout& layout, uint64_t j, uint8_t* header) {
  const bool last = j + 1 == layout.block_count();
  const uint64_t length = last ? layout.raw_bytes() - j * layout.block_bytes() : layout.block_bytes();
  header[0] = last ? 1 : 0;  // BFINAL, BTYPE 00: stored
  header[1] = static_cast<uint8_t>(length);
  header[2] = static_cast<uint8_t>(length >> 8);
  header[3] = static_cast<uint8_t>(~length);
  header[4] = static_cast<uint8_t>(~length >> 8);
}

// Stream bytes [s, e): block headers, handed to made(p, n), and raw bytes,
// handed to raw(raw_offset, n) a block's worth at most.
template <typename Made, typename Raw>
void StreamBytes(const Layout& layout, uint64_t s, uint64_t e, Made&& made, Raw&& raw) {
  const uint64_t block = layout.block_bytes();
  const uint64_t period = block + 5;
  while (s < e) {
    const uint64_t j = (s - 2) / period;
    const uint64_t at = (s - 2) % period;
    uint64_t n;
    if (at < 5) {
      uint8_t header[5];
      BlockHeader(layout, j, header);
      n = std::min<uint64_t>(5 - at, e - s);
      made(header + at, n);
    } else {
      const uint64_t r = j * block + (at - 5);
      n = std::min(std::min((j + 1) * block, layout.raw_bytes()) - r, e - s);
      raw(r, n);
    }
    s += n;
  }
}

// Puts stream bytes [s0, s1) with the chunk headers that begin and the CRCs
// that end among them; `fill(s, e, emit)` makes stream bytes [s, e), never
// across a chunk edge, handing each stretch to emit(p, n, held), p null for
// zeros that others write. A shared chunk's CRC is handed to `shared` and
// written as 0, or, in the tail (`last`), completed. `out` takes the bytes
// as FramedPiece does: Put copies bytes made on the way (headers, CRCs,
// filter bytes), PutHeld takes pixels that stay where they are until the
// piece is written, PutAbsent passes over the bytes others write.
template <typename Out, typename Fill>
void FrameStream(const Layout& layout, uint64_t s0, uint64_t s1, Fill&& fill, Out& out, PieceSums& sums,
                 SharedCrcs* shared, bool last = false) {
  constexpr uint64_t kChunk = Layout::kChunkBytes;
  const uint64_t stream_bytes = layout.stream_bytes();
  for (uint64_t s = s0; s < s1;) {
    const uint64_t chunk_start = s / kChunk * kChunk;
    const uint64_t chunk_end = std::min(chunk_start + kChunk, stream_bytes);
    const bool begins = s == chunk_start;
    uint32_t crc = 0;
    if (begins) {
      uint8_t header[8];
      ChunkHeader(layout, chunk_start / kChunk, header);
      out.Put(header, 8);
      crc = Crc32(0, kIdat, 4);
    }
    const uint64_t e = std::min(s1, chunk_end);
    fill(s, e, [&](const uint8_t* p, uint64_t n, bool held) {
      if (p == nullptr) {
        crc = Crc32Zeros(crc, n);
        out.PutAbsent(n);
        return;
      }
      crc = Crc32(crc, p, n);
      if (held) {
        out.PutHeld(p, n);
      } else {
        out.Put(p, n);
      }
    });
    if (!begins) {
      sums.continues_chunk = true;
      sums.continued_crc = crc;
      sums.continued_bytes = e - s;
    }
    if (e == chunk_end) {
      uint8_t ending[4] = {0, 0, 0, 0};
      const uint64_t c = chunk_start / kChunk;
      if (!begins) {
        sums.closes_chunk = true;
        sums.closed_chunk = c;
        sums.crc_offset = layout.CrcOffset(c);
      } else if (shared && shared->Shared(c)) {
        if (last) {
          PutBigEndian32(ending, shared->Completed(c, crc));
        } else {
          shared->AddBandPart(c, crc);
        }
      } else {
        PutBigEndian32(ending, crc);
      }
      out.Put(ending, 4);
    } else if (begins) {
      sums.opens_chunk = true;
      sums.open_crc = crc;
    }
    s = e;
  }
}

}  // namespace strip_png
