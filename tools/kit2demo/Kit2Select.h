#pragma once
// The item selection dialog as the multisetup page's preset picker shows it: a list of presets
// with the view-mode toolbar, rendered on its own (it is a modal dialog of its own window).

#include <string>

// Renders the dialog with its starting item selected to a PNG; false when that failed.
bool RenderKit2SelectDialog(const std::string& path);
