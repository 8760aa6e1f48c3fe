#pragma once
// The Paste dialog: asked when objects of the object clipboard are pasted into one of the
// instrument's lists. It chooses the list indices the pasted objects take (at the start of the
// selection, after its end, or from a number) and whether objects in the way are moved and gaps of
// the clipboard closed; the caller carries the paste out with the targets. User-interface thread.

#include <cstdint>
#include <vector>

#include "controls/RestrictedEdit.h"
#include "platform/window/AfxBars.h"

class CTesselDataManager;
class CTesselList;

// Kinds of pasted objects (four-character codes, first character in the high byte).
inline constexpr int32_t kPasteVoices = ('K' << 24) | ('8' << 16) | ('V' << 8) | '1';
inline constexpr int32_t kPasteZones = ('K' << 24) | ('8' << 16) | ('Z' << 8) | '1';
inline constexpr int32_t kPasteLinks = ('K' << 24) | ('8' << 16) | ('L' << 8) | '1';

// The indices the clipboard's used slots `used` (ascending) take from `start`: consecutive with
// closeGaps, else keeping the clipboard's spacing.
std::vector<int> PasteTargets(const std::vector<int>& used, int start, bool closeGaps);
// The used slots of a list, ascending.
std::vector<int> UsedSlots(const CTesselList* list);

class CTesselPasteDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 377;
  static constexpr int kIdStartEdit = 620, kIdStartAt = 621, kIdMoveExisting = 622, kIdStartSpin = 623,
                       kIdAtBeginning = 624, kIdAfterEnd = 625, kIdPasting = 626, kIdCloseGaps = 627,
                       kIdLowKeyEdit = 628, kIdLowKeySpin = 629, kIdLowKeyLabel = 1264, kIdNewGroup = 1265;
  static constexpr int kUpperLimit = 32767;
  static constexpr uint32_t kMessageTargetsInUse = 145;
  static constexpr uint32_t kMessageBeyondLimit = 2401;

  // objectTag: kTagPreset, kTagSample, kTagMultiSetup (hub/K8Command.h) or a kPaste kind; the
  // selection holds the indices selected in the destination list.
  CTesselPasteDialog(CWnd* parent, CTesselDataManager* dataManager, int32_t objectTag,
                     std::vector<uint16_t> selection, int presetIndex, int voiceIndex);

  // Results after IDOK.
  std::vector<uint16_t> targets;
  std::vector<uint16_t> selection;
  bool closeGaps = false;
  bool moveExisting = true;
  int startNumber = 0;
  int positionMode = 0;  // 0 at the beginning of the selection, 1 after its end, 2 from startNumber
  bool makeNewGroup = true;
  int lowKey = 60;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // What the dialog works on (also for tests).
  CTesselList* Destination() const;
  const CTesselList* ClipboardList() const;
  bool NumberedFromOne() const;  // voices, links and zones are shown numbered from 1
  int SpinLower() const;
  int SpinUpper() const;

 private:
  void ClampEdit(int editId, int spinId);
  bool IsVoiceKind() const;

  CMidiNoteEdit lowKeyEdit_;
  CTesselDataManager* dataManager_;
  int32_t tag_;
  int presetIndex_;
  int voiceIndex_;
};
