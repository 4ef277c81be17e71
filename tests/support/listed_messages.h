#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The messages a failed run may end with, as the README's "Exit status"
// list gives them, word for word: NAME stands for a picture's or the
// strip's name, W and H for a size, "…" for a text that goes on.
std::vector<std::string> ReadmeMessages();

// Whether `message` is one of them, its NAME, W, H and "…" filled in.
bool IsListed(const std::string& message, const std::vector<std::string>& listed);

// Whether a failed run's standard error is what the README promises: the
// libraries' reports (whole "libpng error: " and "libpng warning: " lines),
// then one listed message, with no line feed after it unless libpng's
// words are the message.
bool IsListedFailure(const std::string& err, const std::vector<std::string>& listed);

}  // namespace testing_support
