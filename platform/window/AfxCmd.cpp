// Command maps, command routing and update passes.
#include "platform/window/AfxCmd.h"

#include <algorithm>
#include <utility>

#include "platform/window/Afx.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

// ---------------------------------------------------------------- CCmdUI

void CCmdUI::Enable(BOOL on) {
  if (m_pMenu) {
    // A popup item (m_pSubMenu set) is greyed as a whole: its submenu's first item decides.
    ::EnableMenuItem(m_pMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
  } else if (m_pOther && m_pOther->m_hWnd) {
    // A control that loses the focus while being disabled hands it to its parent's next item.
    if (!on && ::GetFocus() == m_pOther->m_hWnd) ::SetFocus(::GetParent(m_pOther->m_hWnd));
    m_pOther->EnableWindow(on);
  }
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
  if (m_pMenu) {
    if (m_pSubMenu) return;  // a popup item has no check mark
    MENUITEMINFOW info;
    info.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(m_pMenu, m_nIndex, TRUE, &info);
    info.fType &= ~MFT_RADIOCHECK;
    ::SetMenuItemInfoW(m_pMenu, m_nIndex, TRUE, &info);
    ::CheckMenuItem(m_pMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
  } else if (m_pOther && m_pOther->m_hWnd) {
    m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
  }
}

void CCmdUI::SetRadio(BOOL on) {
  if (m_pMenu) {
    if (m_pSubMenu) return;
    MENUITEMINFOW info;
    info.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(m_pMenu, m_nIndex, TRUE, &info);
    info.fType = on ? (info.fType | MFT_RADIOCHECK) : (info.fType & ~MFT_RADIOCHECK);
    ::SetMenuItemInfoW(m_pMenu, m_nIndex, TRUE, &info);
    ::CheckMenuItem(m_pMenu, m_nIndex, MF_BYPOSITION | (on ? MF_CHECKED : MF_UNCHECKED));
  } else {
    SetCheck(on ? 1 : 0);
  }
}

void CCmdUI::SetText(LPCWSTR text) {
  if (m_pMenu) {
    if (m_pSubMenu) return;
    std::u16string copy = text ? text : u"";
    MENUITEMINFOW info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = copy.data();
    info.cch = static_cast<UINT>(copy.size());
    ::SetMenuItemInfoW(m_pMenu, m_nIndex, TRUE, &info);
  } else if (m_pOther && m_pOther->m_hWnd) {
    if (m_pOther->GetWindowText() != (text ? text : u"")) m_pOther->SetWindowText(text);
  }
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
  if (!target) return FALSE;
  m_bEnableChanged = FALSE;
  m_bContinueRouting = FALSE;
  BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this);
  if (m_bContinueRouting) handled = FALSE;
  if (!handled && disableIfNoHandler && !m_bEnableChanged) {
    CmdHandlerProbe probe;
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, &probe));
  }
  return handled;
}

// ---------------------------------------------------------------- CCmdTarget

void CCmdTarget::MapCommandRange(UINT first, UINT last, CommandHandler handler) {
  commandMap_.push_back(CommandMapEntry{first, last, CN_COMMAND, std::move(handler), nullptr});
}

void CCmdTarget::MapUpdateRange(UINT first, UINT last, UpdateHandler handler) {
  commandMap_.push_back(CommandMapEntry{first, last, CN_UPDATE_COMMAND_UI, nullptr, std::move(handler)});
}

void CCmdTarget::MapNotify(UINT id, int code, CommandHandler handler) {
  commandMap_.push_back(CommandMapEntry{id, id, code, std::move(handler), nullptr});
}

void CCmdTarget::UnmapCommand(UINT id) {
  commandMap_.erase(std::remove_if(commandMap_.begin(), commandMap_.end(),
                                   [id](const CommandMapEntry& e) { return e.first <= id && id <= e.last; }),
                    commandMap_.end());
}

BOOL CCmdTarget::DispatchOwnCommand(UINT id, int code, void* extra) {
  // The entry entered last wins, so a later MapCommand replaces an earlier one.
  for (auto it = commandMap_.rbegin(); it != commandMap_.rend(); ++it) {
    if (it->code != code || id < it->first || id > it->last) continue;
    if (code == CN_UPDATE_COMMAND_UI) {
      auto* ui = static_cast<CCmdUI*>(extra);
      ui->m_bContinueRouting = FALSE;
      // Copy: the handler may change the map.
      const UpdateHandler handler = it->update;
      handler(ui);
      return ui->m_bContinueRouting ? FALSE : TRUE;
    }
    if (extra && code == CN_COMMAND) {  // a probe: say so, run nothing
      static_cast<CmdHandlerProbe*>(extra)->target = this;
      return TRUE;
    }
    const CommandHandler handler = it->command;
    handler(id);
    return TRUE;
  }
  return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void* extra) { return DispatchOwnCommand(id, code, extra); }

// ---------------------------------------------------------------- menu updates

void UpdateMenuCommandUI(HMENU popup, CCmdTarget* target, bool autoDisable) {
  if (!popup || !target) return;
  CCmdUI state;
  state.m_pMenu = popup;
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    state.m_nIndex = static_cast<UINT>(i);
    state.m_nIndexMax = static_cast<UINT>(GetMenuItemCount(popup));
    const UINT id = GetMenuItemID(popup, i);
    if (id == 0) continue;  // a separator
    if (id == static_cast<UINT>(-1)) {
      // A popup item: its submenu's first item decides whether the popup can open.
      HMENU sub = GetSubMenu(popup, i);
      if (!sub || GetMenuItemCount(sub) == 0) continue;
      const UINT first = GetMenuItemID(sub, 0);
      if (first == 0 || first == static_cast<UINT>(-1)) continue;
      state.m_nID = first;
      state.m_pSubMenu = sub;
      state.DoUpdate(target, FALSE);
    } else {
      state.m_nID = id;
      state.m_pSubMenu = nullptr;
      // System commands are the window's own; they are never disabled for want of a handler.
      state.DoUpdate(target, autoDisable && id < 0xF000);
      // An update that added or removed items at this place (the recent-file list does) leaves
      // m_nIndex at the last item it handled.
      i = static_cast<int>(state.m_nIndex);
    }
  }
}
