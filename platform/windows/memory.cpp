// The platform layer on Windows: physical memory and zeroed pages.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace platform {

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

uint8_t* AllocateZeroedPages(size_t bytes) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleasePages(uint8_t* memory, size_t) { VirtualFree(memory, 0, MEM_RELEASE); }

}  // namespace platform
