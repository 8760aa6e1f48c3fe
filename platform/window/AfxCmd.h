// Command targets: objects that take commands by id (menu items, toolbar buttons, accelerators)
// and answer update passes that set the state of what shows each command (CCmdUI). Handlers are
// entered per object in a small command map (MapCommand, MapUpdate and their ranges); OnCmdMsg
// looks there and may be overridden to pass a command on to further targets (a view passes it to
// its document, a frame to its active view first and to the application last).
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/WinTypes.h"

struct HMENU__;

// Root of the framework's objects and hint objects.
class CObject {
 public:
  virtual ~CObject() = default;
};

// A class the framework can make by name or by description (views and documents made from a
// document template or a create context).
struct CRuntimeClass {
  const char* m_lpszClassName;
  CObject* (*m_pfnCreateObject)();
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

template <class T>
const CRuntimeClass* RuntimeClassOf(const char* name = nullptr) {
  static const CRuntimeClass info{name, []() -> CObject* { return new T(); }};
  return &info;
}
#define RUNTIME_CLASS(T) RuntimeClassOf<T>(#T)

// Notification codes of OnCmdMsg: CN_COMMAND for a command (and for BN_CLICKED, which has the same
// value), CN_UPDATE_COMMAND_UI for an update pass (extra: the CCmdUI), other values are control
// notification codes.
constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;

class CCmdTarget;
class CWnd;

// The state of one user-interface element showing a command, set during an update pass. For a menu
// item the menu and the item's position are given; for the item of a popup that opens a submenu
// the update is for the submenu's first item and acts on the popup item itself. Bars give their
// own subclasses (m_pOther is the bar).
class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  UINT m_nIndexMax = 0;
  HMENU__* m_pMenu = nullptr;     // the menu holding the item
  HMENU__* m_pSubMenu = nullptr;  // the submenu when the item opens one
  CWnd* m_pOther = nullptr;       // a window showing the command (a bar or a control)
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bContinueRouting = FALSE;

  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);  // 0 clear, 1 checked, 2 indeterminate
  virtual void SetRadio(BOOL on = TRUE);
  virtual void SetText(LPCWSTR text);
  // Lets the targets after this one handle the update too.
  void ContinueRouting() { m_bContinueRouting = TRUE; }
  // Runs the update through the target's routing; without a handler the element is enabled when
  // some target takes the command and, with disableIfNoHandler, disabled otherwise.
  BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// Passed as `extra` with CN_COMMAND to ask whether a target would take a command without running it.
struct CmdHandlerProbe {
  CCmdTarget* target = nullptr;  // the target that would take it
};

class CCmdTarget : public CObject {
 public:
  using CommandHandler = std::function<void(UINT id)>;
  using UpdateHandler = std::function<void(CCmdUI*)>;

  // Routes a command, control notification or update. TRUE when some target took it.
  virtual BOOL OnCmdMsg(UINT id, int code, void* extra);

  void MapCommand(UINT id, CommandHandler handler) { MapCommandRange(id, id, std::move(handler)); }
  void MapCommandRange(UINT first, UINT last, CommandHandler handler);
  void MapUpdate(UINT id, UpdateHandler handler) { MapUpdateRange(id, id, std::move(handler)); }
  void MapUpdateRange(UINT first, UINT last, UpdateHandler handler);
  // A control notification (code) from the control with the id.
  void MapNotify(UINT id, int code, CommandHandler handler);
  // Removes every entry for the id.
  void UnmapCommand(UINT id);

 protected:
  // Looks in this object's own map only.
  BOOL DispatchOwnCommand(UINT id, int code, void* extra);

 private:
  struct CommandMapEntry {
    UINT first;
    UINT last;
    int code;
    CommandHandler command;
    UpdateHandler update;
  };
  std::vector<CommandMapEntry> commandMap_;
};

// Runs the update pass for a popup menu's items against a target, as a frame does when a popup
// opens (WM_INITMENUPOPUP). Items with no handler are disabled when autoDisable is set, unless a
// target takes their command.
void UpdateMenuCommandUI(HMENU__* popup, CCmdTarget* target, bool autoDisable);
