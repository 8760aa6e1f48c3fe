// User-interface thread.
#include "app/dialogs/LibraryDialogs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/dialogs/DialogsModule.h"
#include "controls/BusyCursor.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselLibIndex.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/ListView.h"
#include "platform/window/Menus.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;
namespace fs = std::filesystem;

namespace {

// File systems that hold no user files.
bool VirtualFileSystem(const std::string& type) {
  // Types are compared whole, so a type missing from this set counts as one that holds user files.
  // A FUSE mount is thus kept unless its full type, such as fuse.portal, is listed.
  static const std::set<std::string> kinds = {
      "proc",      "sysfs",    "tmpfs",    "devtmpfs", "devpts",  "cgroup",     "cgroup2",  "securityfs",
      "debugfs",   "tracefs",  "pstore",   "bpf",      "mqueue",  "hugetlbfs",  "configfs", "fusectl",
      "autofs",    "squashfs", "binfmt_misc", "efivarfs", "nsfs", "ramfs",      "rpc_pipefs", "nfsd",
      "fuse.gvfsd-fuse", "fuse.portal", "overlay", "selinuxfs", "iso9660", "udf"};
  return kinds.count(type) != 0;
}

// "\040" and the other octal escapes of the mount table.
std::string Unescape(const std::string& field) {
  // Turns a field such as /media/My\040Disk into /media/My Disk, since octal 40 is the space. The
  // table separates its fields by spaces, so this must run after a line has been split, not
  // before.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The bound makes sure three characters follow the backslash. A shorter tail, or one with
    // other characters than octal digits, is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        // With the loop's own step this passes the backslash and its three digits.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// What the dialogs need of one mount table line: the mount point with its escapes resolved, and
// the file system type.
struct Mount {
  std::string point;
  std::string type;
};

// Keeps the order of the table, which IsLocalFolder relies on when two mounts share a point. From
// "41 29 8:1 / /media/usb rw shared:5 - ext4 /dev/sdb1 rw" it takes field 4, /media/usb, and the
// word after the dash, ext4.
std::vector<Mount> ParseMounts(const std::string& table) {
  std::vector<Mount> mounts;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The number of optional fields before the lone dash varies, so the type is found from the
    // dash and not by a fixed index.
    const auto dash = std::find(f.begin(), f.end(), "-");
    // A line without a mount point or without a word after the dash is skipped, which also keeps
    // the two reads below in range.
    if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
    mounts.push_back(Mount{Unescape(f[4]), *(dash + 1)});
  }
  return mounts;
}

// True for one of these folders and for whatever lies below it. The added slash keeps the match on
// whole path parts: /dev/shm matches /dev, but /devices does not.
bool SystemFolder(const std::string& point) {
  for (const char* prefix : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib/docker"}) {
    const std::string p = prefix;
    if (point == p || point.rfind(p + "/", 0) == 0) return true;
  }
  return false;
}

// An unset HOME and an empty one both give an empty string, and LocalLibraryLocations then offers
// no home folder.
std::u16string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? NormalLocation(Utf8ToWide(home)) : u"";
}

}  // namespace

// A table that cannot be opened gives an empty string. LocalLibraryLocations then offers the home
// folder alone, and IsLocalFolder judges a folder only by its existence and by SystemFolder.
std::string ReadMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Rows, places and index roots are compared as plain strings, so each is brought to this form
// first. An empty path stays empty, which callers use as the sign of no location.
std::u16string NormalLocation(const std::u16string& path) {
  if (path.empty()) return path;
  // Works on the text alone: the path need not exist and symbolic links are not followed.
  // "/home/a/../b/" becomes "/home/b/" here and "/home/b" after the loop, which stops at one
  // character so that "/" survives.
  std::string normal = fs::path(WideToUtf8(path)).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return Utf8ToWide(normal);
}

// The home folder comes first, then the mount points in table order.
std::vector<std::u16string> LocalLibraryLocations(const std::string& mountTable, const std::u16string& home) {
  std::vector<std::u16string> out;
  if (!home.empty()) out.push_back(NormalLocation(home));
  for (const Mount& m : ParseMounts(mountTable)) {
    if (m.point == "/" || VirtualFileSystem(m.type) || SystemFolder(m.point)) continue;
    const std::u16string point = NormalLocation(Utf8ToWide(m.point));
    // A mount point can appear more than once in the table, or be the home folder itself, so one
    // already taken is not added again.
    if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
  }
  return out;
}

