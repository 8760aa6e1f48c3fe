#pragma once
// The application's side of the browser's services: the paste, category and store-multisetup
// dialogs and the Preferences sheet the instrument's bridges open, the application's name and its
// object-number display. The application installs one at start-up. User-interface thread.

#include <functional>

#include "app/dialogs/SettingsSheet.h"
#include "browser/TesselAppServices.h"

class CTesselExplorerApp;

class CTesselAppServices : public TesselAppServices {
 public:
  explicit CTesselAppServices(CTesselExplorerApp* app) : app_(app) {}

  bool ChoosePasteTargets(CWnd* owner, CTesselDataManager* data, int32_t tag, std::set<int>& targets) override;
  bool EditCategory(CWnd* owner, const std::set<std::u16string>& categories, std::u16string& text) override;
  bool ChooseMultisetupSlot(CWnd* owner, TesselNode* folder, int& slot, std::u16string& name) override;
  // The sheet's Audio page's bus count comes back only when the sheet was left with OK.
  bool RunPreferences(CTesselInstrumentUiBridge* bridge, CWnd* owner, int& outputBuses) override;
  std::u16string ApplicationName() override;
  int ObjectNumberDisplay() override;

  // Completes the Preferences sheet's context with what the program above the application has
  // (the stand-alone program: its driver list and its Knobsync input switch).
  std::function<void(TesselPreferencesContext&)> completePreferences;

 private:
  CTesselExplorerApp* app_;
};
