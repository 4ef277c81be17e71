// ribbonwright: joins the pictures of its own folder into one strip.

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "driver/run.h"
#include "driver/startup.h"
#include "imaging/rules/messages.h"
#include "imaging/rules/runtime_error.h"

namespace {

// The program takes no arguments and so prints its version nowhere; the
// string is kept in the executable so that `strings` finds it in a download.
[[gnu::used]] constexpr char kVersion[] = "ribbonwright " RIBBONWRIGHT_VERSION;

// The one place that talks to the user: the message as it stands, byte for
// byte, with no line feed added (the words come from imaging/rules/messages.h).
int Fail(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  return -1;
}

}  // namespace

int main() {
  try {
    StartUp();
    const std::string messages = RunStrip();
    std::fwrite(messages.data(), 1, messages.size(), stderr);
    return 0;
  } catch (const TRuntimeException& error) {
    return Fail(error.Message());
  } catch (const std::bad_alloc&) {
    return Fail(messages::kOutOfMemory);
  } catch (const std::exception& error) {
    return Fail(error.what());
  } catch (...) {
    return Fail(messages::kUnexpected);
  }
}
