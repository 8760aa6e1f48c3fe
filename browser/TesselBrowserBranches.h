#pragma once
// The branches the browser adds under every document's root, after the instrument: the desktop
// (the file system from the home folder, with the computer's drives and ULV discs) and the library.
// User-interface thread.

class TesselRootNode;

// Makes the desktop node and the library node under the root.
void MakeBrowserBranches(TesselRootNode& root);
// Has every root populated from now on make them (the program calls it once at start-up).
void InstallBrowserBranches();
