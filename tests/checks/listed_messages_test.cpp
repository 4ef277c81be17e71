// The README's list of messages against the program's own words: every
// failure that can end a run is worded as the list has it, and the list
// holds nothing the program never says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "imaging/rules/failure.h"
#include "imaging/rules/messages.h"
#include "tests/support/listed_messages.h"

namespace {

using namespace testing_support;

// Every failure as main words it, with a name and a size filled in.
std::vector<std::string> ProgramsMessages() {
  std::vector<std::string> words;
  for (int k = 0; k <= static_cast<int>(Failure::Kind::kLastKind); ++k) {
    Failure failure = Failure::Of(static_cast<Failure::Kind>(k));
    // A stream that fails under a decoder is that decoder's refusal of the
    // file: it never ends a run with words of its own.
    if (failure.kind == Failure::Kind::kStreamRead) continue;
    // Only the strip is ever written.
    failure.name = failure.kind == Failure::Kind::kCantWriteImage ? kStripFileName : "photo 1.png";
    failure.width = 4000;
    failure.height = 3000;
    std::string text = messages::Describe(failure);
    if (!text.empty() && text.back() == '\n') text.pop_back();  // libpng's words end their line
    words.push_back(text);
  }
  words.push_back(messages::kUnexpected);
  return words;
}

TEST(ListedMessagesTest, EveryFailureIsWordedAsTheReadmeLists) {
  const std::vector<std::string> listed = ReadmeMessages();
  ASSERT_GE(listed.size(), 9u) << "the README's list of messages was not found";
  for (const std::string& words : ProgramsMessages()) EXPECT_TRUE(IsListed(words, listed)) << words;
}

TEST(ListedMessagesTest, TheReadmeListsNothingTheProgramNeverSays) {
  const std::vector<std::string> words = ProgramsMessages();
  for (const std::string& entry : ReadmeMessages()) {
    bool said = false;
    for (const std::string& text : words) said = said || IsListed(text, {entry});
    EXPECT_TRUE(said) << "listed, never said: " << entry;
  }
}

// What the end-to-end tests hold a failed run's standard error to.
TEST(ListedMessagesTest, FailedRunsStandardErrorIsReportsThenOneListedMessage) {
  const std::vector<std::string> listed = ReadmeMessages();
  struct Case {
    const char* err;
    bool listed;
  };
  const Case cases[] = {
      {"can't load image a b.png", true},
      {"libpng error: Read Error\ncan't load image x.png", true},
      {"libpng error: Image width or height is zero in IHDR\n", true},
      {"not enough memory for a strip of 12 x 7 pixels", true},
      {"not enough memory", true},
      {"can't load image x.png\n", false},              // a line feed the program never adds
      {"Resource temporarily unavailable", false},      // the system's words
      {"out of memory", false},
      {"terminate called without an active exception\n", false},
      {"can't load image x.png\nnot enough memory", false},  // two failures
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsListedFailure(c.err, listed), c.listed) << c.err;
}

}  // namespace
