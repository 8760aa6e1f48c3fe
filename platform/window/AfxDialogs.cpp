// Common dialogs of the program's own, the desktop opener and the mount watcher.
#include "platform/window/AfxDialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/window/AfxApp.h"
#include "platform/window/Dialog.h"

// Handed to posix_spawnp in ShellOpen, so the opener inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The handler is a function-local static, so it is constructed on first use and can be set from
// another file's static initialiser. The returned reference is the single copy that
// SetAfxMessageBoxHandler writes and AfxMessageBox reads.
MessageBoxHandler& BoxHandler() {
  static MessageBoxHandler handler;
  return handler;
}

fs::path ToPath(const std::u16string& s) { return fs::path(WideToUtf8(s)); }
std::u16string FromPath(const fs::path& p) { return Utf8ToWide(p.string()); }

// Folds ASCII letters only; accented and other letters compare exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Tells whether the whole of s fits the pattern p, ignoring ASCII case. On a mismatch the latest
// star takes one more character and matching resumes just after it. With "*.cpp" against "a.b.cpp"
// the first dot matches, "c" fails against "b", the star grows, and the second try succeeds at the
// last dot. Earlier stars need no second look, so one backtrack point is enough.
bool Wildcard(const char16_t* p, const char16_t* s) {
  // Iterative * and ? matching with one backtrack point.
  const char16_t* star = nullptr;
  const char16_t* mark = nullptr;
  while (*s) {
    // A question mark takes one UTF-16 unit, so a character stored as a surrogate pair needs two
    // of them.
    if (*p == u'?' || (*p && *p != u'*' && Fold(*p) == Fold(*s))) {
      ++p;
      ++s;
    } else if (*p == u'*') {
      star = p++;
      mark = s;
    } else if (star) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (*p == u'*') ++p;
  // The name is used up here, so the pattern matches only if nothing but stars, which can stand
  // for empty text, was left.
  return *p == 0;
}

DialogItemTemplate Item(const char16_t* cls, const std::u16string& text, int id, DWORD style, RECT r) {
  DialogItemTemplate item;
  item.className = cls;
  item.text = text;
  item.id = id;
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.rect = r;
  return item;
}

std::u16string ParentFolder(const std::u16string& folder) {
  const fs::path p = ToPath(folder);
  // The root has no relative part and is its own parent, so Up stays at "/". "/usr" gives "/", and
  // a bare relative name such as "a", whose parent is empty, gives "/" too.
  const fs::path parent = p.has_relative_path() ? p.parent_path() : p;
  return FromPath(parent.empty() ? fs::path("/") : parent);
}

std::u16string Trim(const std::u16string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return s.substr(a, b - a);
}

// Subfolders and files of a folder, sorted by name, without hidden entries.
void ListFolder(const std::u16string& folder, std::vector<std::u16string>* dirs, std::vector<std::u16string>* files) {
  // Results are appended to the vectors. files may be null when only folders are wanted; dirs may
  // not. Errors are collected in ec instead of thrown, so an unreadable folder gives an empty list
  // and a failure midway ends it early.
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(folder), fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // is_directory follows symbolic links, so a link to a folder is listed as a folder. An entry
    // whose type cannot be read counts as a file.
    if (it->is_directory(typeError)) dirs->push_back(Utf8ToWide(name));
    else if (files) files->push_back(Utf8ToWide(name));
  }
  // The order is by UTF-16 unit, which puts capitals first: "Zoo" comes before "apple".
  std::sort(dirs->begin(), dirs->end());
  if (files) std::sort(files->begin(), files->end());
}

// A bad index makes the length negative (LB_ERR) and yields an empty string. LB_GETTEXTLEN leaves
// out the terminator but LB_GETTEXT writes it, hence the buffer one unit longer and the resize
// that cuts it off again.
std::u16string ListText(HWND list, int index) {
  const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len < 0) return u"";
  std::u16string text(static_cast<size_t>(len) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(len));
  return text;
}

}  // namespace

// ================================================================ message box

void SetAfxMessageBoxHandler(MessageBoxHandler handler) { BoxHandler() = std::move(handler); }

