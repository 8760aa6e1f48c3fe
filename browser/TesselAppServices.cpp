// User-interface thread.
#include "browser/TesselAppServices.h"

#include "controls/TesselSaveBankDialog.h"
#include "platform/window/AfxDialogs.h"

namespace {

// Answers the browser's requests for dialogs and the application name through one process-wide
// services object. GetTesselAppServices picks the installed object on each call and falls back to
// gDefaults, so a change by SetTesselAppServices shows at the next call, not in a reference taken
// before. The installed object must stay alive until another one or null replaces it.
TesselAppServices gDefaults;
TesselAppServices* gServices = nullptr;

}  // namespace

bool TesselAppServices::ChooseFile(CWnd* owner, const TesselFileDialogRequest& request, std::u16string& path) {
  // An empty string becomes a null pointer, "not given". Otherwise the pointer refers to the
  // request's own text, which has to outlive the modal run.
  const char16_t* ext = request.defaultExtension.empty() ? nullptr : request.defaultExtension.c_str();
  const char16_t* file = request.initialFile.empty() ? nullptr : request.initialFile.c_str();
  CTesselSaveBankDialog bankDialog(ext, file, request.flags, request.filter, owner);
  CFileDialog plainDialog(!request.save, ext, file, request.flags, request.filter.c_str(), owner);
  // Both dialogs are built, but only the chosen one gets the title and folder and is run.
  CFileDialog& dialog = request.bankDialog ? static_cast<CFileDialog&>(bankDialog) : plainDialog;
  dialog.m_title = request.title;
  dialog.m_initialDir = request.initialFolder;
  if (dialog.DoModal() != IDOK) return false;
  path = dialog.GetPathName();
  // OK with an empty path also counts as no choice.
  return !path.empty();
}

// These defaults leave the reference arguments as the caller filled them.
bool TesselAppServices::ChoosePasteTargets(CWnd*, CTesselDataManager*, int32_t, std::set<int>&) { return false; }
bool TesselAppServices::EditCategory(CWnd*, const std::set<std::u16string>&, std::u16string&) { return false; }
bool TesselAppServices::ChooseMultisetupSlot(CWnd*, TesselNode*, int&, std::u16string&) { return false; }
bool TesselAppServices::RunPreferences(CTesselInstrumentUiBridge*, CWnd*, int&) { return false; }

std::u16string TesselAppServices::ApplicationName() { return u"Calder Nova"; }

TesselAppServices& GetTesselAppServices() { return gServices ? *gServices : gDefaults; }
void SetTesselAppServices(TesselAppServices* services) { gServices = services; }
