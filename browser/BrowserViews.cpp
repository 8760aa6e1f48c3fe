/*
 * Stores the runtime classes of the list view and the empty view under their pane kinds.
 */
#include "browser/BrowserViews.h"

#include "browser/LeftPaneViews.h"
#include "browser/TesselListView.h"
#include "browser/TesselUiBridge.h"

void RegisterBrowserViews() {
  TesselPaneViews::Set(TesselPaneView::kList, RUNTIME_CLASS(CTesselListView));
  TesselPaneViews::Set(TesselPaneView::kNull, RUNTIME_CLASS(CNullView));
}