// Shows a modal box and returns the ID of the chosen button. An installed handler replaces the box
// entirely: it receives text and type but not the caption, and its result is returned as it is.
int AfxMessageBox(const std::u16string& text, UINT type, const std::u16string& caption) {
  if (BoxHandler()) return BoxHandler()(text, type);
  // The default button starts with the focus, so that Enter answers it.
  struct Box : CDialog {
    BOOL OnInitDialog() override {
      if (HWND button = ::GetDlgItem(m_hWnd, defaultId))
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
      // FALSE tells the dialog code that the focus has been set here and must not be moved to the
      // first control.
      return FALSE;
    }
    int defaultId = IDOK;
  } box;
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  CWinApp* app = AfxGetApp();
  t.caption = !caption.empty() ? caption : app && !app->m_pszAppName.empty() ? app->m_pszAppName : std::u16string(u"Calder Nova");
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), u'\n'));
  // One line gives 14, raised to the minimum of 16; three lines give 34.
  const int textHeight = std::max(16, lines * 10 + 4);
  // The 44 units besides the text are 12 above it, 10 between text and buttons, 14 for the buttons
  // and 8 below them. The button row at textHeight + 22 relies on the same sum.
  t.rect = RECT{0, 0, 240, textHeight + 44};
  t.items.push_back(Item(WC_STATICW, text, -1, SS_LEFT | SS_NOPREFIX, RECT{12, 12, 228, 12 + textHeight}));
  struct Button {
    int id;
    const char16_t* label;
  };
  std::vector<Button> buttons;
  // The low four bits of type select the set of buttons; icon and default-button flags lie above
  // them and have to be masked off before the switch.
  const UINT kind = type & 0x0F;
  switch (kind) {
    case MB_OKCANCEL: buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}; break;
    // Any other kind gets a lone OK, and the IDCANCEL handler below then answers IDOK for it.
    default: buttons = {{IDOK, u"OK"}}; break;
  }
  // The second button can be the default only if there is one; a box with just OK falls back to
  // index 0.
  const size_t def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
  box.defaultId = buttons[def].id;
  // Buttons are 50 wide at a step of 54, and the last needs no gap, hence the + 4. Two buttons
  // start at 124 and 178, so the row ends at 228, level with the right edge of the text.
  int x = 228 - static_cast<int>(buttons.size()) * 54 + 4;
  const int y = textHeight + 22;
  for (size_t i = 0; i < buttons.size(); ++i) {
    t.items.push_back(Item(WC_BUTTONW, buttons[i].label, buttons[i].id,
                           WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), RECT{x, y, x + 50, y + 14}));
    x += 54;
  }
  box.SetTemplate(t);
  // The handlers hold box by reference, which is valid because DoModal returns before box goes out
  // of scope.
  box.MapCommand(IDYES, [&box](UINT) { box.EndDialog(IDYES); });
  box.MapCommand(IDNO, [&box](UINT) { box.EndDialog(IDNO); });
  // Esc and the close box: Cancel where the box has it, OK in a box of OK alone; a box of Yes and
  // No waits for one of them.
  box.MapCommand(IDCANCEL, [&box, kind](UINT) {
    if (kind == MB_OKCANCEL || kind == MB_YESNOCANCEL) box.EndDialog(IDCANCEL);
    else if (kind != MB_YESNO) box.EndDialog(IDOK);
  });
  return static_cast<int>(box.DoModal());
}

// ================================================================ filters and names

std::vector<FileFilterEntry> ParseFileFilter(const std::u16string& filter) {
  // Splits at the bars, then reads the parts in pairs of name and patterns.
  // "Text|*.txt;*.log|All|*.*||" gives the entry Text with two patterns and the entry All with
  // one.
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start < filter.size()) {
    size_t bar = filter.find(u'|', start);
    if (bar == std::u16string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FileFilterEntry> out;
  // A last name without a pattern part has no partner and is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // "||" ends the list
    FileFilterEntry e;
    e.name = parts[i];
    size_t s = 0;
    const std::u16string& pat = parts[i + 1];
    while (s <= pat.size()) {
      size_t semi = pat.find(u';', s);
      if (semi == std::u16string::npos) semi = pat.size();
      const std::u16string one = Trim(pat.substr(s, semi - s));
      // Blank pieces are skipped, so "*.c;;*.h" yields two patterns. An entry left with no
      // patterns at all accepts every name in MatchesFilePatterns.
      if (!one.empty()) e.patterns.push_back(one);
      s = semi + 1;
    }
    out.push_back(e);
  }
  return out;
}

