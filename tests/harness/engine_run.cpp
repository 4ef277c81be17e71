/*
 * Runs the streaming engine in this process over a folder and compares its outcome with the
 * whole-decode model's. RunEngine records the folder's names, caps file size with RLIMIT_FSIZE,
 * makes the folder current for RunStrip, and restores both. It then reads back the strip and
 * deletes every new file. HowEngineStrays checks status, messages, leftovers and the strip's
 * presence, then reads the engine's strip in place through BytesBuffer for the strip check and
 * compares its size and pixels with the model's.
 */
#include "tests/harness/engine_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <set>
#include <streambuf>

#include "driver/run.h"
#include "imaging/rules/messages.h"
#include "platform/platform.h"
#include "tests/support/strip_check.h"

namespace differential {
namespace fs = std::filesystem;

namespace {

// A failed run: status 255, the given messages and no strip.
RunOutcome Failed(std::string err) { return RunOutcome{255, std::move(err), std::nullopt}; }

// Starts the strip's vector from buffers->Take() when a StripBuffers is given, else from an empty
// one; Slurp then resizes it to the file.
std::vector<uint8_t> TakeBuffer(StripBuffers* buffers) {
  return buffers ? buffers->Take() : std::vector<uint8_t>();
}

// The whole file into `bytes`, in one read.
void Slurp(const fs::path& path, std::vector<uint8_t>& bytes) {
  // Opened at its end so that tellg gives the size; when it cannot be opened, `bytes` keeps
  // whatever it held.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  bytes.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
}

// A stream over bytes where they lie, for the strip check to read the
// engine's strip without a copy of it.
class BytesBuffer final : public std::streambuf {
 public:
  explicit BytesBuffer(const std::vector<uint8_t>& bytes) {
    // Only ever read: the put area stays empty.
    char* begin = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override {
    // The base is the start, the read position or the end, and seekpos checks the result: with 10
    // bytes and the read position at 4, +3 from cur lands at 7.
    const off_type base = from == std::ios_base::beg   ? 0
                          : from == std::ios_base::cur ? gptr() - eback()
                                                       : egptr() - eback();
    return seekpos(pos_type(base + offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    const off_type at = position;
    // Only input seeks from 0 to the size, both ends included, succeed; anything else returns -1,
    // the stream's failure position.
    if (!(which & std::ios_base::in) || at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return position;
  }
};

}  // namespace

EngineOutcome RunEngine(const fs::path& folder, uint64_t max_file_bytes, const StripTuning& tuning,
                        uint64_t pixel_budget, StripBuffers* buffers) {
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(folder)) before.insert(entry.path().filename().string());

  // A write past the file size limit then fails like a full disk.
  platform::PrepareProcess();
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // 0 leaves the limit as it is; otherwise the soft limit is kept at or below the hard one, which
  // setrlimit would refuse to exceed.
  if (max_file_bytes != 0) {
    rlimit limit = saved;
    limit.rlim_cur = std::min<rlim_t>(max_file_bytes, saved.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  const fs::path was = fs::current_path();
  // RunStrip works in the current directory, so the folder is current only for the run and the
  // earlier one is restored before the scan.
  fs::current_path(folder);
  EngineOutcome outcome;
  const StripRun run = RunStrip(tuning, pixel_budget);
  if (run.failure) {
    outcome.run = Failed(run.reports + messages::Describe(*run.failure));
  } else {
    outcome.run.err = run.reports;
  }
  fs::current_path(was);
  setrlimit(RLIMIT_FSIZE, &saved);

  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (before.count(name)) continue;
    // Only a run with status 0 keeps its strip; a strip from a failed run, like any other new
    // file, counts as a leftover and every new file is removed.
    if (name == kStripFileName && outcome.run.status == 0) {
      outcome.run.strip = TakeBuffer(buffers);
      Slurp(entry.path(), *outcome.run.strip);
    } else {
      outcome.leftovers.push_back(name);
    }
    fs::remove(entry.path());
  }
  return outcome;
}

std::string HowEngineStrays(const RunOutcome& model, const EngineOutcome& engine) {
  const RunOutcome& run = engine.run;
  // The checks go in order and only the first difference is reported, so a status mismatch hides
  // any message or strip difference.
  if (run.status != model.status) return "status " + std::to_string(run.status) + ", not " + std::to_string(model.status);
  if (run.err != model.err) return "messages \"" + run.err + "\", not \"" + model.err + "\"";
  if (!engine.leftovers.empty()) return "left behind: " + engine.leftovers.front();
  if (run.strip.has_value() != model.strip.has_value()) return run.strip ? "a strip the model has not" : "no strip";
  if (!run.strip) return "";
  BytesBuffer strip_bytes(*run.strip);
  std::istream strip_stream(&strip_bytes);
  const testing_support::StripCheck strip = testing_support::CheckStrip(strip_stream, true);
  if (!strip.problem.empty()) return "the strip breaks a rule: " + strip.problem;
  const testing_support::StripCheck want = testing_support::ReadRgba(*model.strip);
  if (!want.problem.empty()) return "the model's strip: " + want.problem;
  if (strip.width != want.width || strip.height != want.height)
    return "a strip of " + std::to_string(strip.width) + " x " + std::to_string(strip.height) + ", not " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  if (strip.rgba != want.rgba) return "the strip's pixels differ";
  return "";
}

}  // namespace differential
