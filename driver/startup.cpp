#include "driver/startup.h"

#include "imaging/runtime_error.h"
#include "platform/platform.h"

void StartUp() {
  platform::PrepareProcess();
  const std::string folder = platform::ExecutableFolder();
  if (folder.empty())
    throw TRuntimeException("can't find the folder of the executable: the system does not say where it is "
                            "and the name it was started by leads nowhere");
  if (!platform::EnterFolder(folder))
    throw TRuntimeException("can't enter the folder of the executable");
}
