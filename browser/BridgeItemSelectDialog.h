#pragma once
// Pickers of one object of the instrument: the kit's item dialog filled from a UI bridge, so the
// rows, columns, icons and sort order are those of the instrument's own folder in the explorer;
// and the preset picker of a multisetup channel, which plays the highlighted preset on its
// channel while the user browses. The picker works on the instrument of the frame it was opened
// from. User-interface thread only.

#include <cstdint>

#include "controls/ItemSelectDialog.h"
#include "platform/window/AfxCtrls.h"

class CTesselUiBridge;
class CTesselUiBridgeMap;
class TesselInstrumentNode;
class TesselNexus;

class CBridgeItemSelectDialog : public CItemSelectDialog {
 public:
  // `tag`: the folder listed (presets "K8P1", multisetups "K8Ma"); `includeNone` starts the list
  // with a "<None>" row of value -1.
  CBridgeItemSelectDialog(CWnd* parentView, UINT titleId, UINT captionId, int32_t tag, bool includeNone);
  ~CBridgeItemSelectDialog() override;

  CTesselUiBridge* Bridge() const { return bridge_; }
  HIMAGELIST SmallImages() const { return small_; }
  HIMAGELIST LargeImages() const { return large_; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // What choosing a value does (the preview while browsing, OK, the restore on Cancel).
  virtual void OnItemChosen(const TesselValue& value);

  void FillList() override;
  void ApplyValue(const TesselValue& value) override { OnItemChosen(value); }
  void SortByColumn(int column, bool ascending) override;
  TesselValue GetItemValue(int row) override;

  // The instrument of the frame the picker was opened from.
  TesselInstrumentNode* instrument_ = nullptr;

 private:
  CListCtrl& ListCtrl();

  CTesselUiBridge* bridge_ = nullptr;
  CTesselUiBridgeMap* map_ = nullptr;
  bool includeNone_;
  HIMAGELIST small_ = nullptr;
  HIMAGELIST large_ = nullptr;
  CListCtrl list_;  // the members over the dialog's list, never attached to it
};

class CTesselMultiPresetSelectDialog : public CBridgeItemSelectDialog {
 public:
  CTesselMultiPresetSelectDialog(CWnd* parentView, int channel);
  int Channel() const { return channel_; }
  TesselNexus* Hub() const { return hub_; }

 protected:
  // Plays the preset on the channel (without marking the bank changed); -1 selects none.
  void OnItemChosen(const TesselValue& value) override;

 private:
  uint16_t channel_;
  TesselNexus* hub_ = nullptr;
};
