#include "driver/startup.h"

#include "imaging/image_loader.h"
#include "imaging/runtime_error.h"
#include "platform/platform.h"

void StartUp() {
  platform::PrepareProcess();
  const std::string folder = platform::ExecutableFolder();
  if (folder.empty() || !platform::EnterFolder(folder))
    throw TRuntimeException("can't enter the folder of the executable");
  RegisterImageDecoders();
}
