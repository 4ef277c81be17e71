#include "strip/workers.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

void RunOnEveryCore(const std::function<void()>& work, size_t most) {
  const size_t count = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), most);
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: those running do what the others would have.
  }
  work();
  for (std::thread& thread : threads) thread.join();
}
