#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const Bytes& bytes);
void WriteFile(const fs::path& path, const std::string& text);
Bytes ReadFile(const fs::path& path);
fs::path Fixture(const std::string& name);  // a file under tests/fixtures
fs::path Example(const std::string& name);  // a picture under examples/, shipped for the demo

struct RunResult {
  int status = -1;  // exit status as a shell sees it; -1 if it did not exit
  int signal = 0;   // the signal that ended it; 0 if it exited
  std::string err;  // everything written to the standard error stream
  std::string out;  // everything written to the standard output stream
  // The most memory the program held at once (wait4's maximum resident set
  // size). The count starts from what the test process held when it forked
  // the program, so it bounds the program's own peak from above.
  uint64_t peak_rss_bytes = 0;
};

// The executable the end-to-end tests run: the one this build made, unless
// RIBBONWRIGHT_UNDER_TEST names another (a release build, say).
fs::path ExecutableUnderTest();

// Words put before the executable to start it (RIBBONWRIGHT_LAUNCHER, split
// at spaces): an emulator such as qemu-aarch64-static or wine. Empty when it
// runs natively.
std::vector<std::string> Launcher();

// True when a launcher runs the executable: what the process measures
// (memory, say) is then the emulator's, not the program's.
inline bool UnderLauncher() { return !Launcher().empty(); }

// True when the executable under test is a Windows program
// (RIBBONWRIGHT_TARGET=windows), run here through Wine. Cases that cannot
// arise on Windows (file modes, pipes, names holding a backslash or a line
// feed, POSIX resource limits) are skipped then.
bool UnderWindows();

// The name the executable under test has in a test folder: "ribbonwright"
// unless RIBBONWRIGHT_INSTALLED_NAME gives another ("ribbonwright.exe").
std::string InstalledName();

// Copies the executable under test into `folder`, as a user would, and
// returns the copy's path, named InstalledName().
fs::path InstallRibbonwright(const fs::path& folder);

// The entries of `folder` in the order the program under test lists them.
// A POSIX program gets the file system's order, as the C++ library does. A
// Windows program gets the order of Windows file systems, which Wine
// keeps too: sorted by the upper-cased name (here: upper-cased ASCII, so
// only for names that differ in ASCII letters is the order exact).
std::vector<std::string> ListingOrder(const fs::path& folder);

// Limits the program runs under; 0 is no limit.
struct RunLimits {
  // The largest file it may write (RLIMIT_FSIZE): a write beyond fails the
  // way a full disk makes it fail, whatever the user's permissions.
  uint64_t max_file_bytes = 0;
  // The most files it may hold open at once (RLIMIT_NOFILE), standard
  // streams included.
  uint64_t max_open_files = 0;
  // Wall-clock seconds before SIGALRM ends it, so a run that hangs fails
  // the test instead of stalling the suite.
  unsigned max_seconds = 0;
  // NAME=VALUE entries added to its environment (for a preloaded library;
  // the program itself reads none).
  std::vector<std::string> environment = {};
};

// A program started and not yet waited for. If it is never waited for, it
// is killed and waited for when the object goes.
class StartedProgram {
 public:
  StartedProgram(int pid, fs::path capture) : pid_(pid), capture_(std::move(capture)) {}
  ~StartedProgram();
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  int pid() const { return pid_; }
  // Sends it a signal (to the launcher, if one runs it).
  void Signal(int signal_number) const;
  // Whether it has ended, so that Wait returns at once.
  bool Ended() const;
  // Waits for it to end and collects its output and exit status.
  RunResult Wait();

 private:
  int pid_ = -1;  // -1 once waited for
  fs::path capture_;  // a TempDir's folder holding its stdout and stderr
};

// Starts a program with the given working directory and arguments, standard
// input closed, the stop signals (SIGINT, SIGTERM, SIGHUP) at their default
// action and unblocked whatever the test process does with them. A program
// that is the executable under test is started through the launcher, if any.
StartedProgram StartProgram(const fs::path& program, const fs::path& cwd,
                            const std::vector<std::string>& args = {}, const RunLimits& limits = {});

// Starts a program as StartProgram does, waits for it and collects its output
// and exit status.
RunResult RunProgram(const fs::path& program, const fs::path& cwd,
                     const std::vector<std::string>& args = {}, const RunLimits& limits = {});

// Installs ribbonwright into `folder` and runs it there.
RunResult RunIn(const fs::path& folder, const RunLimits& limits = {});

}  // namespace testing_support
