// ribbonwright: joins the pictures of its own folder into one strip.

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "driver/run.h"
#include "driver/startup.h"
#include "imaging/rules/messages.h"
#include "imaging/rules/runtime_error.h"
#include "platform/platform.h"

namespace {

// The program takes no arguments and so prints its version nowhere; the
// string is kept in the executable so that `strings` finds it in a download.
[[gnu::used]] constexpr char kVersion[] = "ribbonwright " RIBBONWRIGHT_VERSION;

// The one place that talks to the user: the message as it stands, byte for
// byte, with no line feed added. Every failure reaches here as a value and
// is worded here, once (imaging/rules/messages.h).
// The outcome is settled first: a stop signal that came before has ended
// the process instead, with nothing said.
void Say(const std::string& message) {
  platform::SettleRun();
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

int Fail(const std::string& message) {
  Say(message);
  return -1;
}

}  // namespace

int main() {
  try {
    StartUp();
    const StripRun run = RunStrip();
    if (run.failure) return Fail(run.reports + messages::Describe(*run.failure));
    Say(run.reports);
    return 0;
  } catch (const TRuntimeException& error) {
    return Fail(messages::Describe(error.failure()));
  } catch (const std::bad_alloc&) {
    return Fail(messages::kOutOfMemory);
  } catch (const std::exception& error) {
    return Fail(error.what());
  } catch (...) {
    return Fail(messages::kUnexpected);
  }
}
