/*
 * Checks that a PNG strip has exactly the layout the program writes: signature, an 8-bit RGBA
 * IHDR, IDAT chunks of 8192 bytes each but the last, an empty IEND and nothing after it.
 * CheckStrip reads the chunks and hands each IDAT's data, in order, both to StoredStream, which
 * walks the zlib stream as stored deflate blocks of fixed size holding unfiltered rows, and to
 * zlib's own inflate. Both must end exactly with the data. Only when all of that passes is the
 * stream rewound and read again row by row through libpng, which can also keep the pixels. The
 * first problem found is returned as text in StripCheck.problem, empty when the file passes.
 * StripFileBytes gives the size such a file has.
 */
#include "tests/support/strip_check.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace testing_support {

namespace {

// Stream bytes each IDAT chunk carries; every chunk but the last must hold exactly this many, and
// CheckStrip's chunk buffer is this size.
constexpr uint64_t kChunkStream = 8192;

// Big-endian order, as PNG lengths and CRCs and the zlib Adler-32 are stored.
uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// True only when all n bytes arrived; a read cut short by the end of the file leaves gcount below
// n.
bool ReadExactly(std::istream& in, uint8_t* to, uint64_t n) {
  in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
  return static_cast<uint64_t>(in.gcount()) == n;
}

// The zlib stream's stored blocks, fed a chunk's data at a time.
class StoredStream {
 public:
  // row_bytes counts one row's filter byte and pixels, raw_bytes all rows together, block_bytes
  // what each stored block but the last must hold.
  StoredStream(uint64_t row_bytes, uint64_t raw_bytes, uint64_t block_bytes)
      : row_bytes_(row_bytes), raw_expected_(raw_bytes), block_bytes_(block_bytes) {}

  // Header fields are gathered a byte at a time in held_, since an IDAT boundary may split them;
  // block data is taken in whole runs up to the block's end. Once a problem is set, the rest of
  // the input is ignored.
  void Feed(const uint8_t* data, uint64_t size) {
    while (size > 0 && problem_.empty()) {
      uint64_t used = 1;
      switch (state_) {
        case State::kHeader:
        case State::kBlockHeader:
        case State::kAdler:
          held_[held_count_++] = *data;
          if (held_count_ == Wanted()) TakeHeld();
          break;
        case State::kBlockData:
          used = std::min(size, block_left_);
          TakeRaw(data, used);
          block_left_ -= used;
          if (block_left_ == 0) state_ = final_ ? State::kAdler : State::kBlockHeader;
          break;
        case State::kDone:
          problem_ = "bytes after the Adler-32";
          return;
      }
      data += used;
      size -= used;
    }
  }

  // The first rule broken, or "" once the stream ended as it must.
  std::string Finish() const {
    if (!problem_.empty()) return problem_;
    if (state_ != State::kDone) return "the zlib stream ends early";
    if (raw_ != raw_expected_) return "raw bytes " + std::to_string(raw_) + ", not " + std::to_string(raw_expected_);
    return "";
  }

 private:
  // The order a stream is read in: the zlib header, then each block's header and data, then after
  // the final block the Adler-32.
  enum class State { kHeader, kBlockHeader, kBlockData, kAdler, kDone };

  // Bytes held_ gathers before TakeHeld: 2 for the zlib header, 5 for a stored block's header (one
  // byte of bits, then LEN and NLEN), 4 for the Adler-32.
  size_t Wanted() const { return state_ == State::kHeader ? 2 : state_ == State::kBlockHeader ? 5 : 4; }

  void TakeHeld() {
    const uint8_t* h = held_;
    held_count_ = 0;
    switch (state_) {
      case State::kHeader:
        // 78 01 is deflate with a 32 KiB window and FLEVEL 0, the header zlib writes at level 0.
        if (h[0] != 0x78 || h[1] != 0x01) problem_ = "zlib header is not 78 01";
        state_ = State::kBlockHeader;
        return;
      case State::kBlockHeader: {
        // Bit 0 is BFINAL and bits 1 and 2 the block type, which must be 0 (stored); the five bits
        // above pad the byte and must be zero as well.
        if ((h[0] & 0x06) != 0 || (h[0] & ~7) != 0) {
          problem_ = "block " + std::to_string(blocks_) + " is not stored";
          return;
        }
        final_ = h[0] & 1;
        // LEN and NLEN are little-endian, as deflate stores them.
        const uint32_t length = h[1] | h[2] << 8;
        const uint32_t check = h[3] | h[4] << 8;
        if ((length ^ 0xFFFF) != check) problem_ = "block " + std::to_string(blocks_) + ": NLEN is not ~LEN";
        // Every block but the last holds block_bytes_ raw bytes; the last the rest.
        const uint64_t left = raw_expected_ > raw_ ? raw_expected_ - raw_ : 0;
        // Worked example: 100000 raw bytes with block_bytes 65535 give a first block of 65535, not
        // final, then one of 34465, final, since only 34465 were left.
        const uint64_t want = std::min(left, block_bytes_);
        if (length != want || final_ != (left <= block_bytes_))
          problem_ = "block " + std::to_string(blocks_) + " holds " + std::to_string(length) +
                     (final_ ? " (final)" : "") + " raw bytes, not " + std::to_string(want);
        ++blocks_;
        block_left_ = length;
        // A block of length 0 has no data state and goes straight to the next header, or to the
        // Adler-32 when it is final.
        state_ = length > 0 ? State::kBlockData : final_ ? State::kAdler : State::kBlockHeader;
        return;
      }
      case State::kAdler:
        // The Adler-32 of all raw bytes, kept by TakeRaw, compared with the four bytes after the
        // final block.
        if (Big32(h) != adler_) problem_ = "Adler-32 differs";
        state_ = State::kDone;
        return;
      default:
        return;
    }
  }

