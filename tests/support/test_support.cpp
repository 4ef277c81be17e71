/*
 * Helpers for end-to-end tests: temporary folders, whole-file reads and writes, settings read from
 * environment variables, and a fork/exec runner. StartProgram makes a capture folder, forks, and
 * in the child points the standard streams at /dev/null and files in that folder, resets the stop
 * signals, applies the limits and environment entries, then execs the program, through the
 * launcher when it bears the installed name. The returned StartedProgram owns the pid and the
 * capture folder: Wait reaps the child once and reads what it wrote, and the destructor kills and
 * reaps a child never waited for and removes the folder. RunProgram chains the two and checks any
 * strip a successful run of the installed executable left beside it.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "driver/run.h"
#include "tests/support/strip_check.h"

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place and creates the folder, so the string's own
  // buffer is passed and then kept as the path.
  std::string pattern = (fs::temp_directory_path() / "ribbonwright-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing out of a destructor; a folder that
  // cannot be removed is left behind without a word.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // trunc makes a shorter write replace an existing file wholly; the single stream check after the
  // write catches a failed open as well as a failed write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path Fixture(const std::string& name) { return fs::path(FIXTURES_DIR) / name; }

fs::path Example(const std::string& name) {
  return fs::path(FIXTURES_DIR).parent_path().parent_path() / "examples" / name;
}

namespace {

std::string Environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  // An unset variable and one set to the empty string both give `otherwise`.
  return value && *value ? std::string(value) : otherwise;
}

}  // namespace

std::string InstalledName() { return Environment("RIBBONWRIGHT_INSTALLED_NAME", "ribbonwright"); }

bool UnderWindows() { return Environment("RIBBONWRIGHT_TARGET", "") == "windows"; }

fs::path ExecutableUnderTest() { return Environment("RIBBONWRIGHT_UNDER_TEST", RIBBONWRIGHT_EXE); }

std::vector<std::string> Launcher() {
  std::vector<std::string> words;
  // operator>> splits at any run of whitespace, so no quoting can keep a space inside one word.
  std::istringstream in(Environment("RIBBONWRIGHT_LAUNCHER", ""));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

fs::path InstallRibbonwright(const fs::path& folder) {
  const fs::path copy = folder / InstalledName();
  fs::copy_file(ExecutableUnderTest(), copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::vector<std::string> ListingOrder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Without the Windows target the directory_iterator's own order, which the library leaves
  // unspecified, is returned as is.
  if (UnderWindows()) {
    const auto upper = [](std::string name) {
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return name;
    };
    // For example "b.png", "A.png", "a2.png" come out as "A.png", "a2.png", "b.png": "A.PNG" sorts
    // before "A2.PNG" because '.' is below '2'.
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      return upper(a) < upper(b);
    });
  }
  return names;
}

namespace {

std::string Slurp(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

StartedProgram StartProgram(const fs::path& program, const fs::path& cwd,
                            const std::vector<std::string>& args, const RunLimits& limits) {
  // The capture folder outlives this call: the StartedProgram removes it.
  std::string capture = (fs::temp_directory_path() / "ribbonwright-run-XXXXXX").string();
  if (!mkdtemp(capture.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path out_path = fs::path(capture) / "stdout";
  const fs::path err_path = fs::path(capture) / "stderr";

  std::vector<std::string> argv_strings;
  // Launcher words come first, so execvp starts the emulator with the program's path as its first
  // argument; any other program runs directly.
  if (program.filename() == InstalledName()) argv_strings = Launcher();
  argv_strings.push_back(program.string());
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  // These pointers point into argv_strings, which must stay alive and unchanged until execvp; the
  // null entry ends the list.
  std::vector<char*> argv;
  for (auto& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 marks a failure to set the child up, as a shell reports a command it could
    // not run; the parent learns of it only through Wait's status.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A descriptor that already is 0, 1 or 2 was just duplicated onto itself, so only those above
    // 2 are closed.
    for (const int fd : {in, out, err})
      if (fd > 2) close(fd);
    // As a user's shell would start it, whatever the test process inherited
    // (a job started in the background has SIGINT ignored, say).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      signal(signal_number, SIG_DFL);
      sigaddset(&stop_signals, signal_number);
    }
    // A signal blocked in the test process stays blocked across fork and exec, so resetting its
    // handler alone would not let it through.
    sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
    if (limits.max_file_bytes != 0) {
      // The default action of SIGXFSZ (ending the process) stays in force:
      // the program itself must turn the limit into a write error.
      signal(SIGXFSZ, SIG_DFL);
      // Soft and hard limits are equal, so the program cannot raise the soft one back.
      const rlimit limit{limits.max_file_bytes, limits.max_file_bytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (limits.max_open_files != 0) {
      const rlimit limit{limits.max_open_files, limits.max_open_files};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    for (const std::string& entry : limits.environment) putenv(const_cast<char*>(entry.c_str()));
    // SIGALRM's default action ends the process, which Wait then reports as a signal with status
    // -1.
    if (limits.max_seconds != 0) alarm(limits.max_seconds);  // outlives execv
    execvp(argv[0], argv.data());  // a launcher is found on the PATH
    _exit(127);
  }
  return StartedProgram(pid, capture);
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(other.pid_), capture_(std::move(other.capture_)) {
  // The moved-from object is left with pid -1 and an empty capture, so its destructor neither
  // kills the child nor removes the folder.
  other.pid_ = -1;
  other.capture_.clear();
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    // SIGKILL first so a still-running child cannot block the destructor; waitpid then reaps it so
    // no zombie remains.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!capture_.empty()) fs::remove_all(capture_, ignored);
}

void StartedProgram::Signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

bool StartedProgram::Ended() const {
  // A program already waited for, or moved from, counts as ended.
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves it to be waited for by Wait.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

RunResult StartedProgram::Wait() {
  if (pid_ <= 0) throw std::runtime_error("the program was waited for already");
  int wait_status = 0;
  rusage usage{};
  if (wait4(pid_, &wait_status, 0, &usage) != pid_) throw std::runtime_error("wait4 failed");
  // Cleared at once so the destructor never signals a pid the system may have reused.
  pid_ = -1;

  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  // A program stopped before it was under way never made them.
  for (const auto& [name, text] : {std::pair{"stdout", &result.out}, std::pair{"stderr", &result.err}})
    if (fs::exists(capture_ / name)) *text = Slurp(capture_ / name);
  result.peak_rss_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
  return result;
}

RunResult RunProgram(const fs::path& program, const fs::path& cwd,
                     const std::vector<std::string>& args, const RunLimits& limits) {
  RunResult result = StartProgram(program, cwd, args, limits).Wait();
  // Every strip the program writes keeps every rule of its file.
  const fs::path strip = program.parent_path() / kStripFileName;
  // Only a run of the installed executable that exited 0 is checked; EXPECT rather than ASSERT, so
  // the caller still gets the result.
  if (program.filename() == InstalledName() && result.status == 0 && fs::exists(strip)) {
    EXPECT_EQ(CheckStripFile(strip).problem, "") << strip;
  }
  return result;
}

RunResult RunIn(const fs::path& folder, const RunLimits& limits) {
  // Run with no arguments and the folder itself as working directory.
  return RunProgram(InstallRibbonwright(folder), folder, {}, limits);
}

}  // namespace testing_support
