/*
 * Converts text between UTF-16, Windows-1252 and UTF-8 and folds case by fixed rules, with no
 * locale consulted. There are two UTF-8 decoders: Utf8ToWide replaces bad input with U+FFFD and so
 * loses it, while PathToWide keeps each bad byte as a lone surrogate that PathFromWide restores.
 * PathFromWide hands the ordinary stretches to WideToUtf8 and writes the escaped bytes itself.
 * Folding works on single UTF-16 units, so a folded text keeps its length.
 */
#include "platform/PlatformText.h"

namespace calder::platform {
namespace {

// 0x80..0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::size_t WideLength(const char16_t* text) noexcept {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char16_t* CopyWide(char16_t* dst, const char16_t* src) noexcept {
  std::size_t i = 0;
  // The test follows the copy so that the terminator goes across too; dst needs room for
  // WideLength(src) + 1 units.
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

char16_t* CopyWideN(char16_t* dst, const char16_t* src, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

// Orders by code unit, not code point: a surrogate pair sorts before U+E000 although its character
// is higher.
int CompareWide(const char16_t* a, const char16_t* b) noexcept {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

char16_t Cp1252ToWide(unsigned char byte) noexcept {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return static_cast<char16_t>(byte);
}

bool WideToCp1252(char16_t ch, unsigned char& byte) noexcept {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
    byte = static_cast<unsigned char>(ch);
    return true;
  }
  // The five undefined bytes find themselves here (0x81 at index 1 gives 0x81), while U+0080,
  // whose slot holds the euro sign, is not found.
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == ch) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

int AnsiToWide(char16_t* dst, const char* src, int dstChars) noexcept {
  int needed = 0;
  while (src[needed] != 0) ++needed;
  ++needed;  // the terminator
  if (dstChars == 0) return needed;
  // A refusal leaves dst untouched. As the count includes the terminator, a success is never 0.
  if (!dst || dstChars < needed) return 0;
  for (int i = 0; i < needed; ++i) dst[i] = Cp1252ToWide(static_cast<unsigned char>(src[i]));
  return needed;
}

int WideToAnsi(char* dst, const char16_t* src, int dstBytes) noexcept {
  int needed = static_cast<int>(WideLength(src)) + 1;
  if (dstBytes == 0) return needed;
  if (!dst || dstBytes < needed) return 0;
  // Works unit by unit so that the count holds: a surrogate pair becomes two question marks.
  for (int i = 0; i < needed; ++i) {
    unsigned char byte = '?';
    if (!WideToCp1252(src[i], byte)) byte = '?';
    dst[i] = static_cast<char>(byte);
  }
  return needed;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Example: U+20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (shortest form, no
// surrogate, at most U+10FFFF) and its code point; 0 when it is not one.
int WellFormedSequence(std::string_view text, char32_t* code) {
  // The first byte is read without a test, so text must not be empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  int extra;
  char32_t c;
  char32_t least;
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() <= static_cast<std::size_t>(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    if ((byte(static_cast<std::size_t>(k)) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(static_cast<std::size_t>(k)) & 0x3F);
  }
  // The lower bound rejects long spellings of small code points: C0 AF decodes to 0x2F, below
  // 0x80. Accepting it would break the path round trip, as WideToUtf8 would write one byte back.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return extra + 1;
}

}  // namespace

std::u16string PathToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const int n = WellFormedSequence(bytes.substr(i), &c);
    if (n == 0) {
      // Only bytes from 0x80 up fail, so the unit lies in DC80..DCFF: byte E9 becomes DCE9. One
      // byte is skipped, not the whole claimed sequence, so that good text right after it is still
      // decoded. A high surrogate is only written together with its low one, so this unit cannot
      // be taken for half of a pair.
      out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string PathFromWide(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Start of the stretch not yet written; it is converted when an escaped byte or the end is
  // reached.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    // A real pair is passed over whole: the low half of U+1F480 is DC80, which alone would read as
    // the byte 80.
    if (pair) {
      ++i;
      continue;
    }
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += WideToUtf8(text.substr(from, i - from));
      out += static_cast<char>(c - 0xDC00);
      from = i + 1;
    }
  }
  out += WideToUtf8(text.substr(from));
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    int extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      extra = -1;
    }
    ++i;
    if (extra < 0) {
      c = 0xFFFD;
    } else {
      for (int k = 0; k < extra; ++k) {
        // The byte that breaks a sequence is not consumed, so C3 41 gives U+FFFD and then A.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
          c = 0xFFFD;
          extra = 0;
          break;
        }
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        ++i;
      }
    }
    // Catches values past the Unicode limit and encoded surrogates, so that out holds no lone
    // surrogate.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

char16_t FoldWideChar(char16_t c) noexcept {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  // Latin-1: A-grave to thorn, except the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  // Latin Extended-A: capital and small letters alternate (the dotted I and the long s aside);
  // between 0x139 and 0x148 and from 0x179 the capital is the odd one.
  // Y with diaeresis has its small letter in Latin-1.
  if (c == 0x178) return 0xFF;
  // Y with diaeresis had to be taken out above: as an even unit it would become 0x179 here,
  // another letter.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Example: 0x141 gives 0x142 in the odd ranges, 0x100 gives 0x101 elsewhere.
    const bool oddCapitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (oddCapitals) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  // Greek capitals (0x3A2 is unassigned).
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  // The sixteen capitals above have their small letters 80 units on (0x401 to 0x451), these 32
  // (0x410 to 0x430).
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string FoldWide(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldWideChar(c);
  return out;
}

int CompareWideNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldWideChar(a[i]);
    const char16_t y = FoldWideChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Equal up to the shorter length, so a prefix sorts before the longer text.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace calder::platform
