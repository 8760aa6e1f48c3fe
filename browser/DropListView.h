#pragma once
// A list view that takes drops of bridges and of files from other programs. While a drag is over
// it, the row under the pointer is drop-highlighted, a timer scrolls the list when the pointer
// rests near an edge, and the drag's steps and the drop go to the bridge the view names for the
// point. User-interface thread only.

#include "browser/TesselDragDrop.h"
#include "platform/window/AfxCtrls.h"
#include "platform/window/AfxOle.h"

class CDropListView : public CListView {
 public:
  ~CDropListView() override;

  // Registers the drop target once the window exists, answers the drag timer and files dropped by
  // other programs, and ends a drag that is still over the view when it goes.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // A drag comes in: the drag timer starts.
  DROPEFFECT OnDragEnter(COleDataObject* data, DWORD keyState, POINT point);
  DROPEFFECT OnDragOver(COleDataObject* data, DWORD keyState, POINT point);
  DROPEFFECT OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point);
  void OnDragLeave();
  // One tick of the drag timer: a line up or down, left or right when the pointer is within the
  // edge band.
  void OnDragTimer();
  int DropHighlightRow() const { return dropRow_; }
  bool DragTimerRunning() const { return dragTimer_ != 0; }

 protected:
  CDropListView() = default;

  // The bridge a drop at the client point goes to and the row it highlights (-1: none); null
  // where nothing may be dropped.
  virtual CTesselUiBridge* DropTargetAt(POINT point, int* row) = 0;
  void SetDropRow(int row);
  void StopDrag();

 private:
  CViewDropTarget<CDropListView> dropTarget_{this};
  int dropRow_ = -1;
  UINT_PTR dragTimer_ = 0;
};
