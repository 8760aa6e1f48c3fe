// User-interface thread.
#include "browser/TesselCdBridges.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "browser/ShellItems.h"
#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemBridges.h"
#include "browser/TesselSystemNodes.h"
#include "controls/KitHelpers.h"
#include "controls/UiUtilities.h"
#include "hub/TesselNexus.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselCdFile.h"
#include "model/TesselData.h"
#include "model/TesselProgressClient.h"
#include "model/TesselStream.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// Shows a disc's bank folder, banks and bank objects in the browser's lists and turns them into
// files for dragging. A bank is copied by RenderFileContents into a global block, which
// ExportToFolder then writes out. Objects go the other way round: ExportToFolder writes a bank
// file of one object, and RenderFileContents exports to a scratch folder and reads that file back.
// Both routes open the bank with OpenCdNodeFile, which leaves the volume acquired, so the file has
// to be closed first and the volume released after it.
constexpr int kStringNameSize = 279;  // "%s (%s)"
constexpr int kStringName = 407, kStringSize = 408, kStringId = 411;
constexpr int kStringCopying = 680, kStringLocalDrive = 687;
constexpr int kNamePresets = 333, kNameSamples = 332;
constexpr int64_t kProgressBytes = 0x80000;

// Compares rather than subtracts, so unsigned or widely spaced values cannot wrap round to the
// wrong sign.
template <class T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
int Order(int value, LPARAM ascending) { return ascending ? value : -value; }

// Gives null for a null node, a root of another type or a root without a nexus, so callers test
// the result before using it.
TesselProgressClient* ProgressFor(TesselNode* node) {
  auto* root = node ? dynamic_cast<TesselRootNode*>(node->GetRoot()) : nullptr;
  return root && root->nexus ? root->nexus->GetProgressClient() : nullptr;
}

// The -1 for other tags makes the bank bridge's constructor skip SetIcons.
int BankIcon(int32_t tag) {
  if (tag == HintTag("K9B0")) return kIconBankK9;
  if (tag == HintTag("K8B0")) return kIconBankK8;
  if (tag == HintTag("K8Br")) return kIconBankK8Floppy;
  if (tag == HintTag("K7B0")) return kIconBankK7;
  return -1;
}

// The bytes of a file made in a scratch folder, in a global block (the scratch folder goes).
bool BlockOfExport(const std::function<bool(const std::u16string&, std::u16string*)>& exporter, HGLOBAL* out) {
  // mkdtemp replaces the X's in place with a unique suffix, so the pattern must be a writable
  // array and is copied only after the call.
  char pattern[] = "/tmp/calder-render-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  const std::string folder = pattern;
  std::u16string path;
  bool ok = exporter(Utf8ToWide(folder), &path);
  if (ok) {
    std::error_code error;
    const auto size = std::filesystem::file_size(WideToUtf8(path), error);
    // The block passes to the caller only after a complete read; otherwise it is freed below and
    // *out stays as it was.
    HGLOBAL block = error ? nullptr : GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(size));
    ok = block != nullptr;
    if (ok) {
      std::FILE* file = std::fopen(WideToUtf8(path).c_str(), "rb");
      void* bytes = GlobalLock(block);
      ok = file && (size == 0 || std::fread(bytes, 1, static_cast<size_t>(size), file) == size);
      GlobalUnlock(block);
      if (file) std::fclose(file);
      if (ok)
        *out = block;
      else
        GlobalFree(block);
    }
  }
  // Reached after a failed export or read as well. The file is closed by now, and an error in
  // removing the folder does not change the result.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return ok;
}

}  // namespace

// ExportToFolder refuses an object whose bank gives 0, while RenderFileContents accepts the legacy
// code alone.
int CdObjectFormatCode(int32_t bankTag) {
  if (bankTag == HintTag("K8B0")) return kTesselFormatLegacy;
  if (bankTag == HintTag("K9B0")) return 1;
  return 0;
}

// ---- comparisons ----------------------------------------------------------------------------------------

