// User-interface thread.
#include "app/TesselAppServicesImpl.h"

#include <vector>

#include "app/TesselExplorerApp.h"
#include "app/dialogs/OtherDialogs.h"
#include "app/dialogs/TesselPasteDialog.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"

// Runs the application's modal dialogs for browser code and returns the user's choices through the
// reference arguments. The paste, category and multisetup methods load a dialog from the caller's
// values and write them back only after OK, so cancelling leaves the caller's values untouched.
// Preferences goes from the bridge to its document and saves however the sheet was closed. The two
// display queries also work without an application.
bool CTesselAppServices::ChoosePasteTargets(CWnd* owner, CTesselDataManager* data, int32_t tag, std::set<int>& targets) {
  CTesselPasteDialog dialog(owner, data, tag, std::vector<uint16_t>(targets.begin(), targets.end()), -1, 0xFFFF);
  if (dialog.DoModal() != IDOK) return false;
  targets = std::set<int>(dialog.targets.begin(), dialog.targets.end());
  return true;
}

bool CTesselAppServices::EditCategory(CWnd* owner, const std::set<std::u16string>& categories, std::u16string& text) {
  CEditCategoriesDialog dialog(owner, categories);
  dialog.category = text;
  if (dialog.DoModal() != IDOK) return false;
  text = dialog.category;
  return true;
}

bool CTesselAppServices::ChooseMultisetupSlot(CWnd* owner, TesselNode* folder, int& slot, std::u16string& name) {
  std::vector<MultisetupListEntry> stored;
  // A null folder gives an empty list of stored setups, and the dialog still opens.
  for (int i = 0; folder && i < folder->GetChildCount(); ++i)
    stored.push_back({folder->GetChild(i)->ObjectIndex(), folder->GetChild(i)->GetName()});
  CSaveMultisetupDialog dialog(owner, std::move(stored));
  dialog.number = slot;
  dialog.name = name;
  // A negative number counts as a cancel, so after true the slot is zero or more.
  if (dialog.DoModal() != IDOK || dialog.number < 0) return false;
  slot = dialog.number;
  name = dialog.name;
  return true;
}

bool CTesselAppServices::RunPreferences(CTesselInstrumentUiBridge* bridge, CWnd* owner, int& outputBuses) {
  auto* document = bridge ? dynamic_cast<CTesselDoc*>(bridge->GetDocument()) : nullptr;
  if (!document) return false;
  TesselPreferencesContext context;
  context.document = document;
  context.standalone = app_ && app_->GetBuild() == TesselBuild::Standalone;
  // The hook must run before the sheet is built, because the sheet takes the context in its
  // constructor.
  if (completePreferences) completePreferences(context);
  CTesselSettingsPropertySheet sheet(context, owner);
  sheet.FillFromInstrument();
  const INT_PTR result = sheet.DoModal();
  // The instrument's values and the application's settings are written whatever the sheet's end.
  sheet.SaveToSettings();
  document->PollDriver();
  if (result == IDOK) outputBuses = sheet.audio.outputBuses;
  // True means the sheet was shown, not that OK was pressed; after a cancel outputBuses keeps the
  // caller's value.
  return true;
}

std::u16string CTesselAppServices::ApplicationName() {
  return app_ ? app_->GetAppTitle() : TesselAppServices::ApplicationName();
}

int CTesselAppServices::ObjectNumberDisplay() { return app_ ? app_->GetObjectNumberDisplay() : 0; }
