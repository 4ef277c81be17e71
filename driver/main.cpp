// ribbonwright: joins the pictures of its own folder into one strip.

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/run.h"
#include "driver/startup.h"
#include "imaging/rules/messages.h"
#include "imaging/rules/runtime_error.h"
#include "platform/platform.h"

namespace {

// The program takes no arguments and so prints its version nowhere; the
// string is kept in the executable so that `strings` finds it in a download.
[[gnu::used]] constexpr char kVersion[] = "ribbonwright " RIBBONWRIGHT_VERSION;

void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The one place that talks to the user: the libraries' reports, then the
// failure's words, byte for byte, with no line feed added. Every failure
// reaches here as a value and is worded here, once (imaging/rules/
// messages.h); words that cannot be made for want of memory are said as
// that. The outcome is settled first: a stop signal that came before has
// ended the process instead, with nothing said.
int End(std::string_view reports, const std::optional<Failure>& failure) {
  platform::SettleRun();
  Write(reports);
  if (failure) {
    try {
      Write(messages::Describe(*failure));
    } catch (const std::bad_alloc&) {
      Write(messages::kNoMemory);
    }
  }
  std::fflush(stderr);
  return failure ? -1 : 0;
}

}  // namespace

int main() {
  try {
    StartUp();
    const StripRun run = RunStrip();
    return End(run.reports, run.failure);
  } catch (TRuntimeException& error) {
    return End({}, std::move(error.failure()));
  } catch (const std::bad_alloc&) {
    return End({}, Failure::Of(Failure::Kind::kNoMemory));
  } catch (...) {
    // Nothing the program knows of: its own fault, never the system's words.
    platform::SettleRun();
    Write(messages::kUnexpected);
    std::fflush(stderr);
    return -1;
  }
}
