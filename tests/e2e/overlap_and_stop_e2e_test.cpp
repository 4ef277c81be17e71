// Runs that overlap, and runs cut short by a stop signal or killed, as a
// user gets them: a double-click twice, a shutdown, a terminal closed. The
// strip's name only ever holds the earlier strip or one run's whole strip,
// a run's status says what it did, and nothing is left in the folder.
//
// Each case is tried at several moments of a run, measured beforehand in
// its folder, so the same table holds on a fast machine, under an emulator
// and under ThreadSanitizer; the counts are fixed and a trial lasts a few
// runs' time. A moment whose outcome is asserted is no time: the run is
// held there, reading a picture the test serves (HeldFile), for as long as
// the test needs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "tests/support/bytes.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/held_file.h"
#include "tests/support/mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What keeps the PNG file open as `fd`, `size` bytes long, from being a
// whole strip: "" when its chunks run from the signature to exactly its
// end, the last one IEND, and (with check_crcs) every chunk's CRC holds.
std::string PngProblem(int fd, uint64_t size, bool check_crcs) {
  uint8_t head[8];
  if (size < 8 || pread(fd, head, 8, 0) != 8 || std::memcmp(head, kPngSignature, 8) != 0)
    return "no PNG signature";
  uint64_t at = 8;
  std::string last;
  Bytes chunk;
  while (at < size) {
    if (size - at < 12 || pread(fd, head, 8, static_cast<off_t>(at)) != 8)
      return "cut short in a chunk at byte " + std::to_string(at);
    const uint64_t length = BigEndian32(head);
    if (length > size - at - 12) return "cut short in a chunk at byte " + std::to_string(at);
    last.assign(reinterpret_cast<const char*>(head + 4), 4);
    if (check_crcs) {
      chunk.resize(length + 8);  // type, data, CRC
      if (pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at + 4)) != static_cast<ssize_t>(chunk.size()))
        return "unreadable at byte " + std::to_string(at);
      if (crc32(0, chunk.data(), static_cast<uInt>(length + 4)) != BigEndian32(&chunk[length + 4]))
        return "a wrong CRC in the " + last + " chunk at byte " + std::to_string(at);
    }
    at += 12 + length;
  }
  return last == "IEND" ? "" : "no IEND at its end";
}

