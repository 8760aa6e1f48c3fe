// The text listing of a bank's presets: byte for byte, from the instrument's presets folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "browser/TesselPresetListing.h"
#include "browser/tests/InstrumentFixture.h"

namespace calder::testing {
namespace {

std::tm ListingTime() {
  std::tm when{};
  when.tm_year = 2007 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_wday = 1;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  return when;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PresetListingTest : public InstrumentFixture {};

TEST_F(PresetListingTest, GoldenListingOfTwoPresets) {
  TesselNexus& hub = OpenDocument(false);
  const std::string bank = WriteBank("Strings.kvb", {{0, u"Violin", u"Strings"}, {130, u"Cello", u""}});
  ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(bank)), true));
  const std::string path = folder_ + "/Strings.txt";
  int error = -1;
  ASSERT_TRUE(WritePresetListing(&Instrument(), path, ListingTime(), &error));
  EXPECT_EQ(error, 0);
  const std::string expected =
      "Preset and Sample Listing for Strings.kvb\r\n"
      "Mon Mar 05 14:07:09 2007\r\n"
      "\r\n"
      "Presets\r\n"
      "\r\n"
      "Number  \tBank:Prog   \tName                              \tCategory\r\n"
      "000     \t000:000     \tViolin                            \tStrings\r\n"
      "130     \t001:002     \tCello                             \t\r\n";
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(PresetListingTest, NumbersNamesAndCharactersInTheirColumns) {
  TesselNexus& hub = OpenDocument(false);
  // A preset keeps at most 31 characters of a name: the longest still gets blanks before its tab.
  const std::u16string name32(32, u'n');
  const std::string bank = WriteBank(
      "Odd.kvb", {{127, u"A", u""}, {128, u"B", u""}, {32767, u"C", u""}, {5, name32, u"x"},
                  {7, u"Gr\u00FC\u00DF \u0416 \U0001F3B9!", u"\u20AC uro"}});
  ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(bank)), true));
  const std::string text = FormatPresetListing(&Instrument(), ListingTime());
  for (const char* line : {
           "127     \t000:127     \tA                                 \t\r\n",
           "128     \t001:000     \tB                                 \t\r\n",
           "32767   \t255:127     \tC                                 \t\r\n",
           "005     \t000:005     \tnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn   \tx\r\n",
           // Windows-1252 keeps u-umlaut, sharp s and the euro sign; the Cyrillic letter and the
           // emoji (one character of two code units) become '?', and the line goes on.
           "007     \t000:007     \tGr\xFC\xDF ? ?!                        \t\x80 uro\r\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Rows come in the folder's order: ascending numbers.
  EXPECT_LT(text.find("005     "), text.find("127     "));
  EXPECT_LT(text.find("128     "), text.find("32767   "));
}

TEST_F(PresetListingTest, WithoutPresetsTwoLinesNamingTheUntitledBank) {
  OpenDocument(false);
  EXPECT_EQ(FormatPresetListing(&Instrument(), ListingTime()),
            "Preset and Sample Listing for Untitled.kvb\r\nMon Mar 05 14:07:09 2007\r\n");
  EXPECT_EQ(FormatPresetListing(nullptr, ListingTime()),
            "Preset and Sample Listing for Untitled.kvb\r\nMon Mar 05 14:07:09 2007\r\n");
  EXPECT_EQ(BankFileNamePart(u"C:\\Banks\\Strings.kvb"), u"Strings.kvb");
  EXPECT_EQ(BankFileNamePart(u"/home/me/banks/Strings.kvb"), u"Strings.kvb");
  EXPECT_EQ(BankFileNamePart(u"A:Strings.kvb"), u"Strings.kvb");
}

TEST_F(PresetListingTest, AListingThatCannotBeWrittenSaysWhy) {
  OpenDocument();
  int error = 0;
  EXPECT_FALSE(WritePresetListing(&Instrument(), folder_ + "/missing/x.txt", ListingTime(), &error));
  EXPECT_EQ(error, ENOENT);
  // A full disk, emulated with a file-size limit below the listing's size.
  bool written = true;
  {
    FileSizeLimit limit(40);
    written = WritePresetListing(&Instrument(), folder_ + "/full.txt", ListingTime(), &error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EFBIG);
}

}  // namespace
}  // namespace calder::testing