// An empty list accepts everything, which is how a dialog without filters shows all its files.
// Otherwise one matching pattern is enough.
bool MatchesFilePatterns(const std::u16string& name, const std::vector<std::u16string>& patterns) {
  if (patterns.empty()) return true;
  for (const std::u16string& p : patterns) {
    // "*.*" stands for every file, with or without an extension.
    if (p == u"*.*" || p == u"*") return true;
    if (Wildcard(p.c_str(), name.c_str())) return true;
  }
  return false;
}

// Turns typed text into a normalised path: home-relative, absolute, or relative to folder. With
// folder "/home/u", typed "../a" and defExt ".txt" the result is "/home/a.txt". Pass an empty
// defExt when the text should name a folder, or the extension would be added to the folder name.
std::u16string ResolveTypedPath(const std::u16string& folder, const std::u16string& typedIn, const std::u16string& defExt) {
  const std::u16string typed = Trim(typedIn);
  fs::path p;
  // Only "~" alone or followed by a slash means the home folder; "~bob" is an ordinary name inside
  // folder.
  if (typed == u"~" || typed.rfind(u"~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    // Both characters of "~/" are cut off, because joining a path that starts with a slash would
    // discard the home part. Without HOME the root is used.
    p = fs::path(home ? home : "/") / WideToUtf8(typed.size() > 2 ? typed.substr(2) : std::u16string());
  } else if (!typed.empty() && typed[0] == u'/') {
    p = ToPath(typed);
  } else {
    p = ToPath(folder) / ToPath(typed);
  }
  // Works on the text alone: ".." removes the name before it without looking at the disk, even if
  // that name is a symbolic link.
  p = p.lexically_normal();
  const std::string name = p.filename().string();
  std::u16string ext = defExt;
  if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
  // A name without an extension (a leading dot does not make one) gets the default.
  const size_t dot = name.rfind('.');
  // With the default "txt", "a" becomes "a.txt" and ".profile" becomes ".profile.txt", while "a.b"
  // and "a." stay as typed. A path ending in a slash has an empty file name and gets nothing.
  if (!name.empty() && !ext.empty() && (dot == std::string::npos || dot == 0)) p += "." + WideToUtf8(ext);
  return FromPath(p);
}

// ================================================================ CFileDialog

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter, CWnd* parent)
    : CDialog(0, parent), m_flags(flags), open_(openFileDialog != FALSE) {
  if (defExt) defExt_ = defExt;
  if (fileName) initialName_ = fileName;
  if (filter) filters_ = ParseFileFilter(filter);
  m_title = open_ ? u"Open" : u"Save As";
}

std::u16string CFileDialog::GetFileName() const { return FromPath(ToPath(path_).filename()); }

// Gives the last extension without its dot: "a.tar.gz" gives "gz". A name such as ".profile" has
// none and gives an empty string.
std::u16string CFileDialog::GetFileExt() const {
  const std::string ext = ToPath(path_).extension().string();
  return Utf8ToWide(ext.empty() ? ext : ext.substr(1));
}