// Requires an existing folder, then refuses system folders and virtual file systems. The error
// code overload makes an unreadable path a plain false instead of an exception.
bool IsLocalFolder(const std::u16string& folder, const std::string& mountTable) {
  std::error_code ec;
  const std::string path = WideToUtf8(NormalLocation(folder));
  if (path.empty() || !fs::is_directory(path, ec)) return false;
  // The file system the folder lies on: the longest mount point above it.
  const std::vector<Mount> mounts = ParseMounts(mountTable);
  // For /home/ann/samples with mounts at / and /home, both lie above the path and /home wins as
  // the longer. With equal points the later line wins through >=, because a later mount covers the
  // earlier one. "/" is tested by itself, as adding a slash to it would match nothing.
  const Mount* best = nullptr;
  for (const Mount& m : mounts) {
    const bool above = m.point == "/" || path == m.point || path.rfind(m.point + "/", 0) == 0;
    if (above && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  // SystemFolder refuses /boot and its like even when they lie on an ordinary disk file system.
  // Without a mount above the path, only that test decides.
  return !SystemFolder(path) && (!best || !VirtualFileSystem(best->type));
}

// ================================================================ Update Library

CLibraryUpdateDialog::CLibraryUpdateDialog(CWnd* parent, VTesselLibIndex* index, const std::vector<std::u16string>* locations)
    : CDialog(0, parent), index_(index) {
  locations_ = locations ? *locations : LocalLibraryLocations(ReadMountTable(), HomeFolder());
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

// Fills the list with the places and the roots in sorted order. On a new library the rows start
// checked; once the index has roots they start unchecked, and the user picks what to index again.
BOOL CLibraryUpdateDialog::OnInitDialog() {
  list_.SubclassDlgItem(kIdList, this);
  list_.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  RECT client;
  list_.GetClientRect(&client);
  list_.InsertColumn(0, u"", LVCFMT_LEFT, std::max<int>(80, client.right - 4));
  std::vector<std::u16string> roots;
  // Without an index the roots stay empty, so the dialog behaves as for a new library.
  if (index_) index_->GetRoots(&roots);
  // One sorted set of the places and the indexed roots: a root that is also a place is listed once.
  std::set<std::u16string> all;
  for (const std::u16string& l : locations_) all.insert(NormalLocation(l));
  for (const std::u16string& r : roots) all.insert(NormalLocation(r));
  const bool newLibrary = roots.empty();
  int row = 0;
  for (const std::u16string& l : all) {
    list_.InsertItem(row, l.c_str());
    list_.SetCheck(row, newLibrary ? TRUE : FALSE);
    ++row;
  }
  // An empty list sends no item notification, so the OK button gets its first state here.
  UpdateOk();
  return TRUE;
}

std::vector<std::u16string> CLibraryUpdateDialog::Rows() const {
  std::vector<std::u16string> rows;
  for (int i = 0; i < list_.GetItemCount(); ++i) rows.push_back(list_.GetItemText(i, 0));
  return rows;
}

// OK is enabled while at least one row is checked; the loop ends at the first one found.
void CLibraryUpdateDialog::UpdateOk() {
  bool any = false;
  for (int i = 0; i < list_.GetItemCount() && !any; ++i) any = list_.GetCheck(i) != FALSE;
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdOk), any ? TRUE : FALSE);
}

// The folder is normalised before the search because the rows hold normalised text; "/data/"
// therefore finds the row "/data".
bool CLibraryUpdateDialog::AddLocation(const std::u16string& folder) {
  const std::u16string location = NormalLocation(folder);
  if (location.empty()) return false;
  int row = -1;
  for (int i = 0; i < list_.GetItemCount() && row < 0; ++i)
    if (list_.GetItemText(i, 0) == location) row = i;
  if (row < 0) row = list_.InsertItem(list_.GetItemCount(), location.c_str());
  list_.SetCheck(row, TRUE);
  list_.EnsureVisible(row, FALSE);
  UpdateOk();
  return true;
}

std::u16string CLibraryUpdateDialog::BrowseForFolder() {
  // A picker that throws CFolderDialogException counts as cancelled: the empty result makes
  // OnCommand add nothing.
  try {
    CLibraryUpdateBrowseDialog browse(this);
    if (browse.DoModal() == IDOK) return browse.GetFolderPath();
  } catch (const CFolderDialogException&) {
  }
  return {};
}

// No is both the default and the cancel button, so the index is cleared only on a deliberate Yes.
// The rows and their checks stay, and OK can fill the cleared index again at once.
void CLibraryUpdateDialog::ClearLibrary() {
  if (ShowTwoButtonMessage(kMessageClear, kIconQuestion, kButtonYes, kButtonNo | kButtonDefault | kButtonIsCancel) !=
      static_cast<int>(kButtonYes))
    return;
  if (index_) index_->ClearIndex();
  libraryCleared = true;
}

BOOL CLibraryUpdateDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case kIdAdd: {
      const std::u16string folder = BrowseForFolder();
      if (!folder.empty()) AddLocation(folder);
      return TRUE;
    }
    case kIdClear:
      ClearLibrary();
      return TRUE;
    default: break;
  }
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CLibraryUpdateDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // This notification also comes for selection changes. UpdateOk reads the checks afresh, so the
  // kind of change need not be told apart.
  if (header && static_cast<int>(header->idFrom) == kIdList && header->code == LVN_ITEMCHANGED) UpdateOk();
  return CDialog::OnNotify(wParam, lParam, result);
}

