#pragma once
// The save-bank file dialog: when the user picks another bank type, the file name's extension
// follows it; a name that exists is taken only after the user chose to overwrite it (message 183,
// from the program's messages). User-interface thread only.

#include <cstdint>
#include <string>

#include "platform/window/AfxDialogs.h"

// The extension a filter pattern gives a file name: the pattern's part before its first ';' with
// every '*' removed ("*.kvb;*.KVB" gives ".kvb").
std::u16string ExtensionOfFilterPattern(const std::u16string& pattern);
// `name` cut before its last '.' (when it has one), then `extension` appended.
std::u16string ReplaceExtension(const std::u16string& name, const std::u16string& extension);

class CTesselSaveBankDialog : public CFileDialog {
 public:
  // filter: "Name|patterns|Name|patterns||" as the file dialog takes it.
  CTesselSaveBankDialog(LPCWSTR defExt, LPCWSTR fileName, DWORD flags, const std::u16string& filter,
                        CWnd* parent = nullptr);
  void OnTypeChange() override;
  // Nonzero keeps the dialog open: the chosen file exists and the user chose "Enter a New Name".
  BOOL OnFileNameOK() override;

  static constexpr uint32_t kMessageFileExists = 183;

 private:
  std::u16string filter_;
};
