#pragma once
// The browser's icon set: one family of small line icons (bank, preset, sample, multisetup,
// folder, drive, CD, library, ...) drawn in the theme's secondary text colour with the selection
// accent, anti-aliased, at any size. Bridges name them by the icon resource ids the tree and list
// views have always used (142 folder, 153 preset, ...); an id the set does not know gives null.
// Icons are made once per id and size and shared for the life of the process.
//
// User-interface thread.

#include "platform/window/Controls.h"

enum class TesselGlyph {
  kFolder,
  kOpenFolder,
  kPreset,
  kMultisetup,
  kSample,
  kSampleReadOnly,
  kInstrument,
  kBankNative,
  kBankOlder,
  kBankFloppy,
  kBankOther,
  kComputer,
  kDesktop,
  kDrive,
  kRemovableDrive,
  kCdDrive,
  kLibrary,
  kFile,
  kAudioFile,
  kNone,
};

// The icon resource ids of the set.
constexpr int kIconBankK9 = 102;
constexpr int kIconBankK8 = 104;
constexpr int kIconBankK8Floppy = 105;
constexpr int kIconBankK7 = 106;
constexpr int kIconFolder = 142;
constexpr int kIconMultisetup = 152;
constexpr int kIconPreset = 153;
constexpr int kIconSample = 154;
constexpr int kIconInstrument = 156;
constexpr int kIconSampleReadOnly = 402;
constexpr int kIconNone = 277;  // the "<None>" row of the item pickers

// The glyph of an icon id; false when the set has none for it.
bool TesselGlyphOfIcon(int id, TesselGlyph* glyph);
// The shared icon of a glyph or an icon id at size x size pixels (null for an unknown id).
HICON TesselGlyphIcon(TesselGlyph glyph, int size);
HICON TesselBridgeIcon(int id, int size);
