// The platform layer on Linux and other POSIX systems: physical memory and
// zeroed pages.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes);
}

namespace {

constexpr size_t kHuge = size_t{2} << 20;

// A block a little short of a whole number of huge pages is mapped rounded
// up to one (at most an eighth more), so that its end is huge too.
size_t MappedBytes(size_t bytes) {
  const size_t whole_huge = (bytes + kHuge - 1) / kHuge * kHuge;
  return whole_huge - bytes <= bytes / 8 ? whole_huge : bytes;
}

}  // namespace

uint8_t* AllocateZeroedPages(size_t bytes) {
  // Where a first touch of a page is dear (under some hypervisors a fault
  // costs over 10 microseconds), huge pages cut that cost hundreds of
  // times; they need 2 MiB-aligned memory, so a larger block is mapped
  // with room to align it, and what lies outside is given back.
  bytes = MappedBytes(bytes);
  const size_t room = bytes >= kHuge ? kHuge : 0;
  void* memory = mmap(nullptr, bytes + room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(memory);
  if (room != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto round_up = [page](size_t n) { return (n + page - 1) / page * page; };
    const size_t mapped = round_up(bytes + room);
    const size_t head = (kHuge - reinterpret_cast<uintptr_t>(start) % kHuge) % kHuge;
    const size_t kept = round_up(bytes);
    if (head != 0) munmap(start, head);
    if (mapped - head - kept != 0) munmap(start + head + kept, mapped - head - kept);
    start += head;
  }
#ifdef MADV_HUGEPAGE
  madvise(start, bytes, MADV_HUGEPAGE);
#endif
  return start;
}

void ReleasePages(uint8_t* memory, size_t bytes) { munmap(memory, MappedBytes(bytes)); }

}  // namespace platform
