#pragma once
// The plug-in's editor window: each instance's document gets the application's main frame, which
// the host's editor window holds while it is open. The first instance makes the process's
// application object (the plug-in build: no signal or exception handlers, no file-type
// registration of a program) and the last one to go ends it.
//
// User-interface thread (the host's).

// Installs the frame builder of CTesselVstEditor; the plug-in library calls it once when loaded.
void InstallTesselVstFrames();
