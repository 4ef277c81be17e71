// The strip's file put in place of its name by one rename: where that
// fails, Commit says so, and the name and its folder are left as they were,
// no temporary file behind.

#include "imaging/writer/replacing_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

struct RenameCase {
  const char* what;
  // Done once the file is written, before Commit: what stands in the
  // rename's way, kept until the returned object goes. The case is skipped
  // where it sets `why_not`.
  std::function<std::shared_ptr<void>(const fs::path& folder, const fs::path& target, std::string* why_not)> block;
  bool target_is_folder;  // else the earlier file stays at the name
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.what; }

const RenameCase kRenameCases[] = {
    {"a folder stands at its name",
     [](const fs::path&, const fs::path& target, std::string*) -> std::shared_ptr<void> {
       fs::remove(target);
       fs::create_directory(target);
       fs::create_directory(target / "inside");
       return std::make_shared<int>(0);
     },
     true},
    // Root ignores a folder's permissions: it gets a read-only view of the
    // folder bound over it.
    {"its folder made read-only",
     [](const fs::path& folder, const fs::path&, std::string* why_not) -> std::shared_ptr<void> {
       if (geteuid() != 0) {
         if (chmod(folder.c_str(), 0555) != 0) *why_not = "cannot make the folder read-only";
         return std::shared_ptr<void>(nullptr, [folder](void*) { chmod(folder.c_str(), 0755); });
       }
       auto view = std::make_shared<ReadOnlyView>(folder);
       if (!view->mounted()) {
         *why_not = "cannot bind a read-only view here: " + view->error();
         return nullptr;
       }
       return view;
     },
     false},
};

class RenameFailsTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameFailsTest, CommitSaysTheRenameFailedAndLeavesTheNameAsItWas) {
  const RenameCase& c = GetParam();
  TempDir dir;
  const fs::path folder = dir / "pictures";
  const fs::path target = folder / "strip.png";
  fs::create_directory(folder);
  WriteFile(target, std::string("earlier"));

  {
    const std::unique_ptr<ReplacingFile> file = ReplacingFile::Create(target.string());
    ASSERT_NE(file, nullptr);
    const std::string bytes = "new bytes";
    const platform::PendingFile::Run run{bytes.data(), bytes.size()};
    ASSERT_TRUE(file->WriteAt(0, &run, 1));
    std::string why_not;
    const std::shared_ptr<void> blocked = c.block(folder, target, &why_not);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    EXPECT_EQ(file->Commit(), ReplacingFile::CommitResult::kRenameFailed);
  }
  if (c.target_is_folder) {
    EXPECT_TRUE(fs::is_directory(target / "inside"));
  } else {
    EXPECT_EQ(ReadFile(target), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  }
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"strip.png"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameFailsTest, ::testing::ValuesIn(kRenameCases),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
