#pragma once
// The effect plug-in manager: finds the effect libraries, keeps every one that exports both
// factories, and publishes the two process-wide creators: the data creator (UTsEffectCreator, the
// data model's view: settings objects and questions about the installed effects) and the
// real-time creator (processors, for the effect loader).
//
// Where the libraries are: the registry value "Path" of HKEY_LOCAL_MACHINE\Software\Halvard
// Ziviridadizu\VOSSK FX names the folder. Without it, the folder the installation puts them in
// (lib/calder/effects beside the program's bin folder, then below the configured install prefix)
// and then the build tree's fx folder are tried, and the first that holds any effect is used.
// Files ending in ".so" are loaded in name order, so effect indices are the same on every machine.
//
// Threads: the manager is made and deleted on the main thread before any engine exists and after
// the last one is gone. In between the records never change, and every creator call may come from
// any thread without a lock (NewRT from the effect loader thread, never from the audio thread).

#include <string>
#include <vector>

#include "effects/include/TsFx.h"
#include "model/TesselEffectCreator.h"

// Makes effect processors for the effect loader.
class UTsRTEffectCreator {
 public:
  UTsRTEffectCreator() = default;
  // Clears the process-wide pointer when it names this creator.
  virtual ~UTsRTEffectCreator();
  UTsRTEffectCreator(const UTsRTEffectCreator&) = delete;
  UTsRTEffectCreator& operator=(const UTsRTEffectCreator&) = delete;

  // A new processor of the first installed effect with that identity that makes one; null when
  // none does. *status is what the library reported.
  virtual TsFxRT* NewRT(const TsFxGuid& guid, TsFxData* data, TsFxRTMaster* master, int sampleRate,
                        int blockFrames, int* status) = 0;
};

// The current real-time creator, or null.
extern UTsRTEffectCreator* gTsRTEffectCreator;

// One loaded effect library.
struct EffectPluginRecord {
  void* module = nullptr;
  TsFxGuid guid{};
  TsFxDataFactoryFn dataFactory = nullptr;
  TsFxRTFactoryFn rtFactory = nullptr;
  std::string path;     // the library file
  std::u16string name;  // the effect's display name, at most 127 code units
};

class UTsPCEffectCreatorManager;

class UTsPCEffectCreator : public UTsEffectCreator {
 public:
  explicit UTsPCEffectCreator(UTsPCEffectCreatorManager* manager) : manager_(manager) {}
  TsFxData* NewData(int index) override;
  TsFxData* NewDataByGuid(const TsFxGuid& guid) override;
  // Compares the 32 bits: a type id whose bits form a NaN still finds its effect.
  int IndexOfTypeId(float typeId) override;
  int IndexOfGuid(const TsFxGuid& guid) override;
  int Count() override;
  // Leaves name unchanged for an index out of range.
  void Name(int index, std::u16string& name) override;
  // 16 zero bytes for an index out of range.
  TsFxGuid Guid(int index) override;
  float TypeIdOfGuid(const TsFxGuid& guid) override;

 private:
  UTsPCEffectCreatorManager* manager_;
};

class UTsPCRTEffectCreator : public UTsRTEffectCreator {
 public:
  explicit UTsPCRTEffectCreator(UTsPCEffectCreatorManager* manager) : manager_(manager) {}
  // A processor that reports status 0 (it could not get its buffers) is deleted and the next
  // library of the identity is asked; the failure is reported with the library's file name.
  TsFxRT* NewRT(const TsFxGuid& guid, TsFxData* data, TsFxRTMaster* master, int sampleRate,
                int blockFrames, int* status) override;

 private:
  UTsPCEffectCreatorManager* manager_;
};

class UTsPCEffectCreatorManager {
 public:
  // Scans the folder that EffectFolders() names (the first of them that holds any effect).
  UTsPCEffectCreatorManager();
  // Scans the first of these folders that holds any effect.
  explicit UTsPCEffectCreatorManager(const std::vector<std::string>& folders);
  // Deletes both creators, then unloads every library. Every object a library made must be gone.
  virtual ~UTsPCEffectCreatorManager();
  UTsPCEffectCreatorManager(const UTsPCEffectCreatorManager&) = delete;
  UTsPCEffectCreatorManager& operator=(const UTsPCEffectCreatorManager&) = delete;

  const std::vector<EffectPluginRecord>& Records() const { return records_; }
  // The folder the records came from; empty when none held an effect.
  const std::string& Folder() const { return folder_; }

  // The folders to search, in order: the registry's "Path" when it is set, else the installed
  // and the build tree's effect folders.
  static std::vector<std::string> EffectFolders();

 private:
  void Start(const std::vector<std::string>& folders);
  // Loads every effect library of one folder; the count of records added.
  int ScanFolder(const std::string& folder);
  void LoadOne(const std::string& path);

  UTsPCEffectCreator* dataCreator_ = nullptr;
  UTsPCRTEffectCreator* rtCreator_ = nullptr;
  std::vector<EffectPluginRecord> records_;
  std::string folder_;
};

// The process's manager, or null.
extern UTsPCEffectCreatorManager* gTsEffectCreatorManager;

// Makes and publishes the manager unless one exists. Returns it.
UTsPCEffectCreatorManager* CreateEffectCreatorManager();
// Deletes the process's manager (process end).
void DeleteEffectCreatorManager();

// The registry key and value that name the effect folder (below HKEY_LOCAL_MACHINE).
inline constexpr char16_t kTsEffectsKey[] = u"Software\\Halvard Ziviridadizu\\VOSSK FX\\";
inline constexpr char16_t kTsEffectsPathValue[] = u"Path";
