#pragma once
// The passive and text pieces of the skinned pages: a fixed display, an indicator showing the
// frame of its state, a page (an indicator used as the background panel of the controls lying on
// it), an edit drawn over a skin, and the edit that shows and edits the value of a control through
// the DibLinkedEditClient interface. User-interface thread only.

#include <cstdint>
#include <string>

#include "controls/DibControl.h"
#include "controls/DibInterfaces.h"
#include "controls/RestrictedEdit.h"

class CDibDisplay : public CDibControl {
 public:
  CDibDisplay(uint32_t bitmapId, uint32_t maskId) : CDibControl(bitmapId, maskId) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CDibIndicator : public CDibControl {
 public:
  // A one-row sheet is read across (frame (state, 0)), any other sheet down (frame (0, state)).
  CDibIndicator(uint32_t bitmapId, uint32_t maskId, int state, int columns = 1, int rows = 1);
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // A negative state shows nothing of the sheet (the parent shows through).
  void SetState(int state);
  int GetState() const { return state_; }
  // A hint for subclasses (the kit's indicators ignore it).
  virtual void OnIndicatorHint(int) {}

 protected:
  void DrawState(HDC dc);
  int state_;
};

// The background panel of a group of sibling controls; it never paints over the controls on it.
class CDibPage : public CDibIndicator {
 public:
  using CDibIndicator::CDibIndicator;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CDibEdit : public CRestrictedEdit, public DibWindow {
 public:
  CDibEdit(uint32_t bitmapId, uint32_t maskId, COLORREF textColour);
  // Creates the edit at `point` (style | WS_CHILD | ES_MULTILINE | ES_WANTRETURN), sized to the skin.
  BOOL Create(DWORD style, POINT point, CWnd* parent, UINT id);
  using CRestrictedEdit::Create;
  virtual void CommitText() = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  COLORREF textColour_;

 protected:
  LRESULT EditChar(WPARAM wParam, LPARAM lParam);
  LRESULT EditKeyDown(WPARAM wParam, LPARAM lParam);
};

class CDibLinkedEdit;


class CDibLinkedEdit : public CDibEdit {
 public:
  using CDibEdit::CDibEdit;
  void SetClient(DibLinkedEditClient* client);
  DibLinkedEditClient* Client() const { return client_; }
  void CommitText() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  DibLinkedEditClient* client_ = nullptr;
  bool stepping_ = false;
};
