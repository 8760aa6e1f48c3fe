#pragma once
// Names the browser's right-pane views to the bridges (the list view of folders, the empty
// placeholder); the program calls it once at start-up, before the first frame is made.

void RegisterBrowserViews();
