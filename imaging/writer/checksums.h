#pragma once

// The strip file's two checksums, CRC-32 (each chunk) and Adler-32 (the zlib
// stream), taken over parts of their data made by different threads at
// different times and put together afterwards.
//
// Both are affine in the data. A message's checksum therefore equals the
// checksum of the same message with some of its bytes read as zeros,
// combined with what those bytes add at their place:
// - CRC-32: XOR with the CRC register those bytes alone leave, started from
//   0, moved on by the bytes that follow them (CrcOfBytes, CrcShift);
// - Adler-32: each byte adds itself to A and itself times the number of
//   bytes from it to the end of the message to B (AdlerPart).
// This is what lets a picture be written straight into its columns while
// the rest of each chunk is made elsewhere.

#include <cstdint>

namespace strip_png {

// Adler-32's sums are taken modulo this prime, the largest below 65536.
inline constexpr uint32_t kAdlerBase = 65521;

// libdeflate's: zlib's values, faster (carry-less multiplication where the
// processor has it).
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint64_t size);
uint32_t Adler32(uint32_t adler, const uint8_t* data, uint64_t size);

// The CRC-32 of A then B from those of A and B; B under 2 GiB.
uint32_t CrcCombine(uint32_t a, uint32_t b, uint64_t b_bytes);
// The CRC-32 of what `crc` covers followed by `zeros` zero bytes, under 2 GiB.
uint32_t Crc32Zeros(uint32_t crc, uint64_t zeros);
// The CRC register (no pre- or post-conditioning) that `data` alone leaves
// from 0, continued from `reg`.
uint32_t CrcOfBytes(uint32_t reg, const uint8_t* data, uint64_t size);
// That register once `bytes` more zero bytes have gone through it (under 2 GiB).
uint32_t CrcShift(uint32_t reg, uint64_t bytes);

// The Adler-32 of A then B from those of A and B; any length.
uint32_t AdlerCombine(uint32_t a, uint32_t b, uint64_t b_bytes);
// The Adler-32 of what `adler` covers followed by `zeros` zero bytes.
uint32_t Adler32Zeros(uint32_t adler, uint64_t zeros);

// What some bytes add to a message's Adler-32 sums, modulo kAdlerBase.
struct AdlerPart {
  uint32_t a = 0;  // to A: the bytes' sum
  uint32_t b = 0;  // to B: each byte times the bytes from it to the end

  // `size` bytes followed by `after` more bytes of the message.
  static AdlerPart Of(const uint8_t* data, uint64_t size, uint64_t after);
  void Add(const AdlerPart& other);
  // The Adler-32 of a message whose checksum with these bytes read as
  // zeros is `adler`.
  uint32_t AddTo(uint32_t adler) const;
};

}  // namespace strip_png