int CompareCdBankPosition(LPARAM first, LPARAM second, LPARAM ascending) {
  // The item data is cast to the base type it was stored as and then checked by dynamic_cast; a
  // row of another kind compares as equal.
  auto* a = dynamic_cast<TesselK8CdBankNode*>(reinterpret_cast<TesselNode*>(first));
  auto* b = dynamic_cast<TesselK8CdBankNode*>(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  return Order(ThreeWay(a->IndexInParent(), b->IndexInParent()), ascending);
}

int CompareCdBankSize(LPARAM first, LPARAM second, LPARAM ascending) {
  auto* a = dynamic_cast<TesselK8CdBankNode*>(reinterpret_cast<TesselNode*>(first));
  auto* b = dynamic_cast<TesselK8CdBankNode*>(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  return Order(ThreeWay(a->GetSize(), b->GetSize()), ascending);
}

// ---- folder ---------------------------------------------------------------------------------------------

CTesselK8CdFolderUiBridge::CTesselK8CdFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  SetIcons(kIconFolder);
}

int CTesselK8CdFolderUiBridge::InsertListColumns(CListCtrl* list) {
  // The arrays run in parallel, one entry per column. Their order must agree with the cases of
  // GetColumnCompareFunc and with the columns the bank bridge's FillListRow writes.
  static const int formats[] = {0, 0, 1};
  static const int strings[] = {kStringName, kStringId, kStringSize};
  static const int widths[] = {130, 60, 90};
  InsertColumns(formats, list, 3, strings, widths);
  return 3;
}

PFNLVCOMPARE CTesselK8CdFolderUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0:
      return CompareByName;
    case 1:
      return CompareCdBankPosition;
    case 2:
      return CompareCdBankSize;
    default:
      return CompareNone;
  }
}

// ---- banks ----------------------------------------------------------------------------------------------

CTesselK8CdBankUiBridge::CTesselK8CdBankUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  contextMenuId_ = IDR_CD_BANK;
  MapBankLoadCommands(*this);
  if (const int icon = node ? BankIcon(node->GetTag()) : -1; icon >= 0) SetIcons(icon);
}

TesselK8CdBankNode* CTesselK8CdBankUiBridge::GetBankNode() const { return dynamic_cast<TesselK8CdBankNode*>(node_); }

int CTesselK8CdBankUiBridge::InsertListColumns(CListCtrl* list) { return CTesselUiBridge::InsertListColumns(list); }

PFNLVCOMPARE CTesselK8CdBankUiBridge::GetColumnCompareFunc(int column) { return column == 0 ? CompareByName : CompareNone; }

// The row lies in the list of the folder above, so columns 1 and 2 are the ones
// CTesselK8CdFolderUiBridge inserts, not those of this bridge's own InsertListColumns.
void CTesselK8CdBankUiBridge::FillListRow(CListCtrl* list, int row) {
  TesselK8CdBankNode* bank = GetBankNode();
  if (!list || !bank) return;
  list->SetItemText(row, 1, Utf8ToWide(std::to_string(bank->IndexInParent())).c_str());
  list->SetItemText(row, 2, FormatByteSize(bank->GetSize(), kByteSizeKB).c_str());
}

void CTesselK8CdBankUiBridge::GetStatusText(std::u16string& out) {
  TesselK8CdBankNode* bank = GetBankNode();
  if (!bank) return;
  out = FormatBrowserString(kStringNameSize, {bank->GetName(), FormatByteSize(bank->GetSize(), kByteSizeKB)});
}

// The formats are only announced here, so starting a drag does not read the bank;
// RenderFileContents makes the bytes when they are asked for.
void CTesselK8CdBankUiBridge::AddDragFormats(CTesselUiBridgeDataSource& source) {
  source.DelayRenderData(FileGroupDescriptorFormat());
  source.DelayRenderData(FileContentsFormat());
  source.OfferFiles();
}