DialogTemplate CFileDialog::BuildTemplate() const {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.caption = m_title;
  t.rect = RECT{0, 0, 300, 186};
  t.items = {
      Item(WC_STATICW, u"Look &in:", -1, SS_LEFT, RECT{7, 9, 42, 19}),
      Item(WC_EDITW, u"", kPathEdit, WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER, RECT{44, 7, 256, 21}),
      Item(WC_BUTTONW, u"&Up", kUpButton, WS_TABSTOP | BS_PUSHBUTTON, RECT{260, 7, 293, 21}),
      Item(WC_LISTBOXW, u"", kList, WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, RECT{7, 26, 293, 140}),
      Item(WC_STATICW, u"File &name:", -1, SS_LEFT, RECT{7, 148, 62, 158}),
      Item(WC_EDITW, u"", kNameEdit, WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER, RECT{64, 146, 236, 160}),
      Item(WC_STATICW, u"Files of &type:", -1, SS_LEFT, RECT{7, 166, 62, 176}),
      Item(WC_COMBOBOXW, u"", kFilterCombo, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, RECT{64, 164, 236, 230}),
      Item(WC_BUTTONW, open_ ? u"&Open" : u"&Save", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, RECT{242, 146, 293, 160}),
      Item(WC_BUTTONW, u"Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, RECT{242, 164, 293, 178}),
  };
  if (hasExtra_) {
    // The extra area goes below, as wide as the dialog.
    const int top = t.rect.bottom;
    // Each item is copied before it is shifted, so extra_ keeps its own coordinates and the
    // template can be built again for another run. An extra area of 320 by 40 turns the 300 by 186
    // dialog into one of 334 by 230.
    for (DialogItemTemplate item : extra_.items) {
      OffsetRect(&item.rect, 7, top);
      item.style |= WS_CHILD;
      t.items.push_back(item);
    }
    t.rect.bottom += RectHeight(extra_.rect) + 4;
    t.rect.right = std::max<LONG>(t.rect.right, RectWidth(extra_.rect) + 14);
  }
  return t;
}

BOOL CFileDialog::OnInitDialog() {
  HWND combo = ::GetDlgItem(m_hWnd, kFilterCombo);
  for (const FileFilterEntry& f : filters_)
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.name.c_str()));
  if (!filters_.empty()) {
    // m_filterIndex counts from 1 while the combo box counts from 0. Clamping turns an
    // out-of-range value set by the caller into the first or last filter.
    m_filterIndex = std::clamp(m_filterIndex, 1, static_cast<int>(filters_.size()));
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(m_filterIndex - 1), 0);
  }
  // The first folder: the given one, the initial file's, else the working directory.
  std::u16string start = m_initialDir;
  std::u16string name = initialName_;
  if (!initialName_.empty()) {
    const fs::path p = ToPath(initialName_);
    if (p.has_parent_path()) {
      // An explicit m_initialDir wins over the folder in the initial name. With "/tmp/a.txt" and
      // no m_initialDir the dialog starts in "/tmp" with "a.txt" in the name field.
      if (start.empty()) start = FromPath(p.parent_path());
      name = FromPath(p.filename());
    }
  }
  std::error_code ec;
  // A starting folder that does not exist is replaced as well, since Navigate would refuse it and
  // leave the list unfilled.
  if (start.empty() || !fs::is_directory(ToPath(start), ec)) start = FromPath(fs::current_path(ec));
  Navigate(start);
  // The name follows the folder, so OnFolderChange runs before the first OnFileNameChange.
  SetFileNameText(name);
  ::SetFocus(::GetDlgItem(m_hWnd, kNameEdit));
  return FALSE;
}

BOOL CFileDialog::CreateModeless() {
  SetTemplate(BuildTemplate());
  const DialogTemplate t = template_;
  DialogTemplate shown = t;
  // The visible style is put on a copy, so template_ itself stays unchanged.
  shown.style |= WS_VISIBLE;
  return CreateIndirect(shown, parent_ ? parent_ : AfxGetMainWnd());
}

// path_ is cleared beforehand and again on any result but IDOK, so after a cancel GetFileName and
// GetFileExt return empty strings instead of an earlier choice.
INT_PTR CFileDialog::DoModal() {
  SetTemplate(BuildTemplate());
  path_.clear();
  const INT_PTR r = CDialog::DoModal();
  if (r != IDOK) path_.clear();
  return r;
}

void CFileDialog::Fill() {
  if (!m_hWnd) return;
  HWND list = ::GetDlgItem(m_hWnd, kList);
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::vector<std::u16string> dirs;
  std::vector<std::u16string> files;
  ListFolder(folder_, &dirs, &files);
  const std::vector<std::u16string> none;
  // The reference binds to the chosen list without copying it; the named empty vector stands in
  // when there are no filters and has to outlive the loop below.
  const std::vector<std::u16string>& patterns =
      filters_.empty() ? none : filters_[static_cast<size_t>(std::clamp(m_filterIndex, 1, static_cast<int>(filters_.size())) - 1)].patterns;
  // Folders are listed whatever the filter. The added slash is the mark by which WindowProc tells
  // them from files, and it cannot occur within a file name.
  for (const auto& d : dirs) ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((d + u"/").c_str()));
  for (const auto& f : files)
    if (MatchesFilePatterns(f, patterns)) ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
}

