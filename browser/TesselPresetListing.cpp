// User-interface thread.
#include "browser/TesselPresetListing.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "browser/TesselBrowserStrings.h"
#include "browser/TesselInstrumentStrings.h"
#include "hub/K8Command.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "platform/PlatformText.h"

namespace {

// Windows-1252 bytes of the text; a character outside the code page (a surrogate pair counts as
// one character) becomes '?'.
void AppendCp1252(std::string& out, std::u16string_view text) {
  // Works on UTF-16 units and adds one byte per character, so the output can be shorter than the
  // text: "A", a surrogate pair and "B" come out as the three bytes "A?B".
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    unsigned char byte = '?';
    // The second half of a pair is skipped here so that it doesn't add a '?' of its own. A lone
    // half isn't matched and goes through the conversion like any other unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      ++i;
    } else if (!calder::platform::WideToCp1252(c, byte)) {
      // The conversion got `byte` by reference, so the '?' is put back whatever a failed call left
      // in it.
      byte = '?';
    }
    out += static_cast<char>(byte);
  }
}

// The text padded with blanks to `width` characters; a longer text stays whole.
std::u16string Padded(std::u16string text, size_t width) {
  // Counts UTF-16 units, not bytes or columns on the screen.
  if (text.size() < width) text.append(width - text.size(), u' ');
  return text;
}

// Appends a string-table text with its line feeds written as CR LF.
void AppendLines(std::string& out, const std::u16string& text) {
  // The table's texts must use bare line feeds: one that already held CR LF would get a second CR.
  std::string bytes;
  AppendCp1252(bytes, text);
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// The width is a minimum: 5 at width 3 gives "005", and 1234 stays "1234".
std::u16string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return calder::platform::Utf8ToWide(text);
}

}  // namespace

std::u16string BankFileNamePart(const std::u16string& bankName) {
  // A name without a separator is returned whole, and one that ends in a separator gives an empty
  // text.
  const size_t slash = bankName.find_last_of(u"\\/:");
  return slash == std::u16string::npos ? bankName : bankName.substr(slash + 1);
}

std::string FormatListingDate(const std::tm& when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // The double modulo keeps the table index in range even for a negative field: -1 becomes 6,
  // "Sat". `tm_year` counts from 1900, so 107 prints as 2007.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[(when.tm_wday % 7 + 7) % 7],
                kMonths[(when.tm_mon % 12 + 12) % 12], when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec,
                when.tm_year + 1900);
  return text;
}

std::string FormatPresetListing(const TesselInstrumentNode* instrument, const std::tm& when) {
  const TesselNexus* hub = instrument ? instrument->GetNexus() : nullptr;
  const std::u16string bankName = hub ? hub->GetName() : std::u16string(TesselNexus::kUntitled);
  std::string out;
  AppendLines(out, FormatTesselBrowserString(kStringListingTitle, {BankFileNamePart(bankName)}));
  out += FormatListingDate(when) + "\r\n";
  const TesselNode* folder = instrument ? instrument->FindMemoryFolder(kTagPreset) : nullptr;
  // Without presets the listing stops after the date, before the column heads.
  if (!folder || folder->GetChildCount() == 0) return out;
  AppendLines(out, TesselBrowserString(kStringListingHeads));
  for (int i = 0; i < folder->GetChildCount(); ++i) {
    const auto* preset = static_cast<const TesselMemoryObjectNode*>(folder->GetChild(i));
    if (!preset) continue;
    // Read as an unsigned 16-bit number, so the division and remainder below can't be negative.
    const int number = static_cast<uint16_t>(preset->ObjectIndex());
    // Preset 133 starts with "133" padded to 8, a tab, "001:005" padded to 12 and a tab. A name
    // over 34 units stays whole, and the tab still parts it from the category.
    std::u16string line = Padded(Digits(number, 3), 8) + u'\t' +
                          Padded(Digits(number / 128, 3) + u':' + Digits(number % 128, 3), 12) + u'\t' +
                          Padded(preset->GetName(), 34) + u'\t' + preset->GetCategory();
    AppendCp1252(out, line);
    out += "\r\n";
  }
  return out;
}

bool WritePresetListing(const TesselInstrumentNode* instrument, const std::string& path, const std::tm& when,
                        int* error) {
  // Built in full before the file is opened, because opening empties an existing file.
  const std::string text = FormatPresetListing(instrument, when);
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal that came before any byte was written isn't an error; the same piece is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before the close, which can change errno. A write of 0 bytes sets no errno, so it is
      // reported as a full disk.
      const int code = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return fail(code);
    }
    // A write may take only part of the text; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at the close, so this too decides the result.
  if (::close(fd) != 0) return fail(errno);
  if (error) *error = 0;
  return true;
}
