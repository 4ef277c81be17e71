/*
 * Prepares the process, then enters the executable's folder, raising a distinct failure when that
 * folder is unknown or cannot be entered.
 */
#include "driver/startup.h"

#include "imaging/rules/messages.h"
#include "imaging/rules/runtime_error.h"
#include "platform/platform.h"

void StartUp() {
  platform::PrepareProcess();
  const std::string folder = platform::ExecutableFolder();
  if (folder.empty())
    throw TRuntimeException(Failure::Of(Failure::Kind::kNoExecutableFolder));
  if (!platform::EnterFolder(folder))
    throw TRuntimeException(Failure::Of(Failure::Kind::kCantEnterFolder));
}