// Goes to a folder given as an absolute, home-relative or relative path. If it is not a directory
// the call returns false and folder, list and path field stay as they were. Without a window only
// folder_ changes, but OnFolderChange still runs.
bool CFileDialog::Navigate(const std::u16string& folderIn) {
  const std::u16string folder = FromPath(ToPath(ResolveTypedPath(folder_.empty() ? u"/" : folder_, folderIn, u"")).lexically_normal());
  std::error_code ec;
  if (!fs::is_directory(ToPath(folder), ec)) return false;
  folder_ = folder;
  if (m_hWnd) {
    filling_ = true;
    ::SetDlgItemTextW(m_hWnd, kPathEdit, folder_.c_str());
    filling_ = false;
    Fill();
  }
  OnFolderChange();
  return true;
}

void CFileDialog::SetFileNameText(const std::u16string& text) {
  if (!m_hWnd) return;
  // Setting the text raises EN_CHANGE, which WindowProc would pass to OnFileNameChange. The flag
  // holds that back, so the hook runs once, from the call below.
  filling_ = true;
  ::SetDlgItemTextW(m_hWnd, kNameEdit, text.c_str());
  filling_ = false;
  OnFileNameChange();
}

std::u16string CFileDialog::GetFileNameText() const {
  return m_hWnd ? GetWindowString(::GetDlgItem(m_hWnd, kNameEdit)) : std::u16string();
}

// Takes an index counted from 1. CB_SETCURSEL sends no CBN_SELCHANGE, so the list is refilled and
// OnTypeChange called directly, whether the change came from the user or from code.
void CFileDialog::SelectFilter(int index) {
  if (filters_.empty()) return;
  m_filterIndex = std::clamp(index, 1, static_cast<int>(filters_.size()));
  if (m_hWnd) ::SendDlgItemMessageW(m_hWnd, kFilterCombo, CB_SETCURSEL, static_cast<WPARAM>(m_filterIndex - 1), 0);
  Fill();
  OnTypeChange();
}

// Returns the rows as shown: folders carry their trailing slash and come before the files.
std::vector<std::u16string> CFileDialog::ListedNames() const {
  std::vector<std::u16string> names;
  if (!m_hWnd) return names;
  HWND list = ::GetDlgItem(m_hWnd, kList);
  const int count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) names.push_back(ListText(list, i));
  return names;
}