void CLibraryUpdateDialog::OnOK() {
  // The result is rebuilt on each attempt, since the dialog stays open when nothing is checked.
  // IDOK therefore means at least one location.
  checkedLocations.clear();
  for (int i = 0; i < list_.GetItemCount(); ++i)
    if (list_.GetCheck(i)) checkedLocations.push_back(list_.GetItemText(i, 0));
  if (checkedLocations.empty()) return;
  EndDialog(IDOK);
}

// ================================================================ the folder picker

CLibraryUpdateBrowseDialog::CLibraryUpdateBrowseDialog(CWnd* owner)
    : CFolderDialog(CSIDL_DESKTOP, kTitle,
                    BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_VALIDATE | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON,
                    owner, DialogsModule()) {}

// Sets the state for the folder shown at the start, before any selection change is reported.
void CLibraryUpdateBrowseDialog::OnInitialized() { EnableOK(IsLocalFolder(GetFolderPath(), ReadMountTable())); }

// An item that yields no path, or whose path is not a local folder, disables OK. The mount table
// is read again for each selection, so a disk mounted while the picker is open is recognised.
void CLibraryUpdateBrowseDialog::OnSelChanged(const ItemIdList& item) {
  std::u16string path;
  EnableOK(item.GetDisplayName(&path) && IsLocalFolder(path, ReadMountTable()));
}

// ================================================================ the indexing pass

CLibraryUpdateProgressDlg::CLibraryUpdateProgressDlg(CWnd* parent, VTesselLibIndex* index, std::u16string location)
    : CDialog(0, parent), index_(index), location_(std::move(location)) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

BOOL CLibraryUpdateProgressDlg::OnInitDialog() {
  shown_ = DialogsString(kStringStarting);
  ::SetDlgItemTextW(m_hWnd, kIdStatus, shown_.c_str());
  // A missing index or a nonzero result from StartUpdate ends the dialog as cancelled, which also
  // stops the run in RunLibraryUpdate. The timer is not started on this path, so Poll can use the
  // index without a null test.
  if (!index_ || index_->StartUpdate(location_) != 0) {
    AfxMessageBox(DialogsString(kStringFailed), MB_OK | MB_ICONWARNING);
    EndDialog(IDCANCEL);
    return TRUE;
  }
  ::SendDlgItemMessageW(m_hWnd, kIdBar, PBM_SETRANGE32, 0, 100);
  ::SendDlgItemMessageW(m_hWnd, kIdBar, PBM_SETSTEP, 5, 0);
  SetTimer(kPollTimer, 100);
  return TRUE;
}

// State 1 means the pass is still running; any other state ends the dialog with IDOK. The timer
// goes first so that no further tick polls a finished pass.
void CLibraryUpdateProgressDlg::Poll() {
  int32_t state = 0;
  std::u16string text;
  index_->GetStatus(&state, &text);
  if (state != 1) {
    KillTimer(kPollTimer);
    EndDialog(IDOK);
    return;
  }
  // The bar keeps moving (the pass has no known length): it starts again past its end.
  HWND bar = ::GetDlgItem(m_hWnd, kIdBar);
  // At 95 the next step reaches 100; at 100 the sum is 105, so the bar returns to 0 and then steps
  // to 5.
  if (::SendMessageW(bar, PBM_GETPOS, 0, 0) + 5 > 100) ::SendMessageW(bar, PBM_SETPOS, 0, 0);
  ::SendMessageW(bar, PBM_STEPIT, 0, 0);
  // An empty status leaves the last text standing, and an unchanged one is neither set again nor
  // counted.
  if (!text.empty() && text != shown_) {
    shown_ = text;
    ::SetDlgItemTextW(m_hWnd, kIdStatus, shown_.c_str());
    ++statusChanges_;
  }
}

LRESULT CLibraryUpdateProgressDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kPollTimer) {
    Poll();
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// Cancel and the Close command are disabled before the pass is stopped, so a second request cannot
// come in meanwhile. The timer is killed before StopUpdate; otherwise a tick could see the stopped
// state and end the dialog with IDOK.
void CLibraryUpdateProgressDlg::OnCancel() {
  BusyCursorScope busy(500);
  HWND cancel = ::GetDlgItem(m_hWnd, kIdCancel);
  ::EnableWindow(cancel, FALSE);
  ::SendMessageW(cancel, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  if (HMENU system = GetSystemMenu(m_hWnd, FALSE)) EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  KillTimer(kPollTimer);
  if (index_) index_->StopUpdate();
  EndDialog(IDCANCEL);
}

bool RunLibraryUpdate(CWnd* parent, VTesselLibIndex* index, std::vector<std::u16string>* finished) {
  CLibraryUpdateDialog dialog(parent, index);
  if (dialog.DoModal() != IDOK) return dialog.libraryCleared;
  for (const std::u16string& location : dialog.checkedLocations) {
    CLibraryUpdateProgressDlg pass(parent, index, location);
    // A cancelled or failed pass ends the run. With three locations and the second one cancelled,
    // `finished` holds only the first and the third is never started.
    if (pass.DoModal() != IDOK) break;
    if (finished) finished->push_back(location);
  }
  return true;
}