bool CTesselK8CdBankUiBridge::RenderFileContents(UINT, HGLOBAL* out) {
  TesselK8CdBankNode* bank = GetBankNode();
  if (!bank || !out) return false;
  std::shared_ptr<SamplerCdVolume> volume;
  std::unique_ptr<CTesselTsFSFile> file(OpenCdNodeFile(bank, &volume));
  bool ok = file && file->Open(kTesselFileRead);
  const int64_t length = ok ? file->GetLength() : 0;
  HGLOBAL block = ok ? GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(length)) : nullptr;
  ok = block != nullptr;
  TesselProgressClient* progress = ProgressFor(node_);
  if (progress)
    progress->SetText(FormatBrowserString(kStringCopying, {bank->GetName(), TesselBrowserString(kStringLocalDrive)}));
  // A bank of exactly 524288 bytes is copied without the progress bar; one byte more brings it up.
  const bool big = length > kProgressBytes;
  // The progress calls take 32-bit values, so range and position are both clamped to INT32_MAX. A
  // 3 GB bank would show a full bar from about 2 GB on.
  if (ok && big && progress) progress->Begin(static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)), true);
  if (ok) {
    // The file's own length is what is copied: the block is made for it, so nothing is cut or
    // left unwritten.
    auto* bytes = static_cast<char*>(GlobalLock(block));
    // Copies in pieces of at most 65536 bytes: a bank of 150000 bytes takes 65536, 65536 and 18928
    // if each read is complete. A shorter read just moves the next start, but a read of nothing
    // before the end counts as failure.
    for (int64_t done = 0; ok && done < length;) {
      const int64_t got = file->Read(bytes + done, std::min<int64_t>(0x10000, length - done));
      ok = got > 0;
      // A negative result is an error; the maximum keeps it from moving the count backwards.
      done += std::max<int64_t>(got, 0);
      // A true result from SetPosition is the user's cancel and ends the copy like a read error.
      if (ok && big && progress && progress->SetPosition(static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX)))) ok = false;
    }
    GlobalUnlock(block);
  }
  if (big && progress) progress->End();
  // The file reads through the volume, so it is closed before the volume is released.
  file.reset();
  // The volume can be set and acquired although no file was found, so the release depends on the
  // volume and not on the file.
  if (volume) volume->Release();
  // Until *out is set the block belongs to this method, which frees a partly filled one.
  if (!ok) {
    if (block) GlobalFree(block);
    return false;
  }
  *out = block;
  return true;
}

bool CTesselK8CdBankUiBridge::ExportToFolder(const std::u16string& folder, std::u16string* path) {
  TesselK8CdBankNode* bank = GetBankNode();
  if (!bank) return false;
  HGLOBAL block = nullptr;
  // RenderFileContents ignores its format argument, so 0 serves; from here on this method owns the
  // block.
  if (!RenderFileContents(0, &block)) return false;
  const std::u16string target = MakeUniqueCopyPath(folder, FileNameForObject(bank->GetName(), [&] {
                                                     const TesselTag t = TesselTagFromNodeTag(bank->GetTag());
                                                     return MakeFileTag(t.c[0], t.c[1], t.c[2], t.c[3]);
                                                   }()));
  // The x makes the open fail if the file has come into being since the unique path was chosen, so
  // no existing file is overwritten.
  std::FILE* file = std::fopen(WideToUtf8(target).c_str(), "wbx");
  const size_t size = GlobalSize(block);
  bool ok = file && (size == 0 || std::fwrite(GlobalLock(block), 1, size, file) == size);
  GlobalUnlock(block);
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here for the
  // first time; that counts as a failed export.
  if (file && std::fclose(file) != 0) ok = false;
  GlobalFree(block);
  if (!ok) {
    // The pointer is closed by now and serves only as a sign that this call created the file. If
    // the open failed, the path may belong to another file and must stay.
    if (file) std::remove(WideToUtf8(target).c_str());
    return false;
  }
  if (path) *path = target;
  return true;
}

// ---- folders inside banks -------------------------------------------------------------------------------

CK8CdBankFolderUiBridge::CK8CdBankFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, int nameId)
    : CTesselSystemBankFolderUiBridge(node, parent, map, nameId) {}

// Passes over the direct base class and takes the status text of CTesselUiBridge.
void CK8CdBankFolderUiBridge::GetStatusText(std::u16string& out) { CTesselUiBridge::GetStatusText(out); }

CK8CdBankSamplesUiBridge::CK8CdBankSamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CK8CdBankFolderUiBridge(node, parent, map, kNameSamples) {}

CK8CdBankPresetsUiBridge::CK8CdBankPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CK8CdBankFolderUiBridge(node, parent, map, kNamePresets) {}

// ---- objects --------------------------------------------------------------------------------------------

