#pragma once
// UTF-16 text as char16_t (wchar_t is 4 bytes on Linux) and the fixed Windows-1252 table behind the
// "ANSI" conversions. Any thread; the functions without std::string allocate nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace calder::platform {

// Characters before the terminator.
std::size_t WideLength(const char16_t* text) noexcept;
// wcscpy / wcsncpy semantics: CopyWideN copies at most n characters and pads the rest of the n
// with zeros when the source is shorter (so the result is unterminated when the source is longer).
char16_t* CopyWide(char16_t* dst, const char16_t* src) noexcept;
char16_t* CopyWideN(char16_t* dst, const char16_t* src, std::size_t n) noexcept;
int CompareWide(const char16_t* a, const char16_t* b) noexcept;

// Windows-1252 byte to UTF-16 code unit (the five undefined bytes map to the same code point).
char16_t Cp1252ToWide(unsigned char byte) noexcept;
// UTF-16 code unit to a Windows-1252 byte; false when the character has no byte.
bool WideToCp1252(char16_t ch, unsigned char& byte) noexcept;

// MultiByteToWideChar with the ANSI code page and a terminated source: returns the characters
// written including the terminator; with dstChars 0 the characters needed; 0 when dst is too small.
int AnsiToWide(char16_t* dst, const char* src, int dstChars) noexcept;
// WideCharToMultiByte with the ANSI code page and a terminated source; a character without a byte
// becomes '?'. Same counting as AnsiToWide.
int WideToAnsi(char* dst, const char16_t* src, int dstBytes) noexcept;

// UTF-8 for file names and text files. Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// A file path's bytes as UTF-16 and back, exactly: the bytes of well-formed UTF-8 are decoded,
// every other byte b (a name written in another encoding) becomes the lone surrogate U+DC00 + b,
// which PathFromWide turns back into b. A name is never changed by the round trip.
std::u16string PathToWide(std::string_view bytes);
std::string PathFromWide(std::u16string_view text);

// Case folding for names the user sorts and filters (file, bank, preset and category names): one
// UTF-16 unit to lower case for the Latin, Greek and Cyrillic letters (other units unchanged).
char16_t FoldWideChar(char16_t c) noexcept;
std::u16string FoldWide(std::u16string_view text);
// Compares the folded units: negative, 0 or positive (the order of lstrcmpiW for these scripts).
int CompareWideNoCase(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace calder::platform
