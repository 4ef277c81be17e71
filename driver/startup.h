#pragma once

// Readies the process (see platform::PrepareProcess), makes the
// executable's folder the working directory and registers the image
// decoders. Raises TRuntimeException when the folder cannot be entered.
void StartUp();
