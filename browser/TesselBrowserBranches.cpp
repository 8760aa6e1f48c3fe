// User-interface thread.
#include "browser/TesselBrowserBranches.h"

#include "browser/TesselLibraryNodes.h"
#include "browser/TesselSystemNodes.h"

// Installed as the root's branch maker, it hangs the desktop branch, then the library branch,
// under the given root.
void MakeBrowserBranches(TesselRootNode& root) {
  new TesselDesktopNode(&root);
  new TesselLibraryNode(&root);
}

void InstallBrowserBranches() { TesselRootNode::SetBranchMaker(&MakeBrowserBranches); }
