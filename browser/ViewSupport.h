#pragma once
// What the browser views ask of the frame that holds them and of the application: the bridge of
// a node in that frame, the frame's current bridge and editor pane, the idle kick, and the
// settings the views read. User-interface thread only.

#include <string>

#include "platform/window/Afx.h"

class CTesselDoc;
class CTesselUiBridge;
class CTesselUiBridgeMap;
class CView;
class TesselNode;

namespace browser_views {

// The document of a view (null when the view has none or it is not an instrument's).
CTesselDoc* DocumentOf(const CView* view);
// The node's bridge in the frame that holds `window`; null when that frame keeps none.
CTesselUiBridge* FindBridge(const CWnd* window, const TesselNode* node);
// The frame's current bridge: its history's current entry, else the instrument bridge.
CTesselUiBridge* CurrentBridge(const CWnd* window);
// The view in the frame's editor pane (null without one).
CView* EditorView(const CWnd* window);
// Marks the frame's title for an update at the next idle time.
void DelayUpdateFrameTitle(const CWnd* window);
// The frame holding `window` (its parent frame), as a window.
CWnd* FrameWindow(const CWnd* window);
// Posts WM_KICKIDLE to the application's main window, so the document's idle pass runs soon.
void KickIdle();
// The setting "Expand Tree Items When Selected" of the view's document.
bool ExpandTreeItemsWhenSelected(const CView* view);
// The bridge map of the frame holding (or being) `window` (null when it keeps none).
CTesselUiBridgeMap* BridgeMapOf(const CWnd* window);

}  // namespace browser_views
