/*
 * Builds a menu of four verbs for one file system item, maps each verb to an action, and shows the
 * item's properties in a dialog laid out in memory. GetUIObjectOf splits an id list into folder
 * and name and makes the menu object only when that path exists. The menu methods share one
 * numbering: a verb's offset in Verbs() is also its distance from the first menu id, and
 * TrackAndInvoke converts between the two. Describe reads the disk afresh on each call, and an
 * empty result from it means the path could not be read.
 */
#include "controls/ShellContextMenu.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "controls/DibCache.h"
#include "controls/KitHelpers.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/Resources.h"

namespace {

namespace fs = std::filesystem;

// Menu texts by verb offset, so this order must match Verbs() and the cases in InvokeCommand.
constexpr UINT kVerbText[] = {10020, 10021, 10022, 10023};
constexpr UINT kCaption = 10024;
// Row labels, paired by index with the values array at the end of Describe.
constexpr UINT kLabels[] = {10025, 10026, 10027, 10028, 10029};
constexpr UINT kFolderType = 10030;
constexpr UINT kExtensionType = 10031;
constexpr UINT kPlainType = 10032;
constexpr UINT kSizeText = 10033;
constexpr UINT kItemCount = 10034;

std::u16string Text(UINT id) { return LoadResourceString(CDibCache::ResourceModule(), id); }

// Replaces the first "%s" (or "%d") of a pattern, then the next.
std::u16string Fill(std::u16string pattern, std::initializer_list<std::u16string> values) {
  // The search resumes behind the inserted value, so a percent sign inside a value is not taken
  // for a placeholder: "%s of %s" with "5%" and "x" gives "5% of x". Values beyond the last
  // placeholder are dropped, and a lone percent sign at the end of the pattern stops the filling.
  size_t at = 0;
  for (const std::u16string& v : values) {
    at = pattern.find(u'%', at);
    if (at == std::u16string::npos || at + 1 >= pattern.size()) break;
    pattern.replace(at, 2, v);
    at += v.size();
  }
  return pattern;
}

std::u16string Utf16(const std::string& s) { return calder::platform::Utf8ToWide(s); }
std::string Utf8(const std::u16string& s) { return calder::platform::WideToUtf8(s); }

bool CopyTextToClipboard(HWND owner, const std::u16string& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  // The clipboard needs movable global memory, and CF_UNICODETEXT needs the terminating null,
  // hence the extra character.
  HANDLE mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  bool ok = false;
  if (void* p = mem ? GlobalLock(mem) : nullptr) {
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(mem);
    // Once this succeeds the system owns the block, so it must not be freed here.
    ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  }
  CloseClipboard();
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- the item's object

HRESULT ItemIdList::GetUIObjectOf(int interfaceId, std::unique_ptr<CShellContextMenu>* out, HWND owner) const {
  if (!out) return E_INVALIDARG;
  // Cleared before the other checks, so a failing call never leaves an earlier menu in the
  // caller's pointer.
  out->reset();
  if (interfaceId != IID_IContextMenu) return E_NOINTERFACE;
  ItemIdList parent;
  ItemIdList last;
  if (!SplitLast(&parent, &last)) return E_INVALIDARG;  // the empty list: the desktop itself
  // Stays the root when the list has a single element and so no parent.
  std::u16string folder = u"/";
  if (parent.Get()) parent.GetDisplayName(&folder);
  std::u16string lastPath;
  if (!last.GetDisplayName(&lastPath)) return E_INVALIDARG;
  // The item's parent folder makes its menu; a path that is not there has none (rather than
  // a menu for some other item).
  const std::u16string name = lastPath.substr(lastPath.find_last_of(u'/') + 1);
  std::u16string path = folder;
  if (path.back() != u'/') path += u'/';
  path += name;
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still gets a menu. Its properties
  // verb then answers E_FAIL, because Describe uses stat, which does follow them.
  if (::lstat(Utf8(path).c_str(), &st) != 0) return E_FAIL;
  *out = std::make_unique<CShellContextMenu>(folder, name, owner);
  return S_OK;
}

// ---------------------------------------------------------------- the menu

CShellContextMenu::CShellContextMenu(std::u16string folder, std::u16string name, HWND owner)
    : folder_(std::move(folder)), owner_(owner) {
  // The separator is added only where it is lacking: "/" and "etc" give "/etc", "/home" and "a"
  // give "/home/a". An empty folder counts as the root.
  path_ = folder_;
  if (path_.empty() || path_.back() != u'/') path_ += u'/';
  path_ += name;
}

const std::vector<std::string>& CShellContextMenu::Verbs() {
  static const std::vector<std::string> verbs{"open", "opencontaining", "copypath", "properties"};
  return verbs;
}

HRESULT CShellContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) {
  if (!menu || idLast < idFirst) return E_INVALIDARG;
  const UINT count = (flags & CMF_DEFAULTONLY) ? 1 : static_cast<UINT>(Verbs().size());
  UINT used = 0;
  // Stops at whichever ends first, the verbs or the id range: ids 10 to 11 take only the first two
  // verbs, and the result is 2.
  for (UINT i = 0; i < count && idFirst + i <= idLast; ++i, ++used) {
    const std::u16string text = Text(kVerbText[i]);
    InsertMenuW(menu, index + i, MF_BYPOSITION | MF_STRING, idFirst + i, text.c_str());
  }
  return static_cast<HRESULT>(used);
}

HRESULT CShellContextMenu::GetCommandString(UINT offset, std::string* verb) const {
  if (!verb || offset >= Verbs().size()) return E_INVALIDARG;
  *verb = Verbs()[offset];
  return S_OK;
}

HRESULT CShellContextMenu::InvokeCommand(const CMINVOKECOMMANDINFO& info) {
  if (!info.lpVerb) return E_INVALIDARG;
  size_t verb = Verbs().size();
  const auto raw = reinterpret_cast<uintptr_t>(info.lpVerb);
  // A pointer value below 0x10000 is an offset packed by MAKEINTRESOURCEA and must not be read as
  // a string; 2 means "copypath". A name that matches nothing leaves verb at Verbs().size(), which
  // falls to the default case.
  if (raw < 0x10000) {
    verb = raw;
  } else {
    for (size_t i = 0; i < Verbs().size(); ++i)
      if (::strcasecmp(info.lpVerb, Verbs()[i].c_str()) == 0) verb = i;
  }
  HWND owner = info.hwnd ? info.hwnd : owner_;
  switch (verb) {
    case 0: return ShellOpen(Utf8(path_), opener_) ? S_OK : E_FAIL;
    case 1: return ShellOpen(Utf8(folder_), opener_) ? S_OK : E_FAIL;
    case 2: return CopyTextToClipboard(owner, path_) ? S_OK : E_FAIL;
    case 3: {
      // Asked beforehand so that a vanished item gives E_FAIL instead of a dialog without rows.
      if (CShellPropertiesDialog::Describe(path_).empty()) return E_FAIL;
      CShellPropertiesDialog dialog(path_, owner ? CWnd::FromHandle(owner) : nullptr);
      dialog.DoModal();
      return S_OK;
    }
    default: return E_INVALIDARG;
  }
}

std::string CShellContextMenu::TrackAndInvoke(POINT screen) {
  HMENU menu = CreatePopupMenu();
  // Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD answers 0 when nothing was chosen. Id
  // 3 is therefore offset 2, "copypath".
  constexpr UINT kFirst = 1;
  const HRESULT count = QueryContextMenu(menu, 0, kFirst, 0x7FFF, CMF_NORMAL);
  const UINT chosen = count > 0 ? static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x,
                                                                    screen.y, 0, owner_, nullptr))
                                : 0;
  DestroyMenu(menu);
  std::string verb;
  // The test against kFirst comes before the subtraction, which is unsigned and would wrap for 0.
  if (chosen < kFirst || GetCommandString(chosen - kFirst, &verb) != S_OK) return {};
  CMINVOKECOMMANDINFO info;
  info.hwnd = owner_;
  info.lpVerb = MAKEINTRESOURCEA(chosen - kFirst);
  InvokeCommand(info);
  return verb;
}