  // Updates the running Adler-32 and checks that each filter byte in this run is 0 (None); n never
  // exceeds a block's 16-bit LEN, so the uInt cast holds. Worked example: row_bytes 5 and raw_ 7
  // put the first filter byte at (5 - 2) % 5 = 3, raw offset 10, the start of row 2.
  void TakeRaw(const uint8_t* data, uint64_t n) {
    adler_ = static_cast<uint32_t>(adler32(adler_, data, static_cast<uInt>(n)));
    // Filter bytes are at multiples of the row's length.
    for (uint64_t at = (row_bytes_ - raw_ % row_bytes_) % row_bytes_; at < n; at += row_bytes_)
      if (data[at] != 0) {
        problem_ = "row " + std::to_string((raw_ + at) / row_bytes_) + " has filter " + std::to_string(data[at]);
        return;
      }
    raw_ += n;
  }

  uint64_t row_bytes_, raw_expected_, block_bytes_;
  State state_ = State::kHeader;
  // Room for the longest field gathered, a stored block's 5-byte header.
  uint8_t held_[5] = {};
  size_t held_count_ = 0;
  // BFINAL of the current block: whether its data is followed by another block header or by the
  // Adler-32.
  bool final_ = false;
  uint64_t block_left_ = 0, blocks_ = 0, raw_ = 0;
  // An Adler-32 starts at 1, as zlib defines it.
  uint32_t adler_ = 1;
  std::string problem_;
};

// zlib's own inflate over the same stream: it must end exactly at the
// stream's end, its Adler-32 checked.
class Inflation {
 public:
  // If inflateInit fails, ok_ stays false and every later Feed does nothing.
  Inflation() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflation() { inflateEnd(&z_); }
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;

  // Inflates into out_, keeping only the count of bytes made. Z_BUF_ERROR means no progress for
  // now, not a failure; input left over after Z_STREAM_END, in this call or a later one, sets ok_
  // false.
  void Feed(const uint8_t* data, uint64_t size) {
    if (!ok_) return;
    if (ended_) {
      if (size > 0) ok_ = false;
      return;
    }
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(size);
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = out_;
      z_.avail_out = sizeof out_;
      const int status = inflate(&z_, Z_NO_FLUSH);
      out_bytes_ += sizeof out_ - z_.avail_out;
      if (status == Z_STREAM_END) ended_ = true;
      else if (status != Z_OK && status != Z_BUF_ERROR) ok_ = false;
      if (!ok_) return;
    }
    if (z_.avail_in > 0) ok_ = false;  // past the stream's end
  }

  std::string Finish(uint64_t raw_bytes) const {
    // With no zlib message, the failure is taken to be data after the stream.
    if (!ok_) return std::string("zlib inflate fails: ") + (z_.msg ? z_.msg : "data after the stream");
    if (!ended_) return "zlib inflate does not reach the stream's end";
    if (out_bytes_ != raw_bytes) return "zlib inflates " + std::to_string(out_bytes_) + " bytes";
    return "";
  }

 private:
  z_stream z_{};
  // Emptied on every round of the loop; it only bounds how much one inflate call yields.
  uint8_t out_[1 << 16];
  uint64_t out_bytes_ = 0;
  bool ok_ = false, ended_ = false;
};

// libpng reading the file through, row by row. Plain data: it is touched on
// both sides of a longjmp.
struct LibpngRead {
  // The stream OnRead takes the file's bytes from.
  std::istream* in;
  // Filled by the error or warning handler just before it jumps back.
  char message[256];
};

// Records libpng's words and jumps back to the setjmp in ReadRowsGuarded, which then returns
// false.
void OnReadError(png_structp png, png_const_charp text) {
  auto* read = static_cast<LibpngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "libpng error: %s", text);
  png_longjmp(png, 1);
}

