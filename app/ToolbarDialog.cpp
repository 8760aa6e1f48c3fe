/*
 * Shows the frame's bar flags as check marks and turns the marks back into a flag word.
 * OnInitDialog fills the lines from flags_, and a change of any mark goes through OnCommand to
 * Rebuild, which stores the new word and sends it on.
 */
#include "app/ToolbarDialog.h"

#include "app/TesselAppStrings.h"
#include "controls/RegisteredMessages.h"
#include "platform/window/AfxApp.h"
#include "platform/window/Resources.h"

CToolbarDialog::CToolbarDialog(int flags, CWnd* parent, CWnd* target)
    : CDialog(0, parent), target_(target), flags_(flags) {
  DialogTemplate t;
  if (LoadDialogTemplate(TesselAppModule(), MAKEINTRESOURCEW(kTemplateId), &t)) SetTemplate(t);
}

BOOL CToolbarDialog::OnInitDialog() {
  bars_.SubclassDlgItem(kIdBars, this);
  ::CheckDlgButton(m_hWnd, kIdFlat, (flags_ & 1) ? BST_CHECKED : BST_UNCHECKED);
  for (const Line& line : kLines) {
    const int index = bars_.AddString(TesselAppString(line.stringId));
    // The line carries its own flag, so Rebuild needs no knowledge of the order in kLines.
    bars_.SetItemData(index, static_cast<DWORD_PTR>(line.flag));
    bars_.SetCheck(index, (flags_ & line.flag) ? BST_CHECKED : BST_UNCHECKED);
  }
  return TRUE;
}

BOOL CToolbarDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if ((id == kIdBars && code == CLBN_CHKCHANGE) || (id == kIdFlat && code == BN_CLICKED)) {
    Rebuild();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CToolbarDialog::Rebuild() {
  // Built from zero: flat (1) with the first line (4) ticked gives 5.
  int flags = ::IsDlgButtonChecked(m_hWnd, kIdFlat) == BST_CHECKED ? 1 : 0;
  for (int i = 0; i < bars_.GetCount(); ++i)
    if (bars_.GetCheck(i) == BST_CHECKED) flags |= static_cast<int>(bars_.GetItemData(i));
  flags_ = flags;
  CWnd* target = target_ ? target_ : AfxGetMainWnd();
  if (target && target->m_hWnd) target->SendMessage(RWM_SET_BAR_FLAGS, static_cast<WPARAM>(flags));
}