std::string StripProblem(const fs::path& strip) {
  const int fd = open(strip.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "no strip";
  struct stat info {};
  const std::string problem = fstat(fd, &info) == 0 ? PngProblem(fd, info.st_size, true) : "no size";
  close(fd);
  return problem;
}

// Watches the strip's name from a thread of its own while runs go on,
// looking every millisecond. Each file seen under it must be a whole strip
// the moment it is seen and keep its size; at the end each must hold its
// CRCs. The files seen are kept open, so one replaced meanwhile can still
// be checked.
class StripWatch {
 public:
  // `name_may_lapse`: the file system may leave the name missing for an
  // instant as it replaces a file (FUSE, when the file replaced is open).
  StripWatch(fs::path strip, bool name_may_lapse)
      : strip_(std::move(strip)), name_may_lapse_(name_may_lapse), thread_([this] { Watch(); }) {}
  ~StripWatch() { Finish(); }
  StripWatch(const StripWatch&) = delete;
  StripWatch& operator=(const StripWatch&) = delete;

  // Stops watching and says every problem seen, a line each; "" when none.
  std::string Finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      for (const auto& [file, seen] : seen_) {
        struct stat info {};
        if (fstat(seen.fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != seen.size)
          problems_ += "a strip changed size after it was seen\n";
        else if (const std::string problem = PngProblem(seen.fd, seen.size, true); !problem.empty())
          problems_ += "a strip seen under the name is damaged: " + problem + "\n";
        close(seen.fd);
      }
    }
    return problems_;
  }

 private:
  struct Seen {
    int fd;
    uint64_t size;
  };

  void Watch() {
    while (!stop_) {
      Look();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Look();
  }

  void Look() {
    const int fd = open(strip_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (!name_may_lapse_) problems_ += "the strip's name was missing: " + std::string(std::strerror(errno)) + "\n";
      return;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      close(fd);
      return;
    }
    const auto file = std::make_pair(info.st_dev, info.st_ino);
    const auto found = seen_.find(file);
    if (found == seen_.end()) {
      const std::string problem = PngProblem(fd, info.st_size, false);
      if (!problem.empty())
        problems_ += "a file that is no whole strip under the name (" + problem + ", " +
                     std::to_string(info.st_size) + " bytes)\n";
      seen_[file] = {fd, static_cast<uint64_t>(info.st_size)};
      return;
    }
    if (static_cast<uint64_t>(info.st_size) != found->second.size)
      problems_ += "a file under the name changed size: " + std::to_string(found->second.size) + " then " +
                   std::to_string(info.st_size) + " bytes\n";
    close(fd);
  }

  const fs::path strip_;
  const bool name_may_lapse_;
  std::atomic<bool> stop_{false};
  std::map<std::pair<dev_t, ino_t>, Seen> seen_;  // the watching thread's until it is joined
  std::string problems_;                          // likewise
  std::thread thread_;                            // last: starts once the rest is made
};

bool IsTemporaryName(const std::string& name) {
  const std::string prefix = std::string(kStripFileName) + ".";
  return name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Where the runs go: the test's own folder, whose file system has anonymous
// files where it is Linux's usual one, or an exFAT file system (a memory
// card's), which has none.
struct Disk {
  const char* what;
  bool exfat;
};

void PrintTo(const Disk& disk, std::ostream* os) { *os << disk.what; }

const Disk kDisks[] = {{"test folder", false}, {"exFAT", true}};

// A folder ready for runs: the program, a photo, the strip of an earlier
// run of them, and a picture large enough that writing its strip takes a
// good part of a run: a BMP header alone, declaring 32-bit rows the file
// lacks, so transparent rows that cost nothing to read. Every trial starts
// from the same earlier strip, which the runs take in as a picture too.
class Scene : public ::testing::Test {
 protected:
  // Makes the folder and (with the large picture) measures a run in it. A
  // reason to skip when the disk cannot be had here, else "".
  std::string Prepare(const Disk& disk, bool large = true) {
    disk_ = disk;
    folder_ = dir_.path();
    if (disk.exfat) {
      fs::create_directory(dir_ / "exfat");
      // A few strips of a few megabytes each, and the program.
      exfat_ = std::make_unique<ExfatMount>(dir_ / "exfat", dir_ / "exfat.img", 256 << 20);
      if (!exfat_->mounted()) return "no exFAT file system here: " + exfat_->error();
      folder_ = dir_ / "exfat";
    }
    // By their bytes: exFAT keeps no permissions (every file may be run), and
    // exfat-fuse refuses to set them.
    WriteFile(folder_ / "rose.jpg", ReadFile(Example("rose.jpg")));
    exe_ = disk.exfat ? folder_ / InstalledName() : InstallRibbonwright(folder_);
    if (disk.exfat) WriteFile(exe_, ReadFile(ExecutableUnderTest()));
    RunResult run = Start().Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    earlier_ = ReadFile(Strip());

    // exfat-fuse writes about a hundred megabytes a second; a local disk, a
    // gigabyte.
    uint32_t width = disk.exfat ? 1000 : 2000;
    const uint32_t height = disk.exfat ? 1000 : 2000;
    // A run of about a quarter of a second: long enough that writing takes
    // most of it, short enough to be tried many times, here as under a
    // sanitizer or an emulator.
    for (int tries = 0; large && tries < 3; ++tries) {
      WriteFile(folder_ / "rows.bmp", RowlessBmp(width, height));
      const Clock::time_point start = Clock::now();
      run = Start().Wait();
      run_time_ = Clock::now() - start;
      EXPECT_EQ(run.status, 0) << run.err;
      RestoreEarlier();
      if (run_time_ > Seconds(0.15) && run_time_ < Seconds(0.5)) break;
      width = std::clamp<uint32_t>(static_cast<uint32_t>(width * 0.25 / run_time_.count()), 200, 8000);
    }
    entries_ = EntriesNow();
    return "";
  }

  static Bytes RowlessBmp(uint32_t width, uint32_t height) { return BmpHeader(width, height, 32); }

  // A real encoder's BMP header (rows stored bottom up, right after it),
  // made to say another size and depth.
  static Bytes BmpHeader(uint32_t width, uint32_t height, uint8_t bits) {
    Bytes file = ReadFile(Fixture("tga_bmp/bmp24_v3.bmp"));
    for (int i = 0; i < 4; ++i) {
      file[18 + i] = static_cast<uint8_t>(width >> (8 * i));
      file[22 + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    file[28] = bits;  // bits a pixel
    file.resize(54);  // the header alone
    return file;
  }

  // A picture the run reads as it writes its strip, served by the test,
  // which holds the run once it reads the rows halfway down the picture:
  // a 24-bit BMP of black rows. Intake reads its header, at the file's
  // start; the bands read its rows from the last stored (the top row) back,
  // so the held ones (stored rows a quarter to half of the way in, wider
  // than any one request) are reached only once the bands above them are
  // decoded, whatever the bands' height.
  std::unique_ptr<HeldFile> HoldPicture() const {
    constexpr uint32_t kSide = 1000;
    constexpr uint64_t kRowBytes = 3 * kSide;  // a whole number of 32-bit words
    Bytes file = BmpHeader(kSide, kSide, 24);
    const uint64_t rows_start = file.size();
    file.resize(rows_start + kRowBytes * kSide);
    static_assert(kRowBytes * (kSide / 2 - kSide / 4) >= HeldFile::kMaxRead);
    return std::make_unique<HeldFile>(folder_ / "held.bmp", std::move(file), rows_start + kRowBytes * (kSide / 4),
                                      rows_start + kRowBytes * (kSide / 2));
  }

  fs::path Strip() const { return folder_ / kStripFileName; }
  void RestoreEarlier() const { WriteFile(Strip(), earlier_); }
  // A run that hangs ends in a minute, failing the test.
  static constexpr unsigned kMaxRunSeconds = 60;
  StartedProgram Start() const { return StartProgram(exe_, folder_, {}, {.max_seconds = kMaxRunSeconds}); }
  // FUSE lets the name lapse as it replaces a file some process has open;
  // so does a Windows run where it must move the earlier strip aside.
  StripWatch Watch() const { return StripWatch(Strip(), disk_.exfat || UnderWindows()); }

  // The folder's entries, less FUSE's stand-ins for open files it removed.
  std::vector<std::string> EntriesNow() const {
    std::vector<std::string> names = Entries(folder_);
    names.erase(std::remove_if(names.begin(), names.end(), IsFuseHidden), names.end());
    return names;
  }

  // What the folder holds now that it did not between runs.
  std::vector<std::string> Added() const {
    std::vector<std::string> added;
    for (const std::string& name : EntriesNow())
      if (std::find(entries_.begin(), entries_.end(), name) == entries_.end()) added.push_back(name);
    return added;
  }

  // Sleeps for a part of a run's time.
  void Sleep(double part) const {
    std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(run_time_ * part));
  }

  // A run started over the earlier strip and sent `signal_number` `part` of
  // a run's time in, or (`held`) once it is held halfway through writing
  // its strip, its temporary file seen: how it ended, and what StripWatch
  // saw of the strip's name meanwhile ("" when nothing wrong).
  struct Stopped {
    std::string cannot_hold;  // why no picture can be held here; "" when one was, or none was asked for
    bool held = true;         // the run was held where asked (always, for a part of its time)
    bool temporary_seen = true;
    RunResult run;
    std::string watched;
  };
  Stopped StopRun(int signal_number, double part, bool held) const {
    RestoreEarlier();
    Stopped stopped;
    std::unique_ptr<HeldFile> picture;  // outlives the run, which may be reading it
    if (held) {
      picture = HoldPicture();
      if (!picture->mounted()) {
        stopped.cannot_hold = "a picture the test holds is a FUSE file: " + picture->error();
        return stopped;
      }
    }
    StripWatch watch = Watch();
    StartedProgram started = Start();
    if (held) {
      stopped.held = AwaitHeld(*picture, started);
      stopped.temporary_seen = stopped.held && AwaitTemporary(started);
    } else {
      Sleep(part);
    }
    started.Signal(signal_number);
    stopped.run = started.Wait();
    stopped.watched = watch.Finish();
    return stopped;
  }

  // Waits until the run is held reading the held picture. False when it
  // ends first, or is not held in the time a run may take.
  static bool AwaitHeld(HeldFile& picture, const StartedProgram& run) {
    const auto limit = Clock::now() + Seconds(kMaxRunSeconds);
    while (!picture.AwaitHeldRead(std::chrono::milliseconds(20)))
      if (run.Ended() || Clock::now() > limit) return false;
    return true;
  }

  // Waits until the run has made its temporary file: an entry of the folder
  // with a temporary name, or, for an anonymous file, a descriptor of the
  // process on a file of the folder that has no name. False when none shows
  // in a few runs' time. (A held run made it before its first band, and a
  // Windows run has marked it for deletion by then too.)
  bool AwaitTemporary(const StartedProgram& run) const {
    const std::string removed_here = fs::canonical(folder_).string() + "/";
    const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
    const auto limit = Clock::now() + run_time_ * 5 + Seconds(5);
    while (Clock::now() < limit) {
      for (const std::string& name : Entries(folder_))
        if (IsTemporaryName(name)) return true;
      if (DIR* dir = opendir(fds.c_str())) {
        bool found = false;
        while (const dirent* entry = readdir(dir)) {
          char target[4096];
          const ssize_t length = readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
          const std::string link(target, length > 0 ? length : 0);
          found = found || (link.rfind(removed_here, 0) == 0 && link.size() > 10 &&
                            link.compare(link.size() - 10, 10, " (deleted)") == 0);
        }
        closedir(dir);
        if (found) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<ExfatMount> exfat_;  // goes before dir_
  Disk disk_{};
  fs::path folder_;
  fs::path exe_;
  Bytes earlier_;
  Seconds run_time_{};
  std::vector<std::string> entries_;  // what the folder holds between runs
};

// A moment of a run: a part of its measured time after its start, or
// (held) the moment it is held reading a picture halfway down its strip,
// its temporary file made: surely while it writes its strip.
struct Moment {
  const char* what;
  double part;
  bool held = false;
};

std::string Describe(const Moment& moment, const Seconds& run_time) {
  return std::string(moment.what) + " (one run takes " + std::to_string(run_time.count()) + " s here)";
}

class OverlapEndToEnd : public Scene, public ::testing::WithParamInterface<Disk> {};

TEST_P(OverlapEndToEnd, TwoRunsAtOnceEachPutTheirOwnWholeStripInPlace) {
  if (const std::string why = Prepare(GetParam()); !why.empty()) GTEST_SKIP() << why;
  // The second run starts this far into the first: before it has made its
  // file, while it writes, as it puts the strip in place, after it ended.
  const Moment kSecondStarts[] = {{"at once", 0},         {"a fifth in", 0.2},       {"two fifths in", 0.4},
                                  {"three fifths in", 0.6}, {"four fifths in", 0.8}, {"as it ends", 1.0}};
  for (const Moment& moment : kSecondStarts) {
    SCOPED_TRACE(Describe(moment, run_time_));
    RestoreEarlier();
    StripWatch watch = Watch();
    StartedProgram first = Start();
    Sleep(moment.part);
    StartedProgram second = Start();
    const RunResult first_run = first.Wait();
    const RunResult second_run = second.Wait();
    EXPECT_EQ(watch.Finish(), "");
    for (const RunResult* run : {&first_run, &second_run}) {
      EXPECT_EQ(run->status, 0);
      EXPECT_EQ(run->err, "");
    }
    EXPECT_EQ(StripProblem(Strip()), "");
    EXPECT_NE(ReadFile(Strip()), earlier_);
    EXPECT_EQ(EntriesNow(), entries_);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, OverlapEndToEnd, ::testing::ValuesIn(kDisks),
                         [](const auto& info) { return CaseName(info.param.what); });

// The moments a run is stopped or killed at. The held one comes last: where
// no picture can be held, the test skips once the others are tried.
const Moment kStopMoments[] = {{"at once", 0},
                               {"a third in", 1.0 / 3},
                               {"two thirds in", 2.0 / 3},
                               {"as it ends", 1.0},
                               {"while it writes its file", 0, true}};

struct StopCase {
  const char* what;
  int signal_number;
  Disk disk;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what << " on " << c.disk.what; }

class StopSignalEndToEnd : public Scene, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignalEndToEnd, StoppedRunLeavesTheEarlierStripAndEndsByTheSignal) {
  const StopCase& c = GetParam();
  if (UnderWindows())
    GTEST_SKIP() << "SIGINT, SIGTERM and SIGHUP are POSIX signals: Windows sends a windowless program none, "
                    "and what Wine makes of them is Wine's";
  if (const std::string why = Prepare(c.disk); !why.empty()) GTEST_SKIP() << why;
  int stopped_with_the_earlier_strip = 0;
  for (const Moment& moment : kStopMoments) {
    SCOPED_TRACE(Describe(moment, run_time_));
    const Stopped stopped = StopRun(c.signal_number, moment.part, moment.held);
    if (!stopped.cannot_hold.empty()) GTEST_SKIP() << stopped.cannot_hold;
    ASSERT_TRUE(stopped.held) << "the run was not held reading its picture: " << stopped.run.err;
    ASSERT_TRUE(stopped.temporary_seen);
    const RunResult& run = stopped.run;
    EXPECT_EQ(stopped.watched, "");
    EXPECT_EQ(run.err, "");
    // A signal that comes once the run has settled its outcome is too late
    // to stop it: the run then completes.
    if (run.signal != c.signal_number) {
      EXPECT_EQ(run.status, 0) << "ended by signal " << run.signal;
    }
    const bool kept = ReadFile(Strip()) == earlier_;
    if (run.signal == c.signal_number && kept) ++stopped_with_the_earlier_strip;
    if (moment.held) {
      EXPECT_EQ(run.signal, c.signal_number);
      EXPECT_TRUE(kept);
    }
    EXPECT_EQ(StripProblem(Strip()), "");
    EXPECT_EQ(EntriesNow(), entries_);
  }
  EXPECT_GE(stopped_with_the_earlier_strip, 1);
}

std::vector<StopCase> StopCases() {
  std::vector<StopCase> cases;
  for (const Disk& disk : kDisks)
    for (const auto& [what, signal_number] :
         {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}})
      cases.push_back({what, signal_number, disk});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalEndToEnd, ::testing::ValuesIn(StopCases()), [](const auto& info) {
  return CaseName(std::string(info.param.what) + " " + info.param.disk.what);
});

class KilledRunEndToEnd : public Scene, public ::testing::WithParamInterface<Disk> {};

TEST_P(KilledRunEndToEnd, KilledRunLeavesTheEarlierStripAndTheNextRunNoLeftover) {
  if (const std::string why = Prepare(GetParam()); !why.empty()) GTEST_SKIP() << why;
  // Where the file system has anonymous files, a killed run leaves nothing,
  // and on Windows neither does a file marked for deletion. Only a named
  // temporary file on a POSIX system outlives the run, and an anonymous one
  // killed in the instant it is linked under a name of its own, just before
  // the rename that puts it in place.
  const bool may_leave_one = !UnderWindows();
  for (const Moment& moment : kStopMoments) {
    SCOPED_TRACE(Describe(moment, run_time_));
    const Stopped stopped = StopRun(SIGKILL, moment.part, moment.held);
    if (!stopped.cannot_hold.empty()) GTEST_SKIP() << stopped.cannot_hold;
    ASSERT_TRUE(stopped.held) << "the run was not held reading its picture: " << stopped.run.err;
    ASSERT_TRUE(stopped.temporary_seen);
    const RunResult& run = stopped.run;
    EXPECT_EQ(stopped.watched, "");
    if (run.signal != SIGKILL) {
      EXPECT_EQ(run.status, 0) << "ended by signal " << run.signal;
    }
    if (moment.held) {
      EXPECT_EQ(run.signal, SIGKILL);
      EXPECT_EQ(ReadFile(Strip()), earlier_);
    }
    EXPECT_EQ(StripProblem(Strip()), "");

    // Wine's server closes a killed program's files a moment after it died.
    const auto limit = Clock::now() + Seconds(UnderWindows() ? 10 : 0);
    std::vector<std::string> left = Added();
    while (!left.empty() && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = Added();
    }
    if (may_leave_one) {
      EXPECT_LE(left.size(), 1u);
      for (const std::string& name : left) {
        EXPECT_TRUE(IsTemporaryName(name)) << name;
      }
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }

    // The next run removes a leftover no live run holds, and completes.
    const RunResult next = Start().Wait();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(StripProblem(Strip()), "");
    EXPECT_EQ(EntriesNow(), entries_);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, KilledRunEndToEnd, ::testing::ValuesIn(kDisks),
                         [](const auto& info) { return CaseName(info.param.what); });

class LeftoverEndToEnd : public Scene, public ::testing::WithParamInterface<Disk> {};

TEST_P(LeftoverEndToEnd, LeftoversNoLiveRunHoldsAreRemovedAndNothingElse) {
  if (const std::string why = Prepare(GetParam(), false); !why.empty()) GTEST_SKIP() << why;
  const std::string strip = kStripFileName;
  const std::vector<std::string> removed = {
      strip + ".tmp",                        // an earlier version's
      strip + ".0123456789abcdef.tmp",       // a run killed where no anonymous file could be had
  };
  const std::vector<std::string> kept = {
      strip + ".0123456789ABCDEE.tmp",  // no name this program makes
      strip + ".0123.tmp",
      strip + ".tmp.bak",
      "other.png.0123456789abcdef.tmp",
  };
  for (const std::string& name : removed) WriteFile(folder_ / name, Bytes(5000, 0xCD));
  for (const std::string& name : kept) WriteFile(folder_ / name, Bytes(5000, 0xCD));
  // A live run's file, held by its lock. (A lock taken here means nothing
  // to a Windows program, whose live runs hold their files open instead.)
  const std::string held = strip + ".fedcba9876543210.tmp";
  int held_fd = -1;
  if (!UnderWindows()) {
    WriteFile(folder_ / held, Bytes(5000, 0xCD));
    held_fd = open((folder_ / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    ASSERT_EQ(flock(held_fd, LOCK_EX), 0);
  }

  const RunResult run = Start().Wait();
  if (held_fd >= 0) close(held_fd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StripProblem(Strip()), "");
  std::vector<std::string> expected = entries_;
  expected.insert(expected.end(), kept.begin(), kept.end());
  if (held_fd >= 0) expected.push_back(held);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(EntriesNow(), expected);
}

INSTANTIATE_TEST_SUITE_P(Disks, LeftoverEndToEnd, ::testing::ValuesIn(kDisks),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