void OnReadWarning(png_structp png, png_const_charp text) {
  // A strip the program made gives libpng nothing to warn of.
  auto* read = static_cast<LibpngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "libpng warning: %s", text);
  // So a warning fails the check just as an error does.
  png_longjmp(png, 1);
}

// A short read becomes a libpng error, which reaches OnReadError with the text "file ends early".
void OnRead(png_structp png, png_bytep data, size_t size) {
  auto* read = static_cast<LibpngRead*>(png_get_io_ptr(png));
  if (!ReadExactly(*read->in, data, size)) png_error(png, "file ends early");
}

// No C++ object with a destructor lives in this frame.
bool ReadRowsGuarded(png_structp png, png_infop info, uint8_t* row, uint8_t* pixels, uint64_t row_bytes) {
  // Reached again by any libpng error or warning during the read below; the read then counts as
  // failed.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    // Rows go into the caller's buffer at y times row_bytes, or, when no pixels are kept, all into
    // the one scratch row.
    png_read_row(png, pixels ? pixels + y * row_bytes : row, nullptr);
  }
  // Reads the chunks after the last row as well, through IEND.
  png_read_end(png, nullptr);
  return true;
}

std::string ReadWithLibpng(std::istream& in, uint64_t row_bytes, uint8_t* pixels) {
  LibpngRead read{&in, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnReadError, OnReadWarning);
  if (!png) return "libpng: no memory";
  png_infop info = png_create_info_struct(png);
  // The same one-million side limit CheckStrip already applied to the IHDR.
  png_set_user_limits(png, 1000000, 1000000);
  png_set_read_fn(png, &read, OnRead);
  // Scratch row, used only when pixels is null; row_bytes here is a row's pixel bytes, without the
  // filter byte.
  std::vector<uint8_t> row(row_bytes);
  const bool ok = info && ReadRowsGuarded(png, info, row.data(), pixels, row_bytes);
  // Runs on both paths after the guarded read, so the read state is freed whether or not libpng
  // jumped.
  png_destroy_read_struct(&png, &info, nullptr);
  return ok ? "" : std::string(read.message);
}

}  // namespace

// Worked example, 1 x 1: raw is 1 + 4 = 5; if one block holds it, stream is 2 + 5 + 5 + 4 = 16 and
// the file 45 + 16 + 12 = 73, where 45 is 8 signature, 25 IHDR and 12 IEND bytes.
uint64_t StripFileBytes(uint64_t width, uint64_t height) {
  const uint64_t raw = (1 + 4 * width) * height;
  // 2 bytes of zlib header, 5 header bytes for each stored block of at most kStripBlockBytes, then
  // the 4-byte Adler-32.
  const uint64_t stream = 2 + raw + 5 * ((raw + kStripBlockBytes - 1) / kStripBlockBytes) + 4;
  return 45 + stream + 12 * ((stream + kChunkStream - 1) / kChunkStream);
}

