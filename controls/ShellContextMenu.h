#pragma once
// The context menu of a file or folder, and its properties dialog. The verbs: "open" (the
// desktop's handler for the item), "opencontaining" (its folder, the same way), "copypath" (the
// full path as clipboard text) and "properties" (a dialog of name, type, location, size and
// modification time). Programs are started directly with the path as their one argument, never
// through a shell. User-interface thread.

#include <string>
#include <vector>

#include "controls/UiUtilities.h"
#include "platform/window/AfxBars.h"
#include "platform/window/Menus.h"

constexpr UINT CMF_NORMAL = 0x0000;
constexpr UINT CMF_DEFAULTONLY = 0x0001;
constexpr UINT CMF_VERBSONLY = 0x0002;
constexpr UINT CMF_EXPLORE = 0x0004;

// What InvokeCommand runs: a verb by name, or by its offset from the first id the menu was
// filled with (MAKEINTRESOURCEA).
struct CMINVOKECOMMANDINFO {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  const char* lpVerb = nullptr;
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 1;
};
inline const char* MAKEINTRESOURCEA(UINT offset) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(offset & 0xFFFF));
}

class CShellContextMenu {
 public:
  CShellContextMenu(std::u16string folder, std::u16string name, HWND owner);

  const std::u16string& GetPath() const { return path_; }
  // The verbs in menu order.
  static const std::vector<std::string>& Verbs();

  // Inserts the verbs' items at `index` with ids from idFirst (not past idLast); with
  // CMF_DEFAULTONLY only "open". The number of ids used, or E_INVALIDARG.
  HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags);
  // Runs a verb (names compare without regard to case). E_INVALIDARG for an unknown verb, E_FAIL
  // when it could not be done.
  HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& info);
  HRESULT GetCommandString(UINT offset, std::string* verb) const;
  // Shows the menu at a screen point over the owner and runs the chosen verb; the verb, or an
  // empty string when the menu was dismissed.
  std::string TrackAndInvoke(POINT screen);

  // The program that opens items and folders (xdg-open unless set).
  void SetOpener(std::string opener) { opener_ = std::move(opener); }

 private:
  std::u16string folder_;
  std::u16string path_;
  HWND owner_;
  std::string opener_ = "xdg-open";
};

// The properties of one file or folder, as rows of label and value.
class CShellPropertiesDialog : public CDialog {
 public:
  struct Row {
    std::u16string label;
    std::u16string value;
  };
  CShellPropertiesDialog(std::u16string path, CWnd* parent = nullptr);
  // Empty when the path does not exist.
  static std::vector<Row> Describe(const std::u16string& path);
  BOOL CreateModeless();
  // Control ids: the values are kFirstValue, kFirstValue + 1, ... in row order.
  static constexpr int kFirstValue = 1300;

 private:
  std::u16string path_;
};
