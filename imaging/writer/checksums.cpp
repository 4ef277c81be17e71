#include "imaging/writer/checksums.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cassert>

namespace strip_png {

// Over a 1.9 GB strip libdeflate takes a fifth of zlib 1.2.13's time for
// the CRC and a fifteenth for the Adler-32; zlib still combines checksums.
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint64_t size) {
  return libdeflate_crc32(crc, data, static_cast<size_t>(size));
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, uint64_t size) {
  return libdeflate_adler32(adler, data, static_cast<size_t>(size));
}

uint32_t CrcCombine(uint32_t a, uint32_t b, uint64_t b_bytes) {
  // z_off_t is 32 bits on Windows: every length here is within a chunk.
  assert(b_bytes < (uint64_t{1} << 31));
  return static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(b_bytes)));
}

// zlib's combine is shift(a) XOR b for every a and b, so with b = 0 it
// moves a register on by zero bytes; a CRC is the register inverted on
// either side.
uint32_t CrcShift(uint32_t reg, uint64_t bytes) { return CrcCombine(reg, 0, bytes); }

uint32_t Crc32Zeros(uint32_t crc, uint64_t zeros) { return ~CrcShift(~crc, zeros); }

uint32_t CrcOfBytes(uint32_t reg, const uint8_t* data, uint64_t size) { return ~Crc32(~reg, data, size); }

uint32_t AdlerCombine(uint32_t a, uint32_t b, uint64_t b_bytes) {
  // zlib uses the length only modulo 65521, so any 64-bit length is exact.
  return static_cast<uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(b_bytes % kAdlerBase)));
}

uint32_t Adler32Zeros(uint32_t adler, uint64_t zeros) {
  const uint64_t a = adler & 0xFFFF, b = adler >> 16;
  return static_cast<uint32_t>((b + zeros % kAdlerBase * a) % kAdlerBase << 16 | a);
}

AdlerPart AdlerPart::Of(const uint8_t* data, uint64_t size, uint64_t after) {
  // From 1, `size` bytes leave A = 1 + sum and B = size + sum of each byte
  // times the bytes from it to the end of these.
  const uint32_t alone = Adler32(1, data, size);
  const uint64_t sum = ((alone & 0xFFFF) + kAdlerBase - 1) % kAdlerBase;
  const uint64_t weighted = ((alone >> 16) + kAdlerBase - size % kAdlerBase) % kAdlerBase;
  return {static_cast<uint32_t>(sum), static_cast<uint32_t>((weighted + after % kAdlerBase * sum) % kAdlerBase)};
}

void AdlerPart::Add(const AdlerPart& other) {
  a = (a + other.a) % kAdlerBase;
  b = (b + other.b) % kAdlerBase;
}

uint32_t AdlerPart::AddTo(uint32_t adler) const {
  return ((adler >> 16) + b) % kAdlerBase << 16 | ((adler & 0xFFFF) + a) % kAdlerBase;
}

}  // namespace strip_png
