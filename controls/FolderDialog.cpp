/*
 * Runs a modal folder browser and turns its outcome into a path, an item id list and a display
 * name. The constructor resolves the root folder and title or throws, so a constructed picker has
 * both. DoModal creates the browser window on the stack and links it to the picker through
 * browser_ and m_hWnd for the length of the call. During that time the browser hands messages and
 * selection changes to the picker, and the picker steers the browser through SetSelection and
 * EnableOK.
 */
#include "controls/FolderDialog.h"

#include <cstdlib>
#include <filesystem>

#include "platform/PlatformText.h"
#include "platform/window/Resources.h"

namespace {

// An unset or empty HOME gives the file system root.
std::u16string HomeFolder() {
  const char* home = std::getenv("HOME");
  return calder::platform::Utf8ToWide(home && *home ? home : "/");
}

}  // namespace

// The layer's browser, reporting to the picker: the picker's object sees the browser's messages
// first (its message map and the derived pickers' handlers), then the browser handles them.
class FolderBrowseWindow : public CBrowseForFolderDialog {
 public:
  FolderBrowseWindow(CFolderDialog* picker, const std::u16string& initial)
      : CBrowseForFolderDialog(picker->title_, initial, picker->owner_), picker_(picker) {
    m_root = picker->rootPath_;
    // The filter reads okEnabled_ at each call, so a later EnableOK takes effect without setting
    // the filter again.
    m_okFilter = [picker](const std::u16string&) { return picker->okEnabled_; };
  }

  BOOL OnInitDialog() override {
    // The handle is shared before the base initialisation so that the picker already sees the
    // messages sent during it.
    picker_->m_hWnd = m_hWnd;
    CBrowseForFolderDialog::OnInitDialog();
    // Until here OnFolderChange returns early, so folder changes made by the base initialisation
    // are not reported. If OnInitialized then moves the selection, the count is no longer 0 and
    // the start is not reported a second time.
    ready_ = true;
    selChanges_ = 0;
    picker_->OnInitialized();
    if (selChanges_ == 0) OnFolderChange();  // the first selection follows the start
    return FALSE;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (picker_->m_hWnd == m_hWnd && m_hWnd) {
      LRESULT result = 0;
      if (picker_->OnWndMsg(message, wParam, lParam, &result)) return result;
    }
    return CBrowseForFolderDialog::WindowProc(message, wParam, lParam);
  }

 protected:
  void OnFolderChange() override {
    if (!ready_) return;
    ++selChanges_;
    ItemIdList item;
    item.ParseDisplayName(GetFolderPath());
    picker_->OnSelChanged(item);
  }
  bool OnTypedFolderInvalid(const std::u16string& typed) override {
    return (picker_->flags_ & BIF_VALIDATE) != 0 && picker_->OnValidateFailed(typed);
  }

 private:
  CFolderDialog* picker_;
  bool ready_ = false;
  int selChanges_ = 0;
};

std::u16string CFolderDialog::RootFolderPath(int rootFolderId) {
  switch (rootFolderId) {
    case CSIDL_DESKTOP:
    case CSIDL_DRIVES: return u"/";
    case CSIDL_PERSONAL:
    case CSIDL_PROFILE: return HomeFolder();
    default: return {};
  }
}

CFolderDialog::CFolderDialog(int rootFolderId, UINT titleId, UINT flags, CWnd* owner, HINSTANCE module)
    : flags_(flags), owner_(owner) {
  rootPath_ = RootFolderPath(rootFolderId);
  if (rootPath_.empty())
    throw CFolderDialogException(CFolderDialogException::kRootFolder,
                                 "unknown root folder id " + std::to_string(rootFolderId));
  if (rootFolderId != CSIDL_DESKTOP && !root_.ParseDisplayName(rootPath_))
    throw CFolderDialogException(CFolderDialogException::kRootFolder,
                                 "the root folder " + calder::platform::WideToUtf8(rootPath_) + " does not exist");
  title_ = LoadResourceString(module, titleId);
  if (title_.empty())
    throw CFolderDialogException(CFolderDialogException::kTitle, "no string " + std::to_string(titleId));
}

CFolderDialog::~CFolderDialog() {
  // The browser's window belongs to the browser object.
  m_hWnd = nullptr;
}

INT_PTR CFolderDialog::DoModal() {
  // Results of an earlier run are cleared first, so a cancelled run leaves them empty.
  chosen_.Free();
  path_.clear();
  displayName_.clear();
  // This overrides an EnableOK(false) made before the call; a picker that wants OK disabled at the
  // start does it in OnInitialized.
  okEnabled_ = true;
  // The desktop root starts in the home folder, another root at itself.
  FolderBrowseWindow browser(this, rootPath_ == u"/" ? HomeFolder() : rootPath_);
  browser_ = &browser;
  const INT_PTR result = browser.DoModal();
  browser_ = nullptr;
  m_hWnd = nullptr;
  if (result != IDOK) return IDCANCEL;
  path_ = browser.GetFolderPath();
  chosen_.ParseDisplayName(path_);
  const std::filesystem::path p(calder::platform::WideToUtf8(path_));
  // "/music/takes" gives "takes"; "/" has no file name part, so the whole path is shown.
  displayName_ = p.has_filename() ? calder::platform::Utf8ToWide(p.filename().string()) : path_;
  return IDOK;
}

bool CFolderDialog::SetSelection(const std::u16string& path) { return browser_ && browser_->Navigate(path); }

// The flag serves the browser's OK filter, while the button itself is changed only if the window
// exists.
void CFolderDialog::EnableOK(bool enable) {
  okEnabled_ = enable;
  if (browser_ && browser_->m_hWnd) ::EnableWindow(::GetDlgItem(browser_->m_hWnd, IDOK), enable);
}
