#pragma once
// What the browser's bridges need of the application above them (browser/ never includes app/):
// its dialogs (file choice, paste targets, categories, the multisetup slot, the settings sheet),
// its name, and the object-number display setting. The application installs
// its implementation at start-up; until then (and in tests that install their own) the defaults
// here answer: the window layer's file dialogs, Cancel for the application's own dialogs.
//
// User-interface thread.

#include <cstdint>
#include <set>
#include <string>

#include "platform/window/WinTypes.h"

class CWnd;
class CTesselDataManager;
class CTesselInstrumentUiBridge;
class TesselNode;

// One file dialog as a bridge asks for it.
struct TesselFileDialogRequest {
  bool save = false;
  bool bankDialog = false;  // the save-bank dialog, which asks its own overwrite question
  std::u16string title;     // empty: the system's
  std::u16string filter;    // "Name|patterns|Name|patterns||"
  std::u16string defaultExtension;  // without its dot
  std::u16string initialFile;       // a name or a path (a path opens in its folder)
  std::u16string initialFolder;
  DWORD flags = 0;  // OFN_ flags
};

class TesselAppServices {
 public:
  virtual ~TesselAppServices() = default;

  // The chosen path; false on Cancel.
  virtual bool ChooseFile(CWnd* owner, const TesselFileDialogRequest& request, std::u16string& path);
  // The paste dialog: from the proposed target numbers (empty: the folder itself was selected) to
  // the final ones, in ascending order; false on Cancel.
  virtual bool ChoosePasteTargets(CWnd* owner, CTesselDataManager* data, int32_t tag, std::set<int>& targets);
  // The category dialog: the folder's categories to choose from and the text (the common category
  // of the selection going in, the chosen one coming out); false on Cancel.
  virtual bool EditCategory(CWnd* owner, const std::set<std::u16string>& categories, std::u16string& text);
  // The store-multisetup dialog over the multisetups folder: the proposed slot and name going in,
  // the chosen ones coming out; false on Cancel.
  virtual bool ChooseMultisetupSlot(CWnd* owner, TesselNode* folder, int& slot, std::u16string& name);
  // The settings sheet for the instrument, filled from it and run modally; afterwards, whatever
  // its outcome, the application's settings are written. `outputBuses` goes in as the count the
  // sheet starts from and comes out as its Audio page left it. False when no sheet ran.
  virtual bool RunPreferences(CTesselInstrumentUiBridge* bridge, CWnd* owner, int& outputBuses);

  // The application's name as messages show it.
  virtual std::u16string ApplicationName();
  // How object numbers show in names: 0 hidden, 1 the ID before the name, 2 bank and program.
  virtual int ObjectNumberDisplay() { return 0; }
};

TesselAppServices& GetTesselAppServices();
// Installs the application's services (not owned); null restores the defaults.
void SetTesselAppServices(TesselAppServices* services);