StripCheck CheckStrip(std::istream& in, bool keep_pixels, uint64_t block_bytes) {
  StripCheck check;
  std::string& problem = check.problem;
  // Signature (8) plus the whole IHDR chunk: length 4, type 4, data 13 and CRC 4, 33 bytes in all.
  uint8_t head[33];
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!ReadExactly(in, head, 33) || std::memcmp(head, kSignature, 8) != 0) {
    problem = "no PNG signature and IHDR";
    return check;
  }
  const uint8_t* ihdr = head + 8;
  // Bit depth 8, colour type 6 (RGBA), deflate, base filter method and no interlace.
  static const uint8_t kIhdrRest[5] = {8, 6, 0, 0, 0};
  check.width = Big32(ihdr + 8);
  check.height = Big32(ihdr + 12);
  // The CRC covers the type and the 13 data bytes, 17 bytes from ihdr + 4.
  if (Big32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) problem = "no IHDR of 13 bytes first";
  else if (Big32(ihdr + 21) != crc32(0, ihdr + 4, 17)) problem = "IHDR CRC";
  else if (check.width == 0 || check.height == 0 || check.width > 1000000 || check.height > 1000000)
    problem = "IHDR size " + std::to_string(check.width) + " x " + std::to_string(check.height);
  else if (std::memcmp(ihdr + 16, kIhdrRest, 5) != 0) problem = "IHDR is not 8-bit RGBA, deflate, no interlace";
  if (!problem.empty()) return check;

  // With both sides capped at a million, these products stay well inside 64 bits.
  const uint64_t row_bytes = 1 + 4 * uint64_t{check.width};
  const uint64_t raw_bytes = row_bytes * check.height;
  StoredStream stored(row_bytes, raw_bytes, block_bytes);
  // On the heap, since it carries a 64 KiB output buffer.
  const auto inflation = std::make_unique<Inflation>();
  std::vector<uint8_t> data(kChunkStream);
  // file_bytes starts past the signature and IHDR; last_length starts at 8192 so that the first
  // IDAT passes the test that the chunk before it was full.
  uint64_t file_bytes = 33, stream_bytes = 0, chunks = 0, last_length = kChunkStream;
  for (;;) {
    uint8_t header[8];
    if (!ReadExactly(in, header, 8)) {
      problem = "file ends before IEND";
      return check;
    }
    const uint32_t length = Big32(header);
    const std::string type(header + 4, header + 8);
    const std::string where = type + " chunk " + std::to_string(chunks);
    if (type == "IEND") {
      uint8_t crc[4];
      // IEND's CRC covers only its four type bytes.
      if (length != 0 || !ReadExactly(in, crc, 4) || Big32(crc) != crc32(0, header + 4, 4)) {
        problem = "IEND is not empty with its CRC";
        return check;
      }
      file_bytes += 12;
      char extra;
      // A byte after IEND fails the check; the loop still ends, and the return below reports it.
      if (in.read(&extra, 1).gcount() != 0) problem = "bytes after IEND";
      break;
    }
    // Only IDAT may come between IHDR and IEND; any IDAT after one shorter than 8192 is refused,
    // and so is an empty chunk or one too long for data's buffer.
    if (type != "IDAT") problem = "a " + type + " chunk";
    else if (last_length != kChunkStream) problem = "IDAT chunk before " + where + " holds " + std::to_string(last_length) + " bytes, not 8192";
    else if (length == 0 || length > kChunkStream) problem = where + " holds " + std::to_string(length) + " bytes";
    if (!problem.empty()) return check;
    uint8_t crc[4];
    if (!ReadExactly(in, data.data(), length) || !ReadExactly(in, crc, 4)) {
      problem = where + " is cut short";
      return check;
    }
    uLong expected = crc32(0, header + 4, 4);
    expected = crc32(expected, data.data(), length);
    if (Big32(crc) != expected) {
      problem = where + ": CRC differs";
      return check;
    }
    // Both readers see every chunk's data in order, so a field split across two chunks is put
    // together by each.
    stored.Feed(data.data(), length);
    inflation->Feed(data.data(), length);
    file_bytes += 12 + length;
    stream_bytes += length;
    last_length = length;
    ++chunks;
  }
  if (!problem.empty()) return check;
  // Checked in order, stopping at the first that fails: an IDAT was seen, the stored-block walk,
  // zlib's inflate, then the size.
  if (chunks == 0) problem = "no IDAT";
  else if (!(problem = stored.Finish()).empty()) return check;
  else if (!(problem = inflation->Finish(raw_bytes)).empty()) return check;
  else if (file_bytes != 45 + stream_bytes + 12 * chunks)
    problem = "size " + std::to_string(file_bytes) + " is not 45 + L + 12 n";
  if (!problem.empty()) return check;

  // Clears the end-of-file state the last read set, so that seekg can rewind the stream for
  // libpng.
  in.clear();
  in.seekg(0);
  // Pixels without filter bytes, one fewer per row than raw_bytes: 4 x width x height.
  if (keep_pixels) check.rgba.resize(raw_bytes - check.height);
  // libpng reads the whole file once more; its message, or "" on success, becomes the result.
  problem = ReadWithLibpng(in, row_bytes - 1, keep_pixels ? check.rgba.data() : nullptr);
  return check;
}

StripCheck CheckStripFile(const std::filesystem::path& path, bool keep_pixels) {
  std::ifstream in(path, std::ios::binary);
  StripCheck check;
  if (!in) {
    check.problem = "cannot open " + path.string();
    return check;
  }
  // With the block size the declaration gives as default.
  return CheckStrip(in, keep_pixels);
}

StripCheck CheckStripBytes(const std::vector<uint8_t>& file, bool keep_pixels, uint64_t block_bytes) {
  // The bytes are copied into a string stream, which CheckStrip can read and then rewind.
  std::istringstream in(std::string(file.begin(), file.end()));
  return CheckStrip(in, keep_pixels, block_bytes);
}

// Reads any PNG to 8-bit RGBA through libpng's simplified reader, with none of CheckStrip's checks
// of structure; on a refusal only problem is set and rgba is left empty.
StripCheck ReadRgba(const std::vector<uint8_t>& file) {
  StripCheck read;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    read.problem = std::string("libpng: ") + image.message;
    return read;
  }
  image.format = PNG_FORMAT_RGBA;
  read.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, read.rgba.data(), 0, nullptr)) {
    read.problem = std::string("libpng: ") + image.message;
    read.rgba.clear();
    return read;
  }
  read.width = image.width;
  read.height = image.height;
  return read;
}

}  // namespace testing_support