CK8CdBankObjectUiBridge::CK8CdBankObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map,
                                                 ExternalObjectKind kind)
    : CExternalObjectUiBridge(node, parent, map, kind) {}

void CK8CdBankObjectUiBridge::FillListRow(CListCtrl* list, int row) {
  auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(node_);
  if (!list || !object) return;
  const int number = object->GetObjectNumber();
  char text[32];
  std::snprintf(text, sizeof text, GetNumberFormat(), number);
  // The column is counted as it goes because presets have one column more than samples: the size
  // lands in column 3 for a preset and in column 2 for a sample.
  int column = 1;
  list->SetItemText(row, column++, Utf8ToWide(text).c_str());
  if (node_->GetKind() == TesselNode::kKindCdBankPreset) {
    // Splits the number into groups of 128, both parts counted from zero: preset 300 gives
    // 002:044, while the column before shows P300.
    std::snprintf(text, sizeof text, "%03d:%03d", number / 128, number % 128);
    list->SetItemText(row, column++, Utf8ToWide(text).c_str());
  }
  list->SetItemText(row, column, FormatByteSize(object->GetEntry().size, GetSizeUnit()).c_str());
}

void CK8CdBankObjectUiBridge::GetStatusText(std::u16string& out) {
  auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(node_);
  if (!object) return;
  out = FormatBrowserString(kStringNameSize, {object->GetName(), FormatByteSize(object->GetEntry().size, GetSizeUnit())});
}

void CK8CdBankObjectUiBridge::AddDragFormats(CTesselUiBridgeDataSource& source) {
  source.DelayRenderData(FileGroupDescriptorFormat());
  source.DelayRenderData(FileContentsFormat());
  source.OfferFiles();
}

bool CK8CdBankObjectUiBridge::ExportToFolder(const std::u16string& folder, std::u16string* path) {
  auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(node_);
  TesselK8CdBankNode* bank = object ? FindCdBankNode(object) : nullptr;
  const int code = bank ? CdObjectFormatCode(bank->GetTag()) : 0;
  // Banks of other types, and objects with no bank above them, are turned away before the disc is
  // touched.
  if (code == 0) return false;
  std::shared_ptr<SamplerCdVolume> volume;
  CTesselTsFSFile* file = OpenCdNodeFile(bank, &volume);
  std::u16string written;
  if (file) {
    // The stream takes over the file and lives only in this block, so the file is closed by the
    // time the volume is released below.
    CTesselFileStream stream(file, true, kTesselFileRead);
    if (stream.error == kTesselOk)
      written = WriteObjectAsBank(stream, object->GetEntry(), folder, nullptr, nullptr,
                                  code == kTesselFormatLegacy ? kTesselFormatLegacy : kTesselFormatNative);
  }
  if (volume) volume->Release();
  // The empty path is the one sign of failure, whether the file was not found, the stream did not
  // open or the bank could not be written.
  if (written.empty()) return false;
  if (path) *path = written;
  return true;
}

bool CK8CdBankObjectUiBridge::RenderFileContents(UINT, HGLOBAL* out) {
  // One file holds a whole older ULV bank; a native bank keeps its samples in pool files beside it,
  // which one file's contents cannot carry (the file list of a drag carries them).
  auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(node_);
  TesselK8CdBankNode* bank = object ? FindCdBankNode(object) : nullptr;
  if (!out || !bank || CdObjectFormatCode(bank->GetTag()) != kTesselFormatLegacy) return false;
  return BlockOfExport([this](const std::u16string& folder, std::u16string* path) { return ExportToFolder(folder, path); }, out);
}

CK8CdBankSampleUiBridge::CK8CdBankSampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CK8CdBankObjectUiBridge(node, parent, map, ExternalObjectKind::kSample) {}

// The base class uses this unit for both the list row and the status text, so the two agree.
int CK8CdBankSampleUiBridge::GetSizeUnit() const { return kByteSizeKB; }

CK8CdBankPresetUiBridge::CK8CdBankPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CK8CdBankObjectUiBridge(node, parent, map, ExternalObjectKind::kPreset) {}

int CK8CdBankPresetUiBridge::GetSizeUnit() const { return kByteSizeBytes; }
