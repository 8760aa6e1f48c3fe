// The stand-alone program's frame: its toolbar states and placement in the settings, the toolbar
// menu and dialog.
//
// User-interface thread.
#include <algorithm>
#include <cstring>

#include "app/MainFrame.h"
#include "app/StandaloneFrame.h"
#include "app/TesselAppStrings.h"
#include "app/TesselExplorerApp.h"
#include "app/ToolbarDialog.h"
#include "hub/TesselSettings.h"
#include "platform/window/Menus.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowBackend.h"

namespace {
// Carries the frame's bar flags and window placement from one run to the next, and offers the menu
// and dialog that change those flags. SaveFrameState writes the flags, then the placement as a raw
// struct copy, then the keyboard's state; RestoreToolbarStates and SavedFramePosition are the
// reading side, so the placement struct's layout must stay the same for both. The toolbar dialog
// ends in a save, while the menu only sends commands to the frame.
TesselSettings FrameSettings() {
  return TesselSettings(TesselApp() ? TesselApp()->GetSettingsKey() : std::u16string(kTesselSettingsKey));
}
}  // namespace

bool SavedFramePosition(const std::vector<uint8_t>& record, const RECT& work, int captionHeight, POINT* topLeft) {
  WINDOWPLACEMENT placement;
  // The record is copied over the struct byte for byte, so its size must match first; an empty or
  // cut record fails here and leaves topLeft untouched.
  if (record.size() != sizeof placement) return false;
  std::memcpy(&placement, record.data(), sizeof placement);
  const POINT corner{placement.rcNormalPosition.left, placement.rcNormalPosition.top};
  // The work area widened to the left by its own width (a monitor left of the primary one) and
  // raised by a caption's height.
  const RECT allowed{work.left - (work.right - work.left), work.top - captionHeight, work.right, work.bottom};
  // Right and bottom edges are exclusive. For a work area of 0,0 to 1920,1040 and a caption of 24,
  // x may run from -1920 to 1919 and y from -24 to 1039.
  if (corner.x < allowed.left || corner.x >= allowed.right || corner.y < allowed.top || corner.y >= allowed.bottom)
    return false;
  *topLeft = corner;
  return true;
}

void CMainFrame::RestoreToolbarStates() {
  TesselSettings settings = FrameSettings();
  int32_t flags = barFlags_;
  if (settings.TryGetInt(u"Toolbar States", &flags)) SetBarFlags(flags);
}

void CMainFrame::SaveFrameState() {
  // Without a window nothing is written, so the values already stored stay as they are.
  if (!m_hWnd) return;
  TesselSettings settings = FrameSettings();
  settings.SetInt(u"Toolbar States", barFlags_);
  WINDOWPLACEMENT placement;
  if (GetWindowPlacement(m_hWnd, &placement)) {
    // A frame closed while minimised comes back as a normal window.
    if (placement.showCmd == SW_SHOWMINIMIZED || placement.showCmd == SW_MINIMIZE ||
        placement.showCmd == kShowMinNoActive)
      placement.showCmd = SW_SHOWNORMAL;
    std::vector<uint8_t> record(sizeof placement);
    std::memcpy(record.data(), &placement, sizeof placement);
    settings.SetBinary(u"Window Placement", record);
  }
  SaveKeyboardShowState();
}

void CMainFrame::RunToolbarsDialog() {
  CToolbarDialog dialog(barFlags_, this, this);
  dialog.DoModal();
  // DoModal's result is ignored, so the state is saved after a cancel too.
  SaveFrameState();
}

bool CMainFrame::ShowToolbarMenu(HWND clicked, POINT screen) {
  // The null test comes first because a bar without a window has a null handle as well and would
  // match.
  if (!clicked || (clicked != rebar_.m_hWnd && clicked != standardBar_.m_hWnd)) return false;
  HMENU resource = LoadMenuW(TesselAppModule(), MAKEINTRESOURCEW(kToolbarMenuId));
  if (!resource) return false;
  HMENU menu = GetSubMenu(resource, 0);
  if (menu) {
    // The placeholder must go before the loop: the first line inserted has the same command
    // number, and a later delete by command could remove that one instead.
    DeleteMenu(menu, kCmdToggleStatusBar, MF_BYCOMMAND);
    struct Line {
      UINT stringId;
      UINT command;
      int flag;
    };
    static constexpr Line kLines[] = {{372, kCmdToggleStatusBar, kBarStatus},
                                      {370, kCmdToggleStandardBar, kBarStandard},
                                      {373, kCmdToggleModeBar, kBarMode}};
    UINT position = 0;
    for (const Line& line : kLines) {
      const UINT check = (barFlags_ & line.flag) ? MF_CHECKED : MF_UNCHECKED;
      InsertMenuW(menu, position++, MF_BYPOSITION | MF_STRING | check, line.command,
                  TesselAppString(line.stringId).c_str());
    }
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
  }
  // The submenu belongs to the loaded menu and is destroyed with it.
  DestroyMenu(resource);
  return true;
}
