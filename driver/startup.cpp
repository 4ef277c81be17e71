#include "driver/startup.h"

#include "imaging/messages.h"
#include "imaging/runtime_error.h"
#include "platform/platform.h"

void StartUp() {
  platform::PrepareProcess();
  const std::string folder = platform::ExecutableFolder();
  if (folder.empty())
    throw TRuntimeException(messages::kNoExecutableFolder);
  if (!platform::EnterFolder(folder))
    throw TRuntimeException(messages::kCantEnterFolder);
}
