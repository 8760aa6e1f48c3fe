// User-interface thread.
#include "controls/TesselSaveBankDialog.h"

#include <filesystem>
#include <vector>

#include "controls/RvxMsgBox.h"
#include "platform/PlatformText.h"

std::u16string ExtensionOfFilterPattern(const std::u16string& pattern) {
  std::u16string ext = pattern.substr(0, pattern.find(u';'));
  std::erase(ext, u'*');
  return ext;
}

std::u16string ReplaceExtension(const std::u16string& name, const std::u16string& extension) {
  const size_t dot = name.rfind(u'.');
  return (dot == std::u16string::npos ? name : name.substr(0, dot)) + extension;
}

CTesselSaveBankDialog::CTesselSaveBankDialog(LPCWSTR defExt, LPCWSTR fileName, DWORD flags,
                                             const std::u16string& filter, CWnd* parent)
    : CFileDialog(FALSE, defExt, fileName, flags, filter.c_str(), parent), filter_(filter) {
  // The dialog asks its own overwrite question (OnFileNameOK); the file dialog's would come first.
  m_flags &= ~OFN_OVERWRITEPROMPT;
}

BOOL CTesselSaveBankDialog::OnFileNameOK() {
  const std::u16string path = GetPathName();
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(calder::platform::WideToUtf8(path)), error)) return FALSE;
  std::u16string text;
  LoadProgramMessageText(kMessageFileExists, text);
  text = FormatMessageText(text, {RtfEscape(path)});
  const int answer = RvxMsgBox(text, 0, kIconWarning,
                               {kButtonOverwrite, kButtonNewName | kButtonDefault | kButtonIsCancel});
  return answer == static_cast<int>(kButtonOverwrite) ? FALSE : TRUE;
}

void CTesselSaveBankDialog::OnTypeChange() {
  // The filter strings in order: name 1, pattern 1, name 2, pattern 2, ...
  std::vector<std::u16string> parts;
  size_t at = 0;
  while (at < filter_.size()) {
    const size_t bar = filter_.find(u'|', at);
    if (bar == std::u16string::npos) {
      parts.push_back(filter_.substr(at));
      break;
    }
    parts.push_back(filter_.substr(at, bar - at));
    at = bar + 1;
  }
  const size_t index = static_cast<size_t>(2 * m_filterIndex - 1);
  if (m_filterIndex < 1 || index >= parts.size()) return;
  const std::u16string extension = ExtensionOfFilterPattern(parts[index]);
  // The name box of this file dialog is its file name control.
  if (m_hWnd) SetFileNameText(ReplaceExtension(GetFileNameText(), extension));
  // The default extension is the first pattern's, without its dot (a pattern list such as
  // "*.kvb;*.KVB" must not end up in a file name).
  SetDefExt(!extension.empty() && extension[0] == u'.' ? extension.substr(1) : extension);
}
