#pragma once
// The text listing of a bank's presets: a title line with the bank's file name, the date, then one
// line per preset of the instrument's presets folder (number, bank and program, name, category) in
// tab-separated columns padded to fixed widths, so that it reads as a table in a text editor and
// in a spreadsheet. Lines end in CR LF; the text is Windows-1252 without a byte-order mark, and a
// character outside that code page is written as '?'.
//
// User-interface thread.

#include <ctime>
#include <string>

class TesselInstrumentNode;

// The file-name part of a bank name: everything after the last '\', '/' or ':'.
std::u16string BankFileNamePart(const std::u16string& bankName);

// The date line's text for a local time: "Mon Mar 05 14:07:09 2007" (every two-digit number
// zero-padded).
std::string FormatListingDate(const std::tm& when);

// The listing's bytes as they go into the file. `instrument` may be null (no hub yet): the title
// then names "Untitled.kvb" and no preset follows.
std::string FormatPresetListing(const TesselInstrumentNode* instrument, const std::tm& when);

// Writes the listing to `path` (UTF-8 path of the file system), replacing the file. False when it
// could not be written in full; `error` then holds the errno of the step that failed.
bool WritePresetListing(const TesselInstrumentNode* instrument, const std::string& path,
                        const std::tm& when, int* error = nullptr);