// ---------------------------------------------------------------- properties

std::vector<CShellPropertiesDialog::Row> CShellPropertiesDialog::Describe(const std::u16string& path) {
  struct stat st;
  const std::string p = Utf8(path);
  if (::stat(p.c_str(), &st) != 0) return {};
  const fs::path fp(p);
  const bool folder = S_ISDIR(st.st_mode);
  std::u16string name = Utf16(fp.filename().string());
  // The root, or a path ending in a slash, has no file name part, so the whole path serves as the
  // name.
  if (name.empty()) name = path;
  std::u16string type;
  std::u16string size;
  if (folder) {
    type = Text(kFolderType);
    int items = 0;
    std::error_code ec;
    // Counts direct entries only, without "." and "..". The error_code forms keep an unreadable
    // folder from throwing: the count then stays at what was reached, possibly 0.
    for (fs::directory_iterator it(fp, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
      ++items;
    size = Fill(Text(kItemCount), {Utf16(std::to_string(items))});
  } else {
    const std::u16string ext = Utf16(fp.extension().string());
    type = ext.empty() ? std::u16string() : GetFileTypeDescription(ext);
    // Without a registered description the type is made from the extension: "a.tar.gz" has ".gz"
    // and yields "GZ". Only ASCII letters are raised. A name such as ".profile" has no extension
    // by the library's rule and gets the plain type.
    if (type.empty() && ext.size() > 1) {
      std::u16string upper = ext.substr(1);
      for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      type = Fill(Text(kExtensionType), {upper});
    }
    if (type.empty()) type = Text(kPlainType);
    const int64_t bytes = st.st_size;
    // The first formatter takes 32 bits, so a size such as 3000000000 must go to the 64-bit one,
    // which is given its separator and group length explicitly.
    const std::u16string grouped =
        bytes <= INT32_MAX ? FormatNumberGrouped(static_cast<int32_t>(bytes)) : FormatNumberGroupedWith(bytes, u",", 3);
    size = Fill(Text(kSizeText), {FormatByteSize(bytes, kByteSizeAuto), grouped});
  }
  char when[64] = {};
  std::tm tm{};
  const time_t t = st.st_mtime;
  // If the time cannot be converted, the buffer stays empty and the row is shown without a value.
  if (::localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
  std::u16string location = Utf16(fp.parent_path().string());
  if (location.empty()) location = u"/";
  const std::u16string values[] = {name, type, location, size, Utf16(when)};
  std::vector<Row> rows;
  for (size_t i = 0; i < std::size(values); ++i) rows.push_back({Text(kLabels[i]), values[i]});
  return rows;
}

CShellPropertiesDialog::CShellPropertiesDialog(std::u16string path, CWnd* parent)
    : CDialog(0, parent), path_(std::move(path)) {
  const std::vector<Row> rows = Describe(path_);
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.caption = Fill(Text(kCaption), {rows.empty() ? path_ : rows[0].value});
  // Dialog units: a top margin of 10, 14 for each row and 22 for the button strip. Five rows give
  // 102, with the last row ending at 76 and the button running from 82 to 96.
  const int height = 10 + static_cast<int>(rows.size()) * 14 + 22;
  t.rect = RECT{0, 0, 236, height};
  auto item = [](const char16_t* cls, const std::u16string& text, int id, DWORD style, RECT r) {
    DialogItemTemplate i;
    i.className = cls;
    i.text = text;
    i.id = id;
    i.style = WS_CHILD | WS_VISIBLE | style;
    i.rect = r;
    return i;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const int y = 10 + static_cast<int>(i) * 14;
    // SS_NOPREFIX keeps an ampersand in a file name visible instead of turning it into an
    // underline. Labels share id -1, while values get 1300 to 1304 so that they can be found by
    // row.
    t.items.push_back(item(WC_STATICW, rows[i].label, -1, SS_LEFT | SS_NOPREFIX, RECT{8, y, 58, y + 10}));
    t.items.push_back(item(WC_STATICW, rows[i].value, kFirstValue + static_cast<int>(i),
                           SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, RECT{60, y, 228, y + 10}));
  }
  t.items.push_back(item(WC_BUTTONW, Text(1198), IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON,
                         RECT{176, height - 20, 228, height - 6}));
  SetTemplate(t);
}

BOOL CShellPropertiesDialog::CreateModeless() {
  // A copy is changed, so the stored template keeps its style without WS_VISIBLE.
  DialogTemplate shown = template_;
  shown.style |= WS_VISIBLE;
  return CreateIndirect(shown, parent_);
}