// Tries the input in turn as a path-field entry, a pattern, a folder and finally a file. TRUE
// means the dialog was closed with path_ set; FALSE means it stays open.
BOOL CFileDialog::PressOK() {
  // Enter in the path field goes to that folder.
  if (m_hWnd && ::GetFocus() == ::GetDlgItem(m_hWnd, kPathEdit)) {
    Navigate(GetWindowString(::GetDlgItem(m_hWnd, kPathEdit)));
    return FALSE;
  }
  const std::u16string typed = Trim(GetFileNameText());
  if (typed.empty()) return FALSE;
  // A pattern typed in the name field filters the list.
  if (typed.find_first_of(u"*?") != std::u16string::npos) {
    FileFilterEntry custom{typed, {typed}};
    // The pattern is appended to filters_ and to the combo box alike, which keeps their positions
    // in step. The new size is therefore its index counted from 1. The entry stays in filters_ if
    // the dialog is run again.
    filters_.push_back(custom);
    ::SendDlgItemMessageW(m_hWnd, kFilterCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    SelectFilter(static_cast<int>(filters_.size()));
    return FALSE;
  }
  std::error_code ec;
  // A folder typed (without the default extension) is entered.
  const std::u16string asFolder = ResolveTypedPath(folder_, typed, u"");
  if (fs::is_directory(ToPath(asFolder), ec)) {
    Navigate(asFolder);
    SetFileNameText(u"");
    return FALSE;
  }
  const std::u16string full = ResolveTypedPath(folder_, typed, defExt_);
  const fs::path p = ToPath(full);
  const std::u16string name = FromPath(p.filename());
  // OFN_FILEMUSTEXIST also requires the folder, so a missing folder is reported as such before the
  // file itself is looked for.
  if ((m_flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(p.parent_path(), ec)) {
    Ask(FromPath(p.parent_path()) + u"\nThe path does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
    return FALSE;
  }
  const bool exists = fs::exists(p, ec);
  if (open_ && (m_flags & OFN_FILEMUSTEXIST) && !exists) {
    Ask(name + u"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
    return FALSE;
  }
  // The question is reached only when saving over an existing file with the prompt flag set. Any
  // answer but Yes keeps the dialog open, and No is requested as the default button.
  if (!open_ && (m_flags & OFN_OVERWRITEPROMPT) && exists &&
      Ask(name + u" already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
    return FALSE;
  // Set before the hook so that OnFileNameOK can examine the choice through the getters. A nonzero
  // result from it refuses the file, and path_ is emptied again.
  path_ = full;
  if (OnFileNameOK()) {
    path_.clear();
    return FALSE;
  }
  // Remember the filter and folder, then close.
  EndDialog(IDOK);
  return TRUE;
}

LRESULT CFileDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // While filling_ is set the notifications come from the dialog's own writes and go straight to
  // the base class.
  if (message == WM_COMMAND && !filling_) {
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    if (id == kList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
      HWND list = ::GetDlgItem(m_hWnd, kList);
      const int sel = static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
      if (sel >= 0) {
        const std::u16string text = ListText(list, sel);
        const bool isFolder = !text.empty() && text.back() == u'/';
        // A double click enters a folder, or takes a file as if its name had been typed and
        // confirmed. A single click copies a file name into the name field and leaves it alone for
        // a folder.
        if (code == LBN_DBLCLK && isFolder) {
          Navigate(folder_ + u"/" + text.substr(0, text.size() - 1));
        } else if (!isFolder) {
          SetFileNameText(text);
          if (code == LBN_DBLCLK) PressOK();
        }
      }
      return 0;
    }
    if (id == kNameEdit && code == EN_CHANGE) {
      OnFileNameChange();
      return 0;
    }
    if (id == kFilterCombo && code == CBN_SELCHANGE) {
      // Adding 1 converts to the count from 1. If nothing is selected, CB_GETCURSEL gives -1, and
      // SelectFilter clamps the resulting 0 to the first filter.
      SelectFilter(static_cast<int>(::SendDlgItemMessageW(m_hWnd, kFilterCombo, CB_GETCURSEL, 0, 0)) + 1);
      return 0;
    }
    if (id == kUpButton && code == BN_CLICKED) {
      Navigate(ParentFolder(folder_));
      return 0;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// ================================================================ CBrowseForFolderDialog

CBrowseForFolderDialog::CBrowseForFolderDialog(std::u16string title, std::u16string initial, CWnd* parent)
    : CDialog(0, parent), title_(std::move(title)), folder_(std::move(initial)) {
  // The template is built once here from title_. The initial folder is only stored, and
  // OnInitDialog checks it.
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.caption = u"Browse for Folder";
  t.rect = RECT{0, 0, 240, 196};
  t.items = {
      Item(WC_STATICW, title_, kTitle, SS_LEFT, RECT{7, 7, 233, 27}),
      Item(WC_EDITW, u"", kPathEdit, WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER, RECT{7, 30, 196, 44}),
      Item(WC_BUTTONW, u"&Up", kUpButton, WS_TABSTOP | BS_PUSHBUTTON, RECT{200, 30, 233, 44}),
      Item(WC_LISTBOXW, u"", kList, WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, RECT{7, 49, 233, 168}),
      Item(WC_BUTTONW, u"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, RECT{128, 174, 178, 188}),
      Item(WC_BUTTONW, u"Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, RECT{183, 174, 233, 188}),
  };
  SetTemplate(t);
}

BOOL CBrowseForFolderDialog::OnInitDialog() {
  std::error_code ec;
  // The initial folder must exist and lie within m_root; otherwise the root is used, or the
  // working directory if no root is set.
  if (folder_.empty() || !fs::is_directory(ToPath(folder_), ec) || !InRoot(folder_))
    folder_ = m_root.empty() ? FromPath(fs::current_path(ec)) : m_root;
  Navigate(folder_);
  ::SetFocus(::GetDlgItem(m_hWnd, kList));
  return FALSE;
}

BOOL CBrowseForFolderDialog::CreateModeless() {
  DialogTemplate shown = template_;
  shown.style |= WS_VISIBLE;
  return CreateIndirect(shown, parent_ ? parent_ : AfxGetMainWnd());
}

INT_PTR CBrowseForFolderDialog::DoModal() { return CDialog::DoModal(); }

bool CBrowseForFolderDialog::Navigate(const std::u16string& folderIn) {
  // folderIn may refer to folder_ itself, as in the call from OnInitDialog, so it has to be read
  // in full before folder_ is assigned.
  const std::u16string folder = ResolveTypedPath(folder_.empty() ? u"/" : folder_, folderIn, u"");
  std::error_code ec;
  // Typed paths, the Up button and double clicks all come through here, so this one check keeps
  // them within m_root. On refusal nothing changes.
  if (!fs::is_directory(ToPath(folder), ec) || !InRoot(folder)) return false;
  folder_ = folder;
  if (m_hWnd) {
    ::SetDlgItemTextW(m_hWnd, kPathEdit, folder_.c_str());
    HWND list = ::GetDlgItem(m_hWnd, kList);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::u16string> dirs;
    // No file list is requested, so the rows are folder names only and need no trailing slash,
    // unlike those of CFileDialog.
    ListFolder(folder_, &dirs, nullptr);
    for (const auto& d : dirs) ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.c_str()));
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), IsOKEnabled());
    OnFolderChange();
  }
  return true;
}

// Compares whole path components as text. With root "/srv/a", "/srv/a/b" gives "b" and "/srv/a"
// gives ".", both accepted. "/srv" gives ".." and "/srv/ab" gives "../ab", both refused, though a
// plain prefix test would let the latter through. An empty result means the two have no relation
// and is refused.
bool CBrowseForFolderDialog::InRoot(const std::u16string& folder) const {
  if (m_root.empty()) return true;
  const fs::path root = ToPath(m_root).lexically_normal();
  const fs::path rel = ToPath(folder).lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::vector<std::u16string> CBrowseForFolderDialog::ListedFolders() const {
  std::vector<std::u16string> names;
  if (!m_hWnd) return names;
  HWND list = ::GetDlgItem(m_hWnd, kList);
  const int count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) names.push_back(ListText(list, i));
  return names;
}

bool CBrowseForFolderDialog::IsOKEnabled() const { return !m_okFilter || m_okFilter(folder_); }

void CBrowseForFolderDialog::OnOK() {
  if (m_hWnd && ::GetFocus() == ::GetDlgItem(m_hWnd, kPathEdit)) {
    const std::u16string typed = GetWindowString(::GetDlgItem(m_hWnd, kPathEdit));
    // Enter in the path field moves to the typed folder and does not accept it. If the move fails,
    // OnTypedFolderInvalid decides: true closes the dialog as cancelled, false leaves it open.
    if (!Navigate(typed) && OnTypedFolderInvalid(typed)) EndDialog(IDCANCEL);
    return;
  }
  // Tested here as well as on the button, so OnOK cannot accept a folder that m_okFilter refuses,
  // however it is called.
  if (!IsOKEnabled()) return;
  EndDialog(IDOK);
}

LRESULT CBrowseForFolderDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    if (id == kList && (code == LBN_DBLCLK || code == LBN_SELCHANGE)) {
      HWND list = ::GetDlgItem(m_hWnd, kList);
      const int sel = static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
      // Only a double click changes folder_. A row that is merely highlighted has no effect on the
      // result: OK accepts the folder being shown.
      if (sel >= 0 && code == LBN_DBLCLK) Navigate(folder_ + u"/" + ListText(list, sel));
      return 0;
    }
    if (id == kUpButton && code == BN_CLICKED) {
      Navigate(ParentFolder(folder_));
      return 0;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// ================================================================ the desktop

bool ShellOpen(const std::string& target, const std::string& opener) {
  if (target.empty()) return false;
  // The target is one argument; one that looks like an option is made a relative path.
  std::string arg = target[0] == '-' ? "./" + target : target;
  // argv needs writable strings, so both arguments are local copies. They are passed without a
  // shell, so spaces and quotes in the target keep their literal meaning.
  std::string program = opener;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number directly, not -1 with
  // errno.
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // A detached thread waits for the child, so no zombie remains and the caller is not held up. pid
  // is captured by value because this function returns first. True therefore means that the opener
  // was started, not that it succeeded.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Takes the mount point from each line of either table format. "25 1 8:1 / /home rw" has a colon
// in its third field and gives "/home"; "/dev/sda1 /boot ext4 rw 0 0" gives "/boot". Lines with
// fewer than two fields are skipped. Escapes such as \040 for a space are left as they stand.
std::vector<std::string> CMountWatcher::MountPoints(const std::string& text) {
  std::vector<std::string> points;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> fields;
    size_t f = 0;
    while (f < line.size()) {
      size_t sp = line.find(' ', f);
      if (sp == std::string::npos) sp = line.size();
      if (sp > f) fields.push_back(line.substr(f, sp - f));
      f = sp + 1;
    }
    // mountinfo: "id parent major:minor root mountpoint ..."; /proc/mounts: "device mountpoint ...".
    const bool mountinfo = fields.size() >= 5 && fields[2].find(':') != std::string::npos;
    if (mountinfo) points.push_back(fields[4]);
    else if (fields.size() >= 2) points.push_back(fields[1]);
  }
  // Start compares lists with == and set_difference, which need sorted input; lines that merely
  // change places then do not count as a change. Duplicates are kept, so removing one of two
  // mounts stacked on the same point still shows.
  std::sort(points.begin(), points.end());
  return points;
}

namespace {

// The table read afresh (a file put in its place is read too).
std::string ReadTable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A table that cannot be opened reads as empty, which the watcher takes to mean that nothing is
  // mounted.
  if (fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    // Reads until the end of the file, as the size is not known beforehand. An error also ends the
    // loop, and what was read up to then is returned.
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  return text;
}

}  // namespace

bool CMountWatcher::Start(HWND target, UINT message, std::string table, int pollMilliseconds) {
  // Ends an earlier watch first, since thread_ and wake_ serve one thread at a time.
  Stop();
  const int fd = open(table.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The pipe lets Stop interrupt poll at once instead of waiting out the interval.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  stop_ = false;
  const int wakeRead = wake_[0];
  // What is mounted now; changes are told from here on.
  std::vector<std::string> initial = MountPoints(ReadTable(table));
  // The first list is read on the caller's thread before this one starts, so a change made after
  // Start returns is noticed. The lambda is mutable because it replaces known, and from here on
  // the thread owns fd and closes it.
  thread_ = std::thread([this, fd, wakeRead, target, message, pollMilliseconds, table, known = std::move(initial)]() mutable {
    while (!stop_) {
      // The kernel marks the mount table with POLLPRI when it changes; a plain file is re-read
      // every interval.
      pollfd fds[2] = {{fd, POLLPRI, 0}, {wakeRead, POLLIN, 0}};
      // The result is not needed: a change, a timeout and an error all lead to a fresh read, and
      // an unchanged list posts nothing.
      poll(fds, 2, pollMilliseconds);
      if (stop_ || (fds[1].revents & POLLIN)) break;
      std::vector<std::string> now = MountPoints(ReadTable(table));
      if (now == known) continue;
      std::vector<std::string> added;
      // Holds what is mounted now and was not before. Going from {/, /a} to {/, /b} gives {/b}.
      std::set_difference(now.begin(), now.end(), known.begin(), known.end(), std::back_inserter(added));
      known = std::move(now);
      // One message covers all changes since the last read, and an arrival takes precedence over a
      // removal seen at the same time. It is posted, not sent: a send could wait on the window's
      // thread while that thread sits in Stop waiting for this one.
      PostMessageW(target, message, added.empty() ? DBT_DEVICEREMOVECOMPLETE : DBT_DEVICEARRIVAL, 0);
    }
    close(fd);
  });
  return true;
}

void CMountWatcher::Stop() {
  // Makes Stop harmless before Start and on a second call.
  if (!thread_.joinable()) return;
  // Set before the byte is written, so the thread finds it on waking. If the write fails, the flag
  // still ends the loop once poll next returns.
  stop_ = true;
  const char c = 1;
  if (write(wake_[1], &c, 1) < 0) {
  }
  // The join comes before the closes because the thread is still polling the read end; a
  // descriptor closed earlier could be reused for something else under the same number.
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}
