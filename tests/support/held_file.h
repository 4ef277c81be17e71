#pragma once

// A file whose reads a test holds: a FUSE file system of one regular file,
// mounted over a file of the test's folder and served from a thread of the
// test process. A read that starts in a given range of its bytes gets no
// answer; every other read gets the file's bytes. A program that reads the
// file is then held at a known point of its work for as long as the test
// needs, whatever the machine's speed. A held read is answered (EINTR) only
// when the kernel interrupts it: when the thread that made it takes a
// signal, as every thread does once its process ends. A program that reads
// again (an emulator's thread may take a signal meant for the program) is
// held again. Reads bypass the page cache: the kernel cuts each read the
// program makes into requests of at most kMaxRead bytes, each at its own
// offset, so a read that crosses a range at least that wide is held.
//
// Mounting needs privileges (CI runs as root) and /dev/fuse; where refused,
// mounted() is false and error() says why.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"

namespace testing_support {

class HeldFile {
 public:
  static constexpr uint32_t kMaxRead = 64 * 1024;

  // Makes `where` an empty file and mounts over it a file of `bytes` whose
  // reads starting at an offset in [hold_from, hold_to) are held.
  HeldFile(std::filesystem::path where, Bytes bytes, uint64_t hold_from, uint64_t hold_to);
  // Answers nothing more: what is still held fails (the connection ends),
  // the file system is unmounted and `where` removed.
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return error_; }

  // Waits up to `limit` for a read to be held now; true once one is.
  bool AwaitHeldRead(std::chrono::milliseconds limit);

 private:
  void Serve();
  void Handle(const uint8_t* request, size_t size);
  void Reply(uint64_t unique, int error, const void* data, size_t size) const;

  const std::filesystem::path where_;
  const Bytes bytes_;
  const uint64_t hold_from_, hold_to_;
  int device_ = -1;               // the open /dev/fuse
  int stop_[2] = {-1, -1};        // a pipe: a byte written ends the serving thread
  bool mounted_ = false;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable held_changed_;
  std::vector<uint64_t> held_;    // the requests held now, under mutex_
  std::thread thread_;            // last: starts once the rest is made
};

}  // namespace testing_support
