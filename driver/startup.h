#pragma once

// Readies the process (see platform::PrepareProcess), has stop signals end
// the run cleanly (platform::EndRunOnStopSignals; so it comes before any
// other thread starts) and makes the executable's folder the working
// directory. Raises TRuntimeException when
// the folder cannot be found or entered: the run never lists another folder
// in its place.
void StartUp();
