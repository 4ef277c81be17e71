/*
 * Reads the messages the README lists under its exit-status heading and checks a run's standard
 * error against them. ReadmeMessages collects every code span from that list's bullets. IsListed
 * turns each entry into a regular expression and needs a whole-string match. IsListedFailure first
 * checks that each line before the last is a libpng report, then matches the last line.
 */
#include "tests/support/listed_messages.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// A listed message as a pattern: its words exactly, its stand-ins for
// what varies.
std::regex PatternOf(const std::string& listed) {
  static const std::string kEllipsis = "\xE2\x80\xA6";  // …
  std::string pattern;
  for (size_t i = 0; i < listed.size();) {
    // NAME is replaced wherever it appears, even inside a longer word, by a group that matches any
    // non-empty text.
    if (listed.compare(i, 4, "NAME") == 0) {
      pattern += "(.+)";
      i += 4;
    } else if ((listed[i] == 'W' || listed[i] == 'H') && (i == 0 || listed[i - 1] == ' ') &&
               (i + 1 == listed.size() || listed[i + 1] == ' ')) {
      // W or H counts as a size only when it stands alone between spaces or at an end, so "W x H"
      // becomes "([0-9]+) x ([0-9]+)".
      pattern += "([0-9]+)";
      i += 1;
    } else if (listed.compare(i, kEllipsis.size(), kEllipsis) == 0) {
      pattern += "(.+)";
      i += kEllipsis.size();
    } else {
      // Each character other than a letter, digit or space gets a backslash, so characters such as
      // "." or "(" match only themselves.
      if (!std::isalnum(static_cast<unsigned char>(listed[i])) && listed[i] != ' ') pattern += '\\';
      pattern += listed[i++];
    }
  }
  return std::regex(pattern);
}

}  // namespace

std::vector<std::string> ReadmeMessages() {
  const std::filesystem::path readme =
      std::filesystem::path(FIXTURES_DIR).parent_path().parent_path() / "README.md";
  std::ifstream in(readme);
  if (!in) throw std::runtime_error("cannot read " + readme.string());
  std::vector<std::string> listed;
  std::string line;
  bool in_list = false;
  std::string item;
  const auto take = [&] {
    // Every `code span` of a bullet is a message.
    for (size_t at = item.find('`'); at != std::string::npos; at = item.find('`', at)) {
      const size_t end = item.find('`', at + 1);
      if (end == std::string::npos) break;
      listed.push_back(item.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    item.clear();
  };
  while (std::getline(in, line)) {
    // The list starts at the heading line. A line starting with two spaces continues the current
    // bullet. The first blank line after a bullet ends the list.
    if (line.rfind("**Exit status.**", 0) == 0) in_list = true;
    if (!in_list) continue;
    if (line.rfind("- ", 0) == 0) {
      take();
      item = line.substr(2);
    } else if (!item.empty() && line.rfind("  ", 0) == 0) {
      item += " " + line.substr(2);
    } else if (!item.empty() && line.empty()) {
      take();
      break;
    }
  }
  return listed;
}

bool IsListed(const std::string& message, const std::vector<std::string>& listed) {
  for (const std::string& entry : listed)
    if (std::regex_match(message, PatternOf(entry))) return true;
  return false;
}

bool IsListedFailure(const std::string& err, const std::vector<std::string>& listed) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("libpng error: ", 0) != 0 && lines[i].rfind("libpng warning: ", 0) != 0) return false;
  // Only the failures libpng words end in a line feed, as libpng's own do.
  if (err.back() == '\n' && lines.back().rfind("libpng error: ", 0) != 0) return false;
  return IsListed(lines.back(), listed);
}

}  // namespace testing_support
