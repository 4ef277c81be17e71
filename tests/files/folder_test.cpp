// The folder listing: a folder the system will not open for want of file
// descriptors is a failure of its own, never an empty folder (which would
// be reported as nothing to put in the strip).

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

TEST(FolderTest, AFolderListedWithNoFileLeftToOpenIsAFailureNotAnEmptyFolder) {
#ifdef RIBBONWRIGHT_SANITIZED
  // UndefinedBehaviorSanitizer checks the failure's object as it is made by
  // opening a pipe, which the limit forbids, and takes it for no object.
  GTEST_SKIP() << "a sanitizer needs descriptors of its own";
#endif
  TempDir dir;
  WriteFile(dir / "a.png", std::string("not a picture"));
  ASSERT_EQ(LoadDir(dir.path().string(), true).size(), 1u);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit: nothing more can be opened.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  const rlimit tight{static_cast<rlim_t>(lowest_free), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Failure::Kind kind = Failure::Kind::kCantLoadImage;
  bool raised = false;
  try {
    LoadDir(dir.path().string(), true);
  } catch (const TRuntimeException& error) {
    raised = true;
    kind = error.failure().kind;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(raised);
  EXPECT_EQ(kind, Failure::Kind::kCantListFolder);
}

}  // namespace
