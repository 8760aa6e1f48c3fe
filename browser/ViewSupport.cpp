// What the browser views ask of their frame and of the application.
#include "browser/ViewSupport.h"

#include "browser/TesselUiBridge.h"
#include "hub/TesselDoc.h"
#include "hub/TesselSettings.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"

namespace browser_views {

namespace {

// The frame a window belongs to (the window itself when it is the frame).
TesselBridgeFrame* BridgeFrameOf(const CWnd* window) {
  // A window object without a handle has no parent to search from, so it gives null like a null
  // window.
  if (!window || !window->m_hWnd) return nullptr;
  // The cast goes sideways from CWnd to the frame interface, so it succeeds only for a window
  // whose class also implements TesselBridgeFrame. The const is cast away because the frame's
  // methods are not const.
  if (auto* frame = dynamic_cast<TesselBridgeFrame*>(const_cast<CWnd*>(window))) return frame;
  return dynamic_cast<TesselBridgeFrame*>(window->GetParentFrame());
}

}  // namespace

// Null also when the view's document is of another class.
CTesselDoc* DocumentOf(const CView* view) { return view ? dynamic_cast<CTesselDoc*>(view->GetDocument()) : nullptr; }

CTesselUiBridgeMap* BridgeMapOf(const CWnd* window) {
  TesselBridgeFrame* frame = BridgeFrameOf(window);
  if (!frame) return nullptr;
  return frame->GetBridgeMap();
}

CTesselUiBridge* FindBridge(const CWnd* window, const TesselNode* node) {
  // A null node skips the search for the frame altogether.
  TesselBridgeFrame* frame = node ? BridgeFrameOf(window) : nullptr;
  return frame ? frame->FindUiBridge(node) : nullptr;
}

CTesselUiBridge* CurrentBridge(const CWnd* window) {
  TesselBridgeFrame* frame = BridgeFrameOf(window);
  return frame ? frame->GetCurrentBridge() : nullptr;
}

// Any parent frame will do here, whether or not it implements TesselBridgeFrame.
CWnd* FrameWindow(const CWnd* window) { return window && window->m_hWnd ? window->GetParentFrame() : nullptr; }

CView* EditorView(const CWnd* window) {
  TesselBridgeFrame* frame = BridgeFrameOf(window);
  return frame ? frame->GetEditorView() : nullptr;
}

void DelayUpdateFrameTitle(const CWnd* window) {
  if (TesselBridgeFrame* frame = BridgeFrameOf(window)) frame->DelayUpdateFrameTitle();
}

void KickIdle() {
  // Posted, not sent: the call returns at once and the message waits its turn in the queue.
  if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd) main->PostMessage(WM_KICKIDLE, 0, 0);
}

bool ExpandTreeItemsWhenSelected(const CView* view) {
  CTesselDoc* doc = DocumentOf(view);
  if (!doc) return false;
  // The settings object is made anew on each call from the document's own key.
  TesselSettings settings(doc->GetSettingsKey());
  return settings.GetBool(u"Expand Tree Items When Selected");
}

}  // namespace browser_views
