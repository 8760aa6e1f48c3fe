// Effect plug-in discovery. Main thread for the scan and the teardown; the creators' calls from
// any thread afterwards (the records are read-only then).
#include "engine/TsPCEffectCreator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "CalderPaths.h"
#include "platform/PlatformLibrary.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace lib = calder::platform;

UTsRTEffectCreator* gTsRTEffectCreator = nullptr;
UTsPCEffectCreatorManager* gTsEffectCreatorManager = nullptr;

UTsRTEffectCreator::~UTsRTEffectCreator() {
  // The check matters when another creator was published before this one dies: the newer pointer
  // then stays in place.
  if (gTsRTEffectCreator == this) gTsRTEffectCreator = nullptr;
}

namespace {

void Report(const std::string& path, const std::string& what) {
  std::fprintf(stderr, "calder: effect library %s: %s\n", path.c_str(), what.c_str());
}

// The folder of the running program, empty when unknown.
std::string ProgramFolder() {
  char buffer[4096];
  // readlink writes no terminating zero, so one byte is held back for the one stored below.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = 0;
  return std::filesystem::path(buffer).parent_path().string();
}

// The folder with exactly one separator at its end: trailing separators (either kind, as a
// registry value written on another system may carry) are removed and one is appended.
std::string WithOneSeparator(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // "/opt/fx//" becomes "/opt/fx/", and "/" is emptied by the loop and comes back as "/". An empty
  // name would become the root as well; Start skips empty names before they get here.
  return folder + '/';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The data creator

TsFxData* UTsPCEffectCreator::NewData(int index) {
  const auto& records = manager_->Records();
  // The sign is tested before the cast to size_t, which would turn -1, the answer of a failed
  // index search, into a huge position.
  if (index < 0 || index >= static_cast<int>(records.size())) return nullptr;
  return records[static_cast<size_t>(index)].dataFactory();
}

// Two libraries may carry the same guid, since loading does not drop duplicates. A factory that
// returns null therefore passes the request on to the next match.
TsFxData* UTsPCEffectCreator::NewDataByGuid(const TsFxGuid& guid) {
  for (const EffectPluginRecord& r : manager_->Records())
    if (r.guid == guid)
      if (TsFxData* data = r.dataFactory()) return data;
  return nullptr;
}

// The match is exact to the bit, so 0.0 and -0.0 are different ids. If two guids give the same id,
// the lower index wins.
int UTsPCEffectCreator::IndexOfTypeId(float typeId) {
  uint32_t wanted;
  std::memcpy(&wanted, &typeId, sizeof wanted);
  const auto& records = manager_->Records();
  for (size_t i = 0; i < records.size(); ++i) {
    const float id = TsEffectTypeIdOfGuid(records[i].guid);
    uint32_t bits;
    std::memcpy(&bits, &id, sizeof bits);
    if (bits == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Duplicates resolve to the first record in load order, even if that library's factory returns
// null and NewDataByGuid would go on to a later one.
int UTsPCEffectCreator::IndexOfGuid(const TsFxGuid& guid) {
  const auto& records = manager_->Records();
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].guid == guid) return static_cast<int>(i);
  return -1;
}

int UTsPCEffectCreator::Count() { return static_cast<int>(manager_->Records().size()); }

void UTsPCEffectCreator::Name(int index, std::u16string& name) {
  const auto& records = manager_->Records();
  if (index < 0 || index >= static_cast<int>(records.size())) return;
  name = records[static_cast<size_t>(index)].name;
}

TsFxGuid UTsPCEffectCreator::Guid(int index) {
  const auto& records = manager_->Records();
  if (index < 0 || index >= static_cast<int>(records.size())) return TsFxGuid{};
  return records[static_cast<size_t>(index)].guid;
}

float UTsPCEffectCreator::TypeIdOfGuid(const TsFxGuid& guid) { return TsEffectTypeIdOfGuid(guid); }

// ---------------------------------------------------------------------------------------------
// The real-time creator

TsFxRT* UTsPCRTEffectCreator::NewRT(const TsFxGuid& guid, TsFxData* data, TsFxRTMaster* master,
                                    int sampleRate, int blockFrames, int* status) {
  for (const EffectPluginRecord& r : manager_->Records()) {
    if (!(r.guid == guid)) continue;
    // Starting at 1 means a library that never writes its status counts as ready; only an explicit
    // 0 rejects the processor.
    int reported = 1;
    TsFxRT* rt = r.rtFactory(data, master, sampleRate, blockFrames, &reported);
    // Stored before the null test, so the caller gets the status of the last library asked even
    // when no processor comes back. If no guid matches, *status is left untouched.
    if (status) *status = reported;
    if (!rt) continue;
    if (reported == 0) {
      Report(r.path, "the processor could not be made ready (status 0); the slot passes the signal");
      delete rt;
      continue;
    }
    return rt;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The manager

UTsPCEffectCreatorManager::UTsPCEffectCreatorManager() { Start(EffectFolders()); }

UTsPCEffectCreatorManager::UTsPCEffectCreatorManager(const std::vector<std::string>& folders) {
  Start(folders);
}

void UTsPCEffectCreatorManager::Start(const std::vector<std::string>& folders) {
  dataCreator_ = new UTsPCEffectCreator(this);
  rtCreator_ = new UTsPCRTEffectCreator(this);
  // The creators hold only a pointer to the manager and read its records on each call, so they can
  // be published while the list is still empty.
  gTsEffectCreator = dataCreator_;
  gTsRTEffectCreator = rtCreator_;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    // A folder whose files all fail to load adds nothing and the search moves on, so the records
    // come from one folder at most.
    if (ScanFolder(folder) > 0) {
      folder_ = folder;
      break;
    }
  }
}

UTsPCEffectCreatorManager::~UTsPCEffectCreatorManager() {
  // The creators go first because the records' factories point into the modules freed below.
  // Deleting the real-time creator also clears its global pointer.
  delete dataCreator_;
  delete rtCreator_;
  for (EffectPluginRecord& r : records_) lib::FreeLibrary(r.module);
  records_.clear();
}

std::vector<std::string> UTsPCEffectCreatorManager::EffectFolders() {
  std::u16string path;
  // The key constant ends in a backslash, which is stripped for the lookup.
  std::u16string key = kTsEffectsKey;
  while (!key.empty() && key.back() == u'\\') key.pop_back();
  // A value that is set but empty gives a list with one empty name. Start skips it, so no effects
  // are found and the folders below are not tried.
  if (lib::RegistryGetString(lib::RegistryRoot::LocalMachine, key, kTsEffectsPathValue, &path)) {
    // A registered folder is the only one searched, even when it holds nothing.
    return {path.empty() ? std::string() : lib::WideToUtf8(path)};
  }
  std::vector<std::string> folders;
  const std::string program = ProgramFolder();
  // The parent of the program's folder is the install root: a program in /opt/calder/bin leads to
  // the effects folder below /opt/calder.
  if (!program.empty())
    folders.push_back((std::filesystem::path(program).parent_path() / CALDER_EFFECTS_INSTALL_DIR).string());
  folders.push_back((std::filesystem::path(CALDER_INSTALL_PREFIX) / CALDER_EFFECTS_INSTALL_DIR).string());
  folders.push_back(CALDER_EFFECTS_BUILD_DIR);
  return folders;
}

int UTsPCEffectCreatorManager::ScanFolder(const std::string& folder) {
  const std::string base = WithOneSeparator(folder);
  std::error_code error;
  std::vector<std::string> files;
  // With the error code passed in, a missing or unreadable folder ends the loop instead of
  // throwing, and the scan reports no records for it.
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The length test rejects a file named just ".so"; a versioned name such as "fx.so.1" fails
    // the suffix test.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(name);
  }
  // Directory order is unspecified, and this order also decides which of two libraries with one
  // guid is asked first. It compares characters, so "fx10.so" comes before "fx2.so".
  std::sort(files.begin(), files.end());
  const size_t before = records_.size();
  for (const std::string& name : files) LoadOne(base + name);
  return static_cast<int>(records_.size() - before);
}

// Every early return after a successful load frees the module. On success the handle passes to the
// record, and the manager's destructor frees it.
void UTsPCEffectCreatorManager::LoadOne(const std::string& path) {
  void* module = lib::LoadLibrary(path.c_str());
  if (!module) {
    Report(path, "cannot be loaded: " + lib::LibraryError());
    return;
  }
  auto dataFactory = reinterpret_cast<TsFxDataFactoryFn>(lib::LibraryEntry(module, "DataFactory"));
  auto rtFactory = reinterpret_cast<TsFxRTFactoryFn>(lib::LibraryEntry(module, "RTFactory"));
  if (!dataFactory || !rtFactory) {
    Report(path, std::string("does not export ") + (dataFactory ? "RTFactory" : "DataFactory"));
    lib::FreeLibrary(module);
    return;
  }
  // A temporary data object is the source of the guid and name. It is deleted as soon as both are
  // in info, while its library is still loaded.
  TsFxData* data = dataFactory();
  if (!data) {
    Report(path, "made no data object");
    lib::FreeLibrary(module);
    return;
  }
  TsFxInfo info{};
  data->GetInfo(&info);
  delete data;
  EffectPluginRecord record;
  record.module = module;
  record.guid = info.guid;
  record.dataFactory = dataFactory;
  record.rtFactory = rtFactory;
  record.path = path;
  // The count stops at the first zero or one short of kTsFxNameChars, so a name without a
  // terminator is cut off there.
  size_t length = 0;
  while (length < kTsFxNameChars - 1 && info.name[length] != 0) ++length;
  record.name.assign(info.name, length);
  records_.push_back(std::move(record));
}

UTsPCEffectCreatorManager* CreateEffectCreatorManager() {
  // A second call returns the existing manager without scanning again.
  if (!gTsEffectCreatorManager) gTsEffectCreatorManager = new UTsPCEffectCreatorManager();
  return gTsEffectCreatorManager;
}

void DeleteEffectCreatorManager() {
  // Resetting the pointer afterwards lets a later CreateEffectCreatorManager build a new manager
  // with a fresh scan.
  delete gTsEffectCreatorManager;
  gTsEffectCreatorManager = nullptr;
}
