// How the program finds its own folder on POSIX systems.

#include "platform/platform.h"
#include "platform/posix.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using platform::ExecutablePath;
using platform::FolderOf;
using platform::ResolveStartName;
namespace fs = std::filesystem;

TEST(ExecutablePath, IsTheRunningProgramWithItsLinksResolved) {
  // /proc/self/exe exists only on Linux; canonical resolves every link on the way, so the two
  // sides match even when the build folder is reached through a link.
  EXPECT_EQ(ExecutablePath(), fs::canonical("/proc/self/exe").string());
}

TEST(ResolveStartName, GivesTheFileALinkOrRelativeNameLeadsTo) {
  TempDir dir;
  fs::create_directory(dir / "bin");
  WriteFile(dir / "bin" / "program", std::string("x"));
  // The link's target is relative, so it resolves against the link's own folder, dir, rather than
  // the working directory.
  fs::create_symlink("bin/program", dir / "link");
  const std::string real = fs::canonical(dir / "bin" / "program").string();

  EXPECT_EQ(ResolveStartName(real.c_str()), real);
  EXPECT_EQ(ResolveStartName((dir / "link").c_str()), real);

  // Relative names count from the working directory, as the kernel took them.
  const fs::path before = fs::current_path();
  // The working directory is process-wide; it is restored before any check so that later tests run
  // where they started.
  fs::current_path(dir.path());
  // bin is a real folder, so "bin/.." is dir again, and "link" then leads to bin/program.
  const std::string relative = ResolveStartName("./bin/../link");
  const std::string bare = ResolveStartName("link");
  fs::current_path(before);
  EXPECT_EQ(relative, real);
  EXPECT_EQ(bare, real);
}

TEST(ResolveStartName, IsEmptyWhenTheNameLeadsNowhere) {
  TempDir dir;
  fs::create_symlink("gone", dir / "dangling");
  // A null pointer, an empty name and a path that does not exist all give an empty string rather
  // than an error.
  for (const char* name : {static_cast<const char*>(nullptr), "", "/no/such/program"})
    EXPECT_EQ(ResolveStartName(name), "") << (name ? name : "null");
  // A link whose target does not exist also leads nowhere.
  EXPECT_EQ(ResolveStartName((dir / "dangling").c_str()), "");
}

TEST(FolderOf, IsEverythingBeforeTheLastSlash) {
  // Only the last slash counts. The root keeps its slash as "/", and a bare name with no slash
  // gives ".".
  EXPECT_EQ(FolderOf("/home/me/pictures/ribbonwright"), "/home/me/pictures");
  EXPECT_EQ(FolderOf("/ribbonwright"), "/");
  EXPECT_EQ(FolderOf("ribbonwright"), ".");
}

}  // namespace
