/*
 * Names the numbers by which the instrument's bridges look up their texts, for instance through
 * TesselBrowserString and ShowTesselBrowserMessage. Strings and messages have an enum each. A
 * value is a key into the resources, so it can change only together with the text stored under it.
 */
#pragma once
// String and message ids of the instrument's bridges (the browser's resources).

#include <cstdint>

enum TesselInstrumentStringId : uint32_t {
  kStringBankFilter = 239,          // the open dialogs' filter
  kStringNativeBankFilter = 242,
  kStringLegacyBankFilter = 243,
  kStringTextFilter = 248,
  kStringMergeBankTitle = 251,
  kStringMultisetupsFolder = 330,
  kStringPresetsFolder = 333,
  kStringEnterNewId = 340,
  kStringUseNextId = 341,
  kStringChannelPane = 406,
  kStringColumnName = 407,
  kStringColumnId = 411,
  kStringColumnBankProgram = 414,
  kStringColumnCategory = 418,
  kStringLoading = 424,
  kStringMerging = 425,
  kStringSaving = 426,
  kStringMergingObjects = 428,
  // The numbers don't rise steadily, so each entry states its own; one without a value would take
  // the previous number plus one.
  kStringUndoing = 150,
  kStringRedoing = 151,
  kStringSaveAsTitle = 1216,
  kStringExportTitle = 1219,
  kStringListingAsTitle = 1221,
  kStringAudition = 1232,
  kStringStopAudition = 1234,
  kStringAuditionOnChannel = 1237,
  kStringUndoMenu = 1239,
  kStringListingTitle = 1252,
  kStringListingHeads = 1253,
  kStringRedoMenu = 1261,
};

enum TesselInstrumentMessageId : uint32_t {
  kMessageBusCountChanged = 132,
  kMessageBankProgramUnreadable = 137,
  kMessageIdInUse = 139,
  kMessageNotABankFile = 148,
  kMessageFileMissing = 162,
  kMessageSaveFailed = 184,
  kMessageSaveChanges = 197,
  kMessageBankFileGone = 207,
  kMessageSelfMerge = 249,
  kMessageObjectsSkipped = 2201,
};
