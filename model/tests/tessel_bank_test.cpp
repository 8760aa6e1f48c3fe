// Bank files: the file layer and the sample pool, tables of contents, multisetups, and banks read
// and written whole, by selection and from damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "model/TesselCdFile.h"
#include "model/TesselData.h"
#include "model/TesselEffect.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "model/tests/model_test_support.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes up to its end; the empty braces stand for the end-of-stream
// iterator. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so no bytes of a longer old file survive. The parent folder must already exist,
// because a stream creates files but not folders.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two ways to notice that a file was touched: a new file renamed over the old name changes the
// inode, and writing into the same file changes the modification time.
struct Stamp {
    ino_t inode;
    int64_t mtime;
};
Stamp StampOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Seconds and nanoseconds are joined into one count of nanoseconds, so that two writes within
    // the same second still differ.
    return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class BankTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The platform object is a process-wide global, so it is made only when no earlier suite
        // has made one.
        if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    }
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array. Its text is copied into dir before the array goes out of scope.
        char pattern[] = "/tmp/calder-bank-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    // Removes the bank files together with their pool folders, whatever the test has left. Every
    // path made by Path lies below this folder.
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// A 16-bit sine of `frames` frames at `hz` for 44100 Hz.
CTesselSample* MakeSample(const char16_t* name, int frames, double hz) {
    auto* s = new CTesselSample();
    s->SetName(name, static_cast<int>(std::char_traits<char16_t>::length(name)));
    s->channelMode = 1;
    // When the memory cannot be had, the caller still gets the named sample, only without audio.
    if (!s->AllocateChannelData(frames, 2)) return s;
    auto* data = static_cast<int16_t*>(s->GetChannelData(0));
    // The peak of 12000 is well inside the 16-bit range, so the cast loses nothing. At 220 Hz one
    // cycle takes about 200 frames (44100 / 220).
    for (int f = 0; f < frames; ++f)
        data[f] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * f / 44100.0)));
    return s;
}

// A preset with one voice whose zones play the given samples.
CTesselPreset* MakePreset(const char16_t* name, std::initializer_list<int> sampleNumbers) {
    auto* p = new CTesselPreset();
    p->SetName(static_cast<int>(std::char_traits<char16_t>::length(name)), name);
    CTesselVoice* v = p->voices->At(0);  // a preset is made with one voice of one zone
    bool first = true;
    for (int n : sampleNumbers) {
        // The first number goes into the zone the voice already has, and each further number gets
        // a new zone. So {2, 3} gives two zones, not an unused one followed by two.
        CTesselSampleZone* z = first ? v->zones->At(0) : new CTesselSampleZone();
        z->sampleNumber = static_cast<int16_t>(n);
        // Only zones made here are added; adding the voice's own first zone again would list it
        // twice.
        if (!first) v->AddZone(z);
        first = false;
    }
    return p;
}

// 3 presets, 4 pool samples (1..4), 2 multisetups. Preset 1 plays samples 2 and 3.
CTesselData* MakeBank() {
    auto* bank = new CTesselData();
    bank->presets->SetAt(0, MakePreset(u"Lead", {1}));
    bank->presets->SetAt(1, MakePreset(u"Pad", {2, 3}));
    bank->presets->SetAt(2, MakePreset(u"Bass", {4}));
    const char16_t* names[] = {u"Sine A", u"Sine B", u"Sine C", u"Sine D"};
    // Pool samples start at slot 1. They have 1000, 1100, 1200 and 1300 frames at 220, 440, 660
    // and 880 Hz, so a mix-up of two samples shows in length and in content. Later tests rely on
    // these lengths.
    for (int i = 0; i < 4; ++i) bank->samples->SetAt(i + 1, MakeSample(names[i], 1000 + 100 * i, 220.0 * (i + 1)));
    for (int i = 0; i < 2; ++i) {
        auto* m = new CTesselMultiSetup();
        m->SetName(6, i == 0 ? u"Live A" : u"Live B");
        // Program and tempo differ between the two multisetups (0 and 90, 1 and 91), so that
        // swapped slots would not look alike.
        m->channels[0].program = static_cast<int16_t>(i);
        m->SetTempo(90.0f + i);
        bank->multisetups->SetAt(i, m);
    }
    bank->currentMultiSetup->SetName(7, u"Current");
    return bank;
}

// A missing folder counts as an empty one. The names are sorted because a directory is listed in
// no particular order and the tests compare with fixed lists.
std::vector<std::string> PoolFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Files and the sample pool

TEST_F(BankTest, PoolPathsFollowTheNamingRule) {
    // The number is padded to at least three digits but never cut: 7 becomes 007 and 1000 stays
    // 1000. Only the last extension is taken off the bank name, so the dot in My.Strings is kept.
    // Temporary and final files differ in the extension alone, which is what lets a commit be a
    // plain rename.
    struct Case {
        const char* bank;
        int number;
        bool temporary;
        const char* path;
    } cases[] = {
        {"/b/Pad.kvb", 12, true, "/b/SamplePool/PadSL012.kbt"},
        {"/b/Pad.kvb", 7, false, "/b/SamplePool/PadSL007.kbl"},
        {"/b/Pad.kvb", 1000, false, "/b/SamplePool/PadSL1000.kbl"},
        {"/b/My.Strings.kvb", 3, false, "/b/SamplePool/My.StringsSL003.kbl"},
    };
    for (const Case& c : cases) EXPECT_EQ(CTesselPCFile::PoolPath(c.bank, c.number, c.temporary), c.path) << c.bank;
}

TEST_F(BankTest, BufferedReaderCrossesBlocksAndSeeks) {
    std::vector<uint8_t> bytes(300000);
    // The i * 7 part repeats every 256 bytes and so would be the same in every 64 KiB stretch;
    // adding i >> 16 makes each stretch differ. A reader that returned data from the wrong stretch
    // would otherwise go unnoticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    WriteBytes(Path("data.bin"), bytes);
    CTesselPCFile f(Path("data.bin"));
    ASSERT_TRUE(f.Open(kTesselFileReadBuffered));
    EXPECT_FALSE(f.Open(kTesselFileReadBuffered));  // already open
    EXPECT_EQ(f.Tell(), 0);
    // One byte more than 64 KiB, so that the read has to run on past that boundary.
    std::vector<uint8_t> got(65537);
    ASSERT_EQ(f.Read(got.data(), 65537), 65537);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    EXPECT_EQ(f.Tell(), 65537);
    ASSERT_TRUE(f.Seek(200000));
    EXPECT_EQ(f.Tell(), 200000);
    uint8_t b = 0;
    ASSERT_EQ(f.Read(&b, 1), 1);
    EXPECT_EQ(b, bytes[200000]);
    // Skips are relative: 10 + 150000 is 150010, and skipping back the same distance must land on
    // byte 10 again, although the buffer has moved far away in between.
    f.Seek(10);
    f.Skip(150000);
    EXPECT_EQ(f.Tell(), 150010);
    f.SkipBack(150000);
    ASSERT_EQ(f.Read(&b, 1), 1);
    EXPECT_EQ(b, bytes[10]);
    // Reading to the end returns what is left, then 0.
    f.Seek(299990);
    // From 299990 only 10 of the 300000 bytes are left, so a request for 100 is answered with 10.
    // The short count is no failure; the end shows as 0 on the next read.
    std::vector<uint8_t> tail(100);
    EXPECT_EQ(f.Read(tail.data(), 100), 10);
    EXPECT_EQ(f.Read(tail.data(), 100), 0);
    // A positioned read reverses 2-byte elements and leaves the reader where it was.
    f.Rewind();
    uint8_t pair[4];
    // Bytes 4096 and 4097 form one element and come out swapped, so pair[0] holds the later one.
    ASSERT_EQ(f.ReadArray(pair, 4, true, 2, 4096), 4);
    EXPECT_EQ(pair[0], bytes[4097]);
    EXPECT_EQ(pair[1], bytes[4096]);
    // A positioned read never exceeds one block.
    std::vector<uint8_t> big(200000);
    EXPECT_EQ(f.ReadArray(big.data(), 200000, false, 1, 0), kTesselPlatformBlockSize);
    // The rewind above put the sequential position at 0. Two positioned reads later, the next
    // plain read must still deliver byte 0.
    ASSERT_EQ(f.Read(&b, 1), 1);
    EXPECT_EQ(b, bytes[0]);
    EXPECT_GT(f.GetSectorSize(), 0);
}

TEST_F(BankTest, PoolFilesAreCountedAndDeletedPerBank) {
    CTesselPCFile bank(Path("Pad.kvb"));
    // The result is the lowest free pool number, not a number of files: 1 while there is no pool
    // folder, and 3 below, where 1, 2 and 4 are taken.
    EXPECT_EQ(bank.CountPoolFiles(), 1);
    fs::create_directory(Path("SamplePool"));
    for (int n : {1, 2, 4}) WriteBytes(CTesselPCFile::PoolPath(Path("Pad.kvb"), n, false), {1, 2, 3});
    // Number 3 is in use, but by another bank. Numbers belong to a bank's own name, so for Pad it
    // must still count as free and as absent.
    WriteBytes(CTesselPCFile::PoolPath(Path("Other.kvb"), 3, false), {1, 2, 3, 4, 5});
    EXPECT_EQ(bank.CountPoolFiles(), 3);
    // Three files of 3 bytes make 9.
    EXPECT_EQ(bank.PoolSize(), 9);  // the other bank's file is not counted
    const uint8_t zero[16] = {};
    EXPECT_TRUE(bank.RelativeExists(zero, 4));
    EXPECT_FALSE(bank.RelativeExists(zero, 3));
    std::unique_ptr<CTesselFile> pool(bank.OpenRelative(zero, 2, false, false));
    ASSERT_TRUE(pool);
    // Belonging to a pool is judged for the file against a bank: the opened pool file does, while
    // the bank file is not in its own pool.
    EXPECT_TRUE(pool->IsInSamplePoolOf(bank));
    EXPECT_FALSE(bank.IsInSamplePoolOf(bank));
    EXPECT_TRUE(bank.DeletePool());
    // Deleting a pool removes only files carrying this bank's name. The folder itself has to stay,
    // since banks in one directory share it.
    EXPECT_EQ(PoolFiles(Path("SamplePool")), std::vector<std::string>{"OtherSL003.kbl"});
}

TEST_F(BankTest, CommitTempReplacesThePoolFileInOneStep) {
    fs::create_directory(Path("SamplePool"));
    const std::string real = CTesselPCFile::PoolPath(Path("Pad.kvb"), 12, false);
    WriteBytes(real, {'o', 'l', 'd'});
    CTesselPCFile bank(Path("Pad.kvb"));
    const uint8_t zero[16] = {};
    std::unique_ptr<CTesselFile> temp(bank.OpenRelative(zero, 12, true, true));
    // The data goes to the temporary file. The old pool file stays readable under its real name
    // until CommitTemp renames over it.
    ASSERT_TRUE(temp->Open(kTesselFileCreate));
    temp->Write("new", 3);
    ASSERT_TRUE(temp->CommitTemp());
    EXPECT_TRUE(temp->IsOpen());
    EXPECT_EQ(temp->GetPath(), calder::platform::Utf8ToWide(real));
    // The reopened file stands at its start, not after the three bytes already written: this one
    // byte replaces the first, and "new" becomes "New".
    EXPECT_EQ(temp->Write("N", 1), 1);  // open read-write under the new name
    temp->Close();
    EXPECT_EQ(FileBytes(real), (std::vector<uint8_t>{'N', 'e', 'w'}));
    EXPECT_EQ(PoolFiles(Path("SamplePool")), std::vector<std::string>{"PadSL012.kbl"});

    // A rename that cannot happen leaves both files as they were.
    CTesselPCFile ghost(CTesselPCFile::PoolPath(Path("Pad.kvb"), 13, true));
    // Temporary file 13 was never created, so the rename has no source and must fail without
    // touching the existing number 12.
    EXPECT_FALSE(ghost.CommitTemp());
    EXPECT_EQ(FileBytes(real), (std::vector<uint8_t>{'N', 'e', 'w'}));
}

TEST_F(BankTest, PoolNamesFromACaseBlindSystemAreFound) {
    fs::create_directory(Path("samplepool"));
    WriteBytes(Path("samplepool/PADSL002.KBL"), {9});
    CTesselPCFile bank(Path("Pad.kvb"));
    const uint8_t zero[16] = {};
    // Folder, base name and extension all differ in case from what PoolPath would build, so the
    // lookup has to compare names without regard to case.
    EXPECT_TRUE(bank.RelativeExists(zero, 2));
    EXPECT_EQ(bank.CountPoolFiles(), 1);  // number 1 is free
    // A new pool file goes into the existing folder, and a commit replaces the old spelling.
    std::unique_ptr<CTesselFile> temp(bank.OpenRelative(zero, 2, true, true));
    ASSERT_TRUE(temp->Open(kTesselFileCreate));
    temp->Write("x", 1);
    ASSERT_TRUE(temp->CommitTemp());
    // The new content ends up under the spelling already on the disk. Otherwise a case-sensitive
    // file system would hold two files for one sample.
    EXPECT_EQ(PoolFiles(Path("samplepool")), std::vector<std::string>{"PADSL002.KBL"});
    EXPECT_FALSE(fs::exists(Path("SamplePool")));
}

TEST_F(BankTest, ContentSetsAreFoundThroughTheRegistry) {
    uint8_t id[16];
    // The first three groups are stored with their bytes reversed, so 00112233 becomes 33 22 11
    // 00, while the last two groups keep the written order. Hex digits are accepted in either
    // case.
    ASSERT_TRUE(TsParseGuid(u"{00112233-4455-6677-8899-AaBbCcDdEeFf}", id));
    const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(id, expected, 16), 0);
    // Among the refused forms are a last group one digit short, a letter that is no hex digit, and
    // a text without braces that has a plus where a hyphen belongs.
    for (const char16_t* bad : {u"", u"{00112233-4455-6677-8899-AABBCCDDEEF}", u"{00112233-4455-6677-8899-AABBCCDDEEFG}",
                                u"00112233+4455-6677-8899-AABBCCDDEEFF"})
        EXPECT_FALSE(TsParseGuid(bad, id));

    ::setenv("CALDER_REGISTRY_DIR", Path("registry").c_str(), 1);
    using namespace calder::platform;
    // The registry directory was just pointed into the test's own folder and is released again at
    // the end, so neither the machine's settings nor later tests are affected. The key is spelled
    // in upper case although the id was parsed from mixed case: the match goes by value, not by
    // spelling.
    const std::u16string key = std::u16string(kTesselContentSetKey) + u"\\{00112233-4455-6677-8899-AABBCCDDEEFF}";
    ASSERT_EQ(RegistryCreateKey(RegistryRoot::LocalMachine, key), 0);
    ASSERT_EQ(RegistrySetString(RegistryRoot::LocalMachine, key, u"FilePath", Utf8ToWide(Path("set.kcs"))), 0);
    WriteBytes(Path("set.kcs"), {1});
    CTesselPCFile bank(Path("Pad.kvb"));
    // A content set is one file named by the key's FilePath, so there is no pool number to give
    // and -1 takes its place.
    EXPECT_TRUE(bank.RelativeExists(expected, -1));
    // An id without a registry key must be reported as absent.
    uint8_t other[16] = {1};
    EXPECT_FALSE(bank.RelativeExists(other, -1));
    ::unsetenv("CALDER_REGISTRY_DIR");
}

// ---------------------------------------------------------------------------------------------
// Tables of contents

TEST(BankToc, EntriesMatchByTagAndGroup) {
    CTesselTocEntryList list;
    // The tags below differ within a group on purpose: K9SL and KVSL both count as samples, QMS1
    // and K8Ma both as multisetups. Grouping therefore has to look at the kind of tag, not compare
    // whole tags.
    list.AppendEntry("QMS1", 0, 0, 0, nullptr);
    list.AppendEntry("K9SL", 0, 0, 3, nullptr);
    list.AppendEntry("K9P1", 0, 0, 3, nullptr);
    list.AppendEntry("KVSL", 0, 0, 5, nullptr);
    list.AppendLegacyEntry("K8Ma", 0, 0, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(list.CountOfKind(kTesselGroupSamples), 2);
    EXPECT_EQ(list.CountOfKind(kTesselGroupMultiSetups), 2);
    EXPECT_EQ(list.NthOfKind(0, kTesselGroupPresets), list.At(2));
    // Asking for one more than the list holds of a kind gives null, so a caller can step through a
    // group until null comes back.
    EXPECT_EQ(list.NthOfKind(1, kTesselGroupPresets), nullptr);
    EXPECT_EQ(std::u16string(list.At(4)->name), u"ABCDEFGHIJKLMNOPQR");  // 18 characters

    CTesselTocEntryList selection;
    // An entry whose tag is the group constant itself selects any tag of that group, here sample 3
    // whatever its version. The index must match as well, which is why preset 3 is not found.
    selection.AppendEntry(kTesselGroupSamples, 0, 0, 3, nullptr);
    selection.AppendEntry("QMS0", 0, 0, 1, nullptr);
    selection.AppendEntry("K8P1", 0, 0, 4, nullptr);
    EXPECT_EQ(selection.FindMatchingEntry("K9SL", 3), selection.At(0));
    EXPECT_EQ(selection.FindMatchingEntry("K9P1", 3), nullptr);
    EXPECT_EQ(selection.FindMatchingEntry("QMS1", 1), nullptr);  // multisetups: exact tag only
    // Presets match across versions: an entry chosen as K8P1 number 4 also selects K9P1 number 4.
    EXPECT_EQ(selection.FindMatchingEntry("K9P1", 4), selection.At(2));
    CTesselTocEntryList copy(selection);
    EXPECT_EQ(copy.Count(), 3);
    // The copy has entries of its own, so changing or destroying one list does not affect the
    // other.
    EXPECT_NE(copy.At(0), selection.At(0));
}

// ---------------------------------------------------------------------------------------------
// Multisetups

std::vector<uint8_t> MultiSetupBytes(CTesselMultiSetup& m, TesselTag tag) {
    CTesselMemoryStream s;
    m.Write(s, tag);
    // The bytes are copied out because the stream's memory ends with this function.
    return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength());
}

std::unique_ptr<CTesselMultiSetup> ReadMultiSetup(const std::vector<uint8_t>& bytes, TesselTag tag, int* error) {
    CTesselMemoryStream s;
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so without the rewind the reader would find nothing.
    s.Rewind();
    std::unique_ptr<CTesselMultiSetup> m(CTesselMultiSetup::ReadFrom(s, tag));
    *error = s.error;
    return m;
}

TEST(BankMultiSetup, VersionedBodyRoundTripsWithEffects) {
    modeltest::TestCreator creator;
    CTesselMultiSetup m;
    // Forty characters are offered and 31 are kept, so the length passed in is an upper limit and
    // not the resulting length.
    m.SetName(40, u"A multisetup name longer than thirty-one characters");
    EXPECT_EQ(m.GetName().size(), 31u);
    m.channels[5].program = 130;
    // Channels 40 and 63 lie beyond the 32 that the legacy body holds. They reach the other side
    // only if the extension is written and read as well.
    m.channels[40].volume = 64;
    m.channels[63].output = 3;
    m.channelModes[50] = 1;
    m.insertSwitches[45][1] = false;
    m.masterSwitches[2] = false;
    m.blockC[223] = 7;
    auto* fx = new CTesselEffect(new modeltest::GainFx());
    // The multisetup takes over the effect, which is why the test never deletes it.
    m.AdoptEffect(fx, 1);
    const auto bytes = MultiSetupBytes(m, "QMS1");
    int error = -1;
    auto back = ReadMultiSetup(bytes, "QMS1", &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back->channels[40].volume, 64);
    EXPECT_EQ(back->channelModes[50], 1);
    EXPECT_FALSE(back->insertSwitches[45][1]);
    ASSERT_NE(back->effects[1], nullptr);
    // Writing the result again and comparing all bytes checks every stored field, including those
    // not named above.
    EXPECT_EQ(MultiSetupBytes(*back, "QMS1"), bytes);
    // A copy holds its own effect.
    CTesselMultiSetup copy;
    copy.CopyFrom(*back);
    EXPECT_NE(copy.effects[1], back->effects[1]);
    // Equal bytes together with a different effect object show a deep copy: the same content, and
    // nothing shared that two destructors would both delete.
    EXPECT_EQ(MultiSetupBytes(copy, "QMS1"), bytes);
}

TEST(BankMultiSetup, LegacyBodyKeepsWhatItCanHold) {
    CTesselMultiSetup m;
    m.SetName(4, u"Solo");
    // The legacy body holds the tempo as a whole number, so the fraction is dropped and not
    // rounded: 120.7 comes back as 120.
    m.tempo = 120.7f;
    m.channels[3].filter = 9;
    m.channels[40].volume = 1;
    int error = -1;
    auto back = ReadMultiSetup(MultiSetupBytes(m, "QMS0"), "QMS0", &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back->GetName(), u"Solo");
    EXPECT_EQ(back->tempo, 120.0f);
    // The legacy body has no room for this field, so the 9 is lost and the reader supplies 255.
    EXPECT_EQ(back->channels[3].filter, 255);
    EXPECT_EQ(back->channels[3].output, 0);
    EXPECT_EQ(back->channels[40].volume, 127);  // channels above 31 live only in the unread extension

    // A tempo read from a damaged file is held to what the legacy body holds (found by the fuzzer:
    // the float-to-int conversion overflowed).
    const struct {
        // The first expected value is the largest float below 2^31, namely 2^31 - 128, since
        // floats are 128 apart there. The lower limit of -2^31 is exact as a float. NaN and
        // infinity have no nearest whole number and become 0, so infinity is not treated as a very
        // large tempo.
        float tempo;
        float expected;
    } tempos[] = {{3.0e10f, 2147483520.0f}, {-3.0e10f, -2147483648.0f}, {NAN, 0.0f}, {INFINITY, 0.0f}};
    for (const auto& t : tempos) {
        // The field is set directly because AccessParameter would limit the value to 240 before it
        // could reach the writer.
        m.tempo = t.tempo;
        auto held = ReadMultiSetup(MultiSetupBytes(m, "QMS0"), "QMS0", &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(held->tempo, t.expected) << t.tempo;
    }
}

TEST(BankMultiSetup, DamagedExtensionsAreRefused) {
    CTesselMultiSetup m;
    auto bytes = MultiSetupBytes(m, "QMS1");
    // The first sub-chunk of "QMEx" follows its 8-byte header: an unprintable tag is error 6.
    const size_t ext = bytes.size() - (8 + 8 + 4 + 32 * 34 + 128) - (8 + 4 + 64 + 3 + 64);
    ASSERT_EQ(std::string(bytes.begin() + static_cast<long>(ext), bytes.begin() + static_cast<long>(ext) + 4), "QMEx");
    auto broken = bytes;
    broken[ext + 8] = 0x01;
    int error = 0;
    ReadMultiSetup(broken, "QMS1", &error);
    EXPECT_EQ(error, kTesselErrTag);
    // A sub-chunk length far past the extension ends the walk instead of looping.
    broken = bytes;
    // The length becomes 0xFFFFFFF8. With the 8-byte header added it is exactly 2^32, which wraps
    // to 0 in 32 bits, so a walk computing that way would stay on the same sub-chunk forever.
    broken[ext + 12] = 0xFF, broken[ext + 13] = 0xFF, broken[ext + 14] = 0xFF, broken[ext + 15] = 0xF8;
    ReadMultiSetup(broken, "QMS1", &error);
    EXPECT_NE(error, 0);
}

TEST(BankMultiSetup, ParametersFollowTheTable) {
    CTesselMultiSetup m;
    TesselValue v = TesselValue::Float(250.0f);
    m.AccessParameter(319, 0, v, 1);
    // Values above the upper limit are held to it, so 250 is stored as 240.
    EXPECT_EQ(m.tempo, 240.0f);
    v = TesselValue::Long(300);
    m.AccessParameter(322, 2, v, 1);
    // This field keeps only the low eight bits and is not limited: 300 - 256 = 44.
    EXPECT_EQ(m.channels[2].aux, 44);
    struct Read {
        // Channel 64 is one past the last and -1 is before the first. Such reads, and unknown ids,
        // must still answer with a defined value and must not reach outside the arrays.
        int id, channel, expected;
    } reads[] = {{321, 64, -1}, {551, 64, 255}, {628, -1, 0}, {800, 70, 0}, {820, 64, 0},
                 {322, 0, -1}, {551, 0, 255}, {629, 4, 0}, {629, 0, -1}, {864, 0, 1}, {9092, 0, -1}};
    for (const Read& r : reads) {
        // The same value object serves all reads. A read that left it unset would show the result
        // of the one before.
        m.AccessParameter(r.id, r.channel, v, 0);
        EXPECT_EQ(v.AsLong(), r.expected) << r.id << " " << r.channel;
    }
    v = TesselValue::Long(5);
    m.AccessParameter(820, 1, v, 1);
    // Any switch value that is too large ends up as 1, here 5.
    EXPECT_EQ(m.channelModes[1], 1);
}

// ---------------------------------------------------------------------------------------------
// Banks

TEST_F(BankTest, BankRoundTripsByteIdenticallyWithItsPool) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("First.kvb"), kTesselFormatNative), 0);
    EXPECT_EQ(PoolFiles(Path("SamplePool")),
              (std::vector<std::string>{"FirstSL001.kbl", "FirstSL002.kbl", "FirstSL003.kbl", "FirstSL004.kbl"}));

    // The loader hands over a bank that the caller must delete, so the pointer goes straight into
    // an owner.
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("First.kvb"), 0, &loaded), 0);
    std::unique_ptr<CTesselData> own(loaded);
    EXPECT_EQ(loaded->presets->CountUsed(), 3);
    EXPECT_EQ(loaded->samples->CountUsed(), 4);
    EXPECT_EQ(loaded->multisetups->CountUsed(), 2);
    EXPECT_EQ(loaded->currentMultiSetup->GetName(), u"Current");
    EXPECT_EQ(loaded->presetToc->Count(), 3);
    EXPECT_EQ(loaded->sampleToc->Count(), 4);
    EXPECT_EQ(std::u16string(loaded->sampleToc->At(1)->name), u"Sine B");
    // Zones are bound to their samples.
    const CTesselVoice* pad = loaded->presets->At(1)->voices->At(0);
    ASSERT_EQ(pad->zones->Count(), 2);
    // Zones are stored with a number only. After loading, the pointer must lead to the very object
    // in slot 3 of this bank, not to a second copy of the sample.
    EXPECT_EQ(pad->zones->At(1)->sample, loaded->samples->At(3));

    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Second.kvb"), kTesselFormatNative), 0);
    // The two files are equal although their names differ, so the bank file does not depend on its
    // own name. Only the pool file names do.
    EXPECT_EQ(FileBytes(Path("First.kvb")), FileBytes(Path("Second.kvb")));
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(FileBytes(CTesselPCFile::PoolPath(Path("First.kvb"), n, false)),
                  FileBytes(CTesselPCFile::PoolPath(Path("Second.kvb"), n, false)))
            << n;

    // Saving the unchanged bank again rewrites no pool file.
    std::vector<Stamp> before;
    // The stamps are taken before a pause of 20 ms, so that a rewrite would get a visibly later
    // modification time.
    for (int n = 1; n <= 4; ++n) before.push_back(StampOf(CTesselPCFile::PoolPath(Path("Second.kvb"), n, false)));
    ::usleep(20000);
    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Second.kvb"), kTesselFormatNative), 0);
    for (int n = 1; n <= 4; ++n) {
        const Stamp after = StampOf(CTesselPCFile::PoolPath(Path("Second.kvb"), n, false));
        // An unchanged inode rules out a replacement by rename, and the unchanged time a write
        // into the existing file.
        EXPECT_EQ(after.inode, before[n - 1].inode);
        EXPECT_EQ(after.mtime, before[n - 1].mtime);
    }
    EXPECT_EQ(FileBytes(Path("First.kvb")), FileBytes(Path("Second.kvb")));

    // A changed sample goes to a pool file under a new number; its old file is deleted once the
    // new bank is in place.
    static_cast<int16_t*>(loaded->samples->At(2)->GetChannelData(0))[5] = 1234;
    // The audio was changed through a raw pointer, which the sample cannot notice. The flag has to
    // be set by hand or the old pool file would count as current.
    loaded->samples->At(2)->state |= CTesselSample::kStateModified;
    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Second.kvb"), kTesselFormatNative, true), 0);
    // Numbers 1 to 4 are taken by files the old bank still needs, so 5 is the first free one.
    EXPECT_EQ(loaded->samples->At(2)->poolNumber, 5);
    EXPECT_FALSE(fs::exists(CTesselPCFile::PoolPath(Path("Second.kvb"), 2, false)));
    // Both banks share the folder: four files of First, and numbers 1, 3, 4 and 5 of Second.
    EXPECT_EQ(PoolFiles(Path("SamplePool")).size(), 8u);  // no temporary file is left
    EXPECT_EQ(static_cast<int16_t*>(loaded->samples->At(2)->GetChannelData(0))[5], 1234);  // reloaded
}

// Every regular file under a folder, by its path relative to it.
std::map<std::string, std::vector<uint8_t>> FolderFiles(const std::string& folder) {
    // Keys are relative paths, so snapshots stay comparable after the folder has been removed and
    // built again. Folders themselves are not recorded, only files.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = FileBytes(e.path().string());
    return files;
}

// What a bank holds, as text: preset names, and each sample's name, frames and data.
std::string Digest(const CTesselData& bank) {
    std::string d;
    // Slot numbers are part of the text, so an object that moved to another slot changes the
    // digest even if its content is the same.
    for (int i = 0; i < bank.presets->Count(); ++i)
        if (const CTesselPreset* p = bank.presets->At(i))
            d += "P" + std::to_string(i) + calder::platform::WideToUtf8(p->GetName()) + ";";
    for (int i = 0; i < bank.samples->Count(); ++i) {
        const CTesselSample* s = bank.samples->At(i);
        if (!s) continue;
        d += "S" + std::to_string(i) + calder::platform::WideToUtf8(s->GetName()) + "/" + std::to_string(s->frameCount) + ":";
        const auto* data = static_cast<const uint8_t*>(s->GetChannelData(0));
        // Each byte becomes one letter by its remainder modulo 26. The value 1234, stored as the
        // bytes 210 and 4 on a little-endian machine, gives "c" and "e". A sample without audio in
        // memory adds no letters.
        for (int b = 0; data && b < s->dataBytes; ++b) d += static_cast<char>('a' + data[b] % 26);
        d += ";";
    }
    return d;
}

// Bank saving with a fault injected at one step: the hook counts the steps and fails (or stops
// the process at) the chosen one.
std::vector<std::string> gSteps;
// Index of the step to fail, counted from 0 since gSteps was last cleared. With -1 no step matches
// and the hook only records.
int gFailAt = -1;
// Chooses between a step that reports failure to the saver and a process that ends in the middle
// of it.
bool gKill = false;
bool RecordStep(const char* step) {
    // The step is recorded before the test, so its index is the size minus one. Every run must
    // clear gSteps first, or the indexes would go on from the run before.
    gSteps.emplace_back(step);
    if (static_cast<int>(gSteps.size()) - 1 != gFailAt) return false;
    // SIGKILL cannot be caught, so no destructor and no cleanup code runs: the disk is left just
    // as it was at this step.
    if (gKill) ::raise(SIGKILL);
    return true;
}

// The steps at which a save is interrupted: every step but writes, the first and last write of
// each run of writes, and 8 more writes spread over the save.
std::vector<int> InterruptionPoints(const std::vector<std::string>& steps) {
    std::vector<int> points;
    // At least 1, because the stride is used as a divisor below. With 80 steps it is 10, which
    // picks steps 0, 10, 20 and so on up to 70.
    const size_t stride = std::max<size_t>(1, steps.size() / 8);
    // The order of the conditions matters: i == 0 is tested before steps[i - 1] is read, and the
    // end of the list before steps[i + 1]. The points come out in ascending order, which the
    // failing-save test relies on when it stops early.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] != "write" || i == 0 || steps[i - 1] != "write" || i + 1 == steps.size() || steps[i + 1] != "write" ||
            i % stride == 0)
            points.push_back(static_cast<int>(i));
    return points;
}

// The old bank: 4 samples. The new one changes a sample, adds one, drops one and renames a preset.
void ChangeBank(CTesselData& bank) {
    static_cast<int16_t*>(bank.samples->At(2)->GetChannelData(0))[5] = 1234;
    bank.samples->At(2)->state |= CTesselSample::kStateModified;
    bank.samples->SetAt(5, MakeSample(u"Sine E", 700, 330.0));
    // The Bass preset played sample 4. It is turned to the new sample 5 before slot 4 is emptied,
    // so the changed bank has no zone that points at a missing sample.
    bank.presets->At(2)->voices->At(0)->zones->At(0)->sampleNumber = 5;
    bank.samples->SetAt(4, nullptr);
    bank.presets->At(0)->SetName(4, u"Solo");
}

TEST_F(BankTest, AFailedSaveLeavesTheOldBankAndItsPoolAsTheyWere) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Keep.kvb"), kTesselFormatNative), 0);
    // The snapshot holds the bank file and the whole pool, so a temporary file left behind by a
    // failed save shows up as a difference too.
    const auto before = FolderFiles(dir);
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Keep.kvb"), 0, &loaded), 0);
    std::unique_ptr<CTesselData> own(loaded);
    ChangeBank(*loaded);
    const std::string expected = Digest(*loaded);

    gSteps.clear();
    gFailAt = -1;
    gKill = false;
    TsSetFileFaultHook(RecordStep);
    // A dry run on another name counts the steps a save of this bank takes.
    std::unique_ptr<CTesselData> copy(MakeBank());
    // The counting run uses a separate copy, because a save updates the bank it writes, and the
    // loaded bank has to go into the failing saves as a changed and still unsaved one.
    ChangeBank(*copy);
    ASSERT_EQ(TsSaveBankFile(*copy, Path("Count.kvb"), kTesselFormatNative), 0);
    const std::vector<std::string> steps = gSteps;
    fs::remove(Path("Count.kvb"));
    // The files of the counting run must go, since the loop compares the entire folder with the
    // snapshot taken before it.
    for (const auto& name : PoolFiles(Path("SamplePool")))
        if (name.rfind("Count", 0) == 0) fs::remove(Path("SamplePool/" + name));
    ASSERT_GT(steps.size(), 10u);

    int failures = 0;
    for (int at : InterruptionPoints(steps)) {
        gSteps.clear();
        gFailAt = at;
        // Even and odd steps use different values for the last argument, so both ways of saving
        // get interrupted.
        const int result = TsSaveBankFile(*loaded, Path("Keep.kvb"), kTesselFormatNative, at % 2 == 0);
        // This save can reuse the pool files of the unchanged samples and so takes fewer steps
        // than the counting run, which had to write all of them. A success also puts the new bank
        // on the disk, so the snapshot no longer applies and the loop has to end.
        if (result == kTesselOk) break;  // the point lay past the last step of this save
        ++failures;
        ASSERT_EQ(FolderFiles(dir), before) << "step " << at << " (" << steps[static_cast<size_t>(at)] << ")";
        // The bank in memory must be unharmed as well: the same object goes into the next attempt
        // and in the end into the save that succeeds.
        ASSERT_EQ(Digest(*loaded), expected) << "step " << at;
    }
    // Guards against a loop that ended at once and so proved nothing.
    EXPECT_GT(failures, 10);
    gFailAt = -1;
    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Keep.kvb"), kTesselFormatNative), 0);
    TsSetFileFaultHook(nullptr);
    CTesselData* again = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Keep.kvb"), 0, &again), 0);
    std::unique_ptr<CTesselData> ownAgain(again);
    // The old bank held numbers 1 to 4, so the changed sample and the added one were written as 5
    // and 6. Their numbers could not be reused earlier, because the old files had to stay until
    // the new bank was in place.
    EXPECT_EQ(Digest(*again), expected);
    // The replaced pool file and the dropped sample's file are gone once the new bank is in place:
    // the bank no longer names them.
    EXPECT_EQ(PoolFiles(Path("SamplePool")),
              (std::vector<std::string>{"KeepSL001.kbl", "KeepSL003.kbl", "KeepSL005.kbl", "KeepSL006.kbl"}));
}

TEST_F(BankTest, ASaveKilledAtAnyStepLeavesTheOldBankOrTheNewOne) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Keep.kvb"), kTesselFormatNative), 0);
    const auto before = FolderFiles(dir);
    std::unique_ptr<CTesselData> changed(MakeBank());
    ChangeBank(*changed);
    const std::string expected = Digest(*changed);
    const std::string old = Digest(*bank);

    gSteps.clear();
    gFailAt = -1;
    // Nothing is killed during the counting run, because gFailAt is still -1. The children inherit
    // this setting through the fork.
    gKill = true;
    TsSetFileFaultHook(RecordStep);
    ASSERT_EQ(TsSaveBankFile(*changed, Path("Count.kvb"), kTesselFormatNative), 0);
    TsSetFileFaultHook(nullptr);
    const std::vector<std::string> steps = gSteps;

    int oldKept = 0, newComplete = 0;
    for (int at : InterruptionPoints(steps)) {
        // Each run starts from the old bank as it was.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Relative names may contain the pool folder, so the parent folder of each file is created
        // before the file is written.
        for (const auto& [name, bytes] : before) {
            fs::create_directories(fs::path(Path(name)).parent_path());
            WriteBytes(Path(name), bytes);
        }
        // The save runs in a child process, so that the kill ends only the child and the test can
        // look at what it left.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gSteps.clear();
            gFailAt = at;
            TsSetFileFaultHook(RecordStep);
            // The child builds its own changed bank, so every run starts from the same state, and
            // it takes the same steps as the counting run.
            std::unique_ptr<CTesselData> fresh(MakeBank());
            ChangeBank(*fresh);
            // Should the save get through, the child leaves by _exit. Returning from here instead
            // would run TearDown in the child and delete the folder that the parent still needs.
            TsSaveBankFile(*fresh, Path("Keep.kvb"), kTesselFormatNative);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Shows that the chosen step was really reached: a child that finished its save exits
        // normally and fails this check.
        ASSERT_TRUE(WIFSIGNALED(status)) << "step " << at;
        // Either the old bank file and every file it had are byte for byte as they were ...
        const auto after = FolderFiles(dir);
        // Only files of the old bank are compared. Additional files, such as a temporary one or a
        // new pool file, are allowed after a kill, since nobody was left to remove them.
        bool intact = true;
        for (const auto& [name, bytes] : before) {
            const auto it = after.find(name);
            intact = intact && it != after.end() && it->second == bytes;
        }
        // ... or the new bank is complete.
        CTesselData* read = nullptr;
        const int result = TsLoadBankFile(Path("Keep.kvb"), 0, &read);
        std::unique_ptr<CTesselData> ownRead(read);
        // The digest is taken only after a successful load, because otherwise there may be no bank
        // to look at.
        const bool complete = result == kTesselOk && Digest(*read) == expected;
        EXPECT_TRUE(intact || complete) << "step " << at << " (" << steps[static_cast<size_t>(at)] << ")";
        if (intact) {
            // Unchanged bytes alone are not enough: the old bank must also load completely in
            // spite of the files left next to it.
            EXPECT_TRUE(result == kTesselOk && Digest(*read) == old) << "step " << at;
        }
        oldKept += intact;
        newComplete += complete && !intact;
    }
    // Both outcomes have to occur, which shows that the chosen steps lie before as well as after
    // the moment at which the new bank replaces the old one.
    EXPECT_GT(oldKept, 10);
    EXPECT_GT(newComplete, 0);
}

TEST_F(BankTest, PoolFilesOfAnotherBankOrChangedSinceLoadingAreWrittenAnew) {
    // Bank B is saved over bank A's name: A's pool files with the same numbers are not B's audio.
    std::unique_ptr<CTesselData> a(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*a, Path("Same.kvb"), kTesselFormatNative), 0);
    std::unique_ptr<CTesselData> b(MakeBank());
    // Names, lengths and numbers stay the same as in bank A, and one frame per sample is set to
    // -7, -14, -21 or -28. Only the audio tells the two pools apart.
    for (int i = 1; i <= 4; ++i) static_cast<int16_t*>(b->samples->At(i)->GetChannelData(0))[10] = static_cast<int16_t>(-7 * i);
    ASSERT_EQ(TsSaveBankFile(*b, Path("Other.kvb"), kTesselFormatNative), 0);
    CTesselData* fromOther = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Other.kvb"), 0, &fromOther), 0);
    std::unique_ptr<CTesselData> ownOther(fromOther);
    const std::string expected = Digest(*fromOther);
    // The samples are unmodified and carry pool numbers that also exist under the target name.
    // Reusing files by number alone would leave bank A's audio in place.
    ASSERT_EQ(TsSaveBankFile(*fromOther, Path("Same.kvb"), kTesselFormatNative), 0);
    CTesselData* read = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Same.kvb"), 0, &read), 0);
    EXPECT_EQ(Digest(*read), expected);

    // A pool file changed on the disk after loading (cut short by a failed save of another
    // program) is not reused either.
    const std::string poolOf2 = CTesselPCFile::PoolPath(Path("Same.kvb"), read->samples->At(2)->poolNumber, false);
    // Half of the file is cut off while the sample in memory still counts as unchanged, so the
    // save can notice it only by looking at the file on the disk.
    auto bytes = FileBytes(poolOf2);
    bytes.resize(bytes.size() / 2);
    WriteBytes(poolOf2, bytes);
    ASSERT_EQ(TsSaveBankFile(*read, Path("Same.kvb"), kTesselFormatNative), 0);
    delete read;
    // Cleared after the delete, because the loader is given the address of this pointer and must
    // not find a bank there that no longer exists.
    read = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Same.kvb"), 0, &read), 0);
    EXPECT_EQ(Digest(*read), expected);
    delete read;
}

TEST_F(BankTest, SelectionReadPullsExactlyThePresetsSamples) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    bank->presets->At(1)->AddLink(2);  // Pad links to Bass
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Sel.kvb"), kTesselFormatNative), 0);
    CTesselTocEntryList selection;
    // Only preset 1 is asked for. Its samples and the preset it links to have to be found by the
    // reader itself.
    selection.AppendEntry(kTesselGroupPresets, 0, 0, 1, nullptr);
    CTesselFileStream s(new CTesselPCFile(Path("Sel.kvb")), true, kTesselFileReadBuffered);
    std::unique_ptr<CTesselData> read(CTesselData::ReadFrom(&selection, s, 0, nullptr, nullptr, 0xFFFFFFFF));
    EXPECT_EQ(read->Result(s), 0);
    EXPECT_EQ(selection.Count(), 1);  // the caller's list is not touched
    EXPECT_EQ(read->presets->At(0), nullptr);
    ASSERT_NE(read->presets->At(1), nullptr);
    ASSERT_NE(read->presets->At(2), nullptr);  // the linked preset, and its sample
    std::vector<int> loaded;
    for (int i = 0; i < read->samples->Count(); ++i)
        if (read->samples->At(i)) loaded.push_back(i);
    // Samples 2 and 3 come from the zones of Pad, and 4 from the linked Bass. Sample 1 is played
    // only by Lead, which was not selected, so it must be absent.
    EXPECT_EQ(loaded, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(read->multisetups->CountUsed(), 0);
    EXPECT_EQ(read->currentMultiSetup->GetName(), u"");  // never taken from the file by a selection
}

// A preset with a thousand links among its voices: read back, the voices keep their order and
// every link comes out once, in order; a merge renumbers each link once, after the preset it names.
TEST_F(BankTest, ManyLinksReadBackInOrderAndAreRenumberedOnceByAMerge) {
    constexpr int kLinks = 1000;
    std::unique_ptr<CTesselData> bank(MakeBank());
    CTesselPreset& linker = *bank->presets->At(0);
    // The two added voices get different lower key limits, so a changed order of voices can be
    // seen after reading back.
    for (int low : {40, 60}) {
        auto* voice = new CTesselVoice();
        voice->keyWindow.low = static_cast<int8_t>(low);
        linker.voices->Append(voice);
    }
    // The targets alternate between presets 1 and 2, so a link that is lost, doubled or moved by
    // one place breaks the pattern.
    for (int i = 0; i < kLinks; ++i) linker.AddLink(static_cast<int16_t>(1 + i % 2));
    const int voices = linker.voices->Count();
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Links.kvb"), kTesselFormatNative), 0);
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Links.kvb"), 0, &loaded), 0);
    std::unique_ptr<CTesselData> read(loaded);
    const CTesselPreset& back = *read->presets->At(0);
    ASSERT_EQ(back.voices->Count(), voices);
    for (int v = 0; v < voices; ++v)
        EXPECT_EQ(back.voices->At(v)->keyWindow.low, linker.voices->At(v)->keyWindow.low) << v;
    // A link is itself a voice, and Links picks these out. Their number must be exact: reading a
    // link twice would give more than a thousand.
    const std::vector<CTesselVoice*> links = back.Links();
    ASSERT_EQ(static_cast<int>(links.size()), kLinks);
    for (int i = 0; i < kLinks; ++i) ASSERT_EQ(CTesselPreset::LinkedPresetIndex(*links[static_cast<size_t>(i)]), 1 + i % 2) << i;

    // Presets 0, 1 and 2 go to the free slots 1, 2 and 3: a link to 1 becomes 2 and stays 2.
    CTesselData target;
    // Slot 0 is filled so that the merged presets cannot keep their numbers and each link has to
    // be adjusted.
    target.presets->SetAt(0, new CTesselPreset());
    CTesselData::Merge(target, *read, nullptr, true, true);
    const std::vector<CTesselVoice*> merged = target.presets->At(1)->Links();
    ASSERT_EQ(static_cast<int>(merged.size()), kLinks);
    // The pattern 1, 2, 1, 2 has become 2, 3, 2, 3. If links were adjusted again after a later
    // preset was merged, a 2 that came from 1 would turn into 3.
    for (int i = 0; i < kLinks; ++i) ASSERT_EQ(CTesselPreset::LinkedPresetIndex(*merged[static_cast<size_t>(i)]), 2 + i % 2) << i;
}

// A pool file whose sample header is damaged loses its sample (a placeholder keeps the slot, the
// load is partial) and the reason names the pool file: it is never played as whatever it says.
TEST_F(BankTest, DamagedPoolSampleHeadersAreRefusedNamingThePoolFile) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Hdr.kvb"), kTesselFormatNative), 0);
    const std::string pool = CTesselPCFile::PoolPath(Path("Hdr.kvb"), 2, false);
    const std::vector<uint8_t> good = FileBytes(pool);
    // The sample chunk follows the table of contents, whose entry names it too.
    const std::string text(good.begin(), good.end());
    // The inner search finds the tag in the table of contents. The outer one starts four bytes
    // after it and so finds the chunk itself.
    const size_t chunk = text.find("K9S1", text.find("K9S1") + 4);
    ASSERT_NE(chunk, std::string::npos);
    // The tag and the length take 4 bytes each and the index 2, so the sample header starts 10
    // bytes into the chunk.
    const size_t body = chunk + 10;  // tag, length, index
    // The fields inside the sample header are little-endian, unlike the offsets in the table of
    // contents, which are big-endian. Writing them the other way round would damage the header in
    // a way not intended by the case.
    auto putU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));  // little-endian
    };
    struct Case {
        const char* name;
        size_t at;  // from the body
        uint32_t value;
        int bytes;
        const char* said;
    };
    // Offsets count from the start of the header. The data offset of 20 is impossible because the
    // header itself has fields as far as 114.
    const Case cases[] = {
        {"rate 0", 104, 0, 4, "impossible sample rate"},
        {"rate 4294967295", 104, 0xFFFFFFFFu, 4, "impossible sample rate"},
        {"data in the header", 72, 20, 4, "data starts inside its header"},
        {"channel mode 7", 114, 7, 1, "unknown channel mode"},
        {"version 3", 0, 0x30000, 4, "unknown version"},
    };
    for (const Case& c : cases) {
        // Each case starts again from the good file, so exactly one kind of damage is present and
        // the reason given can be tied to it.
        std::vector<uint8_t> bad = good;
        if (c.bytes == 1) bad[body + c.at] = static_cast<uint8_t>(c.value);
        else putU32(bad, body + c.at, c.value);
        if (c.at == 72) putU32(bad, body + 76, c.value);  // both channels' data offsets
        WriteBytes(pool, bad);
        CTesselData* loaded = nullptr;
        std::string why;
        ASSERT_EQ(TsLoadBankFile(Path("Hdr.kvb"), 0, &loaded, 0xFFFFFFFFu, nullptr, &why), kTesselErrPartial) << c.name;
        std::unique_ptr<CTesselData> own(loaded);
        EXPECT_EQ(loaded->samples->At(2)->GetName(), u"<missing>") << c.name;
        // The text must give the slot and the full path, so that a user with many pool files knows
        // which one to look at.
        EXPECT_NE(why.find("sample 2: pool file " + pool + ": "), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.said), std::string::npos) << c.name << ": " << why;
    }
    // With the original bytes back the bank loads fully, so the refusals came from the damage and
    // not from the way the test handles the file.
    WriteBytes(pool, good);
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Hdr.kvb"), 0, &loaded), 0);
    delete loaded;
}

// A save that the disk cannot hold fails, leaves the old bank, and says why in words.
TEST_F(BankTest, AFullDiskIsNamedAsTheCauseOfAFailedSave) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Full.kvb"), kTesselFormatNative), 0);
    const auto before = FolderFiles(dir);
    // The hook is a lambda without captures, as a plain function pointer requires, so its counter
    // has to be static. It is reset here in case the test runs more than once in a process.
    static int writes;
    writes = 0;
    TsSetFileFaultHook([](const char* step) {
        // The counter goes up only for write steps, because the first condition ends the test for
        // the others. The first two writes succeed; the third and all later ones fail.
        if (std::string(step) != "write" || ++writes < 3) return false;
        // The cause is passed on through errno, from which the saver makes its message. It has to
        // be set before the hook reports the failure.
        errno = ENOSPC;
        return true;
    });
    static_cast<int16_t*>(bank->samples->At(2)->GetChannelData(0))[5] = 77;
    // Marks the sample as changed so that the save has to write new audio to the pool as well.
    bank->samples->At(2)->state |= CTesselSample::kStateModified;
    EXPECT_EQ(TsSaveBankFile(*bank, Path("Full.kvb"), kTesselFormatNative), kTesselErrIO);
    TsSetFileFaultHook(nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests how the text
    // begins.
    EXPECT_EQ(bank->errorText.rfind("cannot write ", 0), 0u) << bank->errorText;
    EXPECT_NE(bank->errorText.find(": disk full"), std::string::npos) << bank->errorText;
    EXPECT_EQ(FolderFiles(dir), before);

    // Into a new folder, the disk full once the pool folder is there: the pool folder the save made
    // goes with it; one that was there before stays.
    static std::string pool;
    TsSetFileFaultHook([](const char* step) {
        // Fails every write from the moment the pool folder exists. If the folder was there
        // beforehand, that is the very first write.
        if (std::string(step) != "write" || !fs::exists(pool)) return false;
        errno = ENOSPC;
        return true;
    });
    for (const bool wasThere : {false, true}) {
        const std::string folder = Path(wasThere ? "Kept" : "New");
        pool = folder + "/SamplePool";
        fs::create_directory(folder);
        if (wasThere) fs::create_directory(pool);
        EXPECT_EQ(TsSaveBankFile(*bank, folder + "/Full.kvb", kTesselFormatNative), kTesselErrIO) << folder;
        EXPECT_NE(bank->errorText.find(": disk full"), std::string::npos) << bank->errorText;
        // The folder is left only where it existed before the save. One that the save made itself
        // has to be removed again.
        EXPECT_EQ(fs::exists(pool), wasThere) << folder;
        // Counts the entries left in the target folder: just the old pool folder, or nothing. A
        // bank file or temporary file left behind would raise the number.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), wasThere ? 1 : 0) << folder;
    }
    TsSetFileFaultHook(nullptr);
}

TEST_F(BankTest, MissingPoolFileGivesAPlaceholderAndAPartialLoad) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Gap.kvb"), kTesselFormatNative), 0);
    fs::remove(CTesselPCFile::PoolPath(Path("Gap.kvb"), 3, false));
    // The file has a well-formed outer header of length 4, but its form type is not one of a bank.
    // It can be opened and read, and still holds no sample.
    WriteBytes(CTesselPCFile::PoolPath(Path("Gap.kvb"), 4, false), {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'X', 'X', 'X', 'X'});
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Gap.kvb"), 0, &loaded), kTesselErrPartial);
    std::unique_ptr<CTesselData> own(loaded);
    EXPECT_EQ(loaded->samples->At(3)->GetName(), u"<missing>");
    EXPECT_EQ(loaded->samples->At(4)->GetName(), u"<missing>");  // a damaged pool file loses only its sample
    EXPECT_EQ(loaded->samples->At(2)->GetName(), u"Sine B");
    // Presets and multisetups are all still there: a lost sample costs neither the presets that
    // use it nor the rest of the bank.
    EXPECT_EQ(loaded->presets->CountUsed(), 3);
    EXPECT_EQ(loaded->multisetups->CountUsed(), 2);
}

TEST_F(BankTest, DamagedBanksGiveResultCodesAndKeepTheLoadedBank) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Good.kvb"), kTesselFormatNative), 0);
    const auto good = FileBytes(Path("Good.kvb"));
    // The offset of the first preset chunk, from the first TOC entry.
    const size_t firstChunk = (size_t{good[28]} << 24) | (size_t{good[29]} << 16) | (size_t{good[30]} << 8) | good[31];
    // Entries in the table of contents are 78 bytes long, so the second offset lies that far after
    // the first. Bytes are widened before shifting, because a byte of 128 or more moved up by 24
    // bits would not fit a signed int.
    const size_t secondChunk = (size_t{good[28 + 78]} << 24) | (size_t{good[29 + 78]} << 16) |
                               (size_t{good[30 + 78]} << 8) | good[31 + 78];

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        // Number of presets expected after the load, or -1 if the load has to be refused and the
        // bank already held must stay.
        int presets;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    // Overwrites bytes in place and keeps the file length, unlike cut, which shortens the file and
    // changes nothing else.
    auto patch = [&](size_t at, std::vector<uint8_t> with) {
        auto b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // The expected result depends on where the damage lies. A wrong outer length condemns the
    // whole file, whereas a chunk with an absurd length only ends the reading: what came before it
    // is kept. With the second tag unprintable, one preset remains for that reason.
    const std::vector<Case> cases = {
        {"empty bank", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'K', '9', 'B', '0'}, 0, 0},
        {"empty file", {}, kTesselErrNotBank, -1},
        {"other form", patch(8, {'A', 'I', 'F', 'F'}), kTesselErrNotBank, -1},
        // A bank cut short, or whose form length was never written (a save stopped part-way), is
        // damaged: neither an empty bank nor a partial one.
        {"truncated in the second preset", cut(secondChunk + 40), kTesselErrIO, -1},
        {"form length never written", patch(4, {0, 0, 0, 0}), kTesselErrIO, -1},
        {"form length 4 on a full file", patch(4, {0, 0, 0, 4}), kTesselErrIO, -1},
        {"form length past the end", patch(4, {0, 0x10, 0, 0}), kTesselErrIO, -1},
        {"form too small for its table of contents", patch(4, {0, 0, 0, 20}), kTesselErrIO, -1},
        {"huge chunk length", patch(firstChunk + 4, {0xFF, 0xFF, 0xFF, 0xF8}), kTesselErrPartial, 0},
        {"unprintable tag", patch(secondChunk, {0x01}), 0, 1},
    };
    for (const Case& c : cases) {
        // The good file itself is overwritten, which is possible because its bytes are held in
        // memory. Its pool files stay in place for the cases that are accepted.
        WriteBytes(Path("Good.kvb"), c.bytes);
        // Each case starts with a bank already loaded, as a running program has it, to see whether
        // a refused load leaves it alone.
        CTesselData* held = MakeBank();
        CTesselData* before = held;
        const int result = TsLoadBankFile(Path("Good.kvb"), 0, &held);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.presets < 0) {
            EXPECT_EQ(held, before) << c.name;  // the loaded bank stays
            EXPECT_EQ(held->presets->CountUsed(), 3) << c.name;
        } else {
            EXPECT_EQ(held->presets->CountUsed(), c.presets) << c.name;
            // Even a bank without any chunks has a current multisetup, so code that uses it need
            // not test for null.
            EXPECT_NE(held->currentMultiSetup, nullptr);
        }
        delete held;
    }
    CTesselData* held = nullptr;
    // A file that does not exist gives result 1 and leaves the null pointer as it was.
    EXPECT_EQ(TsLoadBankFile(Path("Nothing.kvb"), 0, &held), 1);
    EXPECT_EQ(held, nullptr);
}

TEST_F(BankTest, LegacyBanksKeepSamplesAndAtMost128MultiSetups) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    // 3 is neither of the two formats, and the save is refused with a code of its own.
    EXPECT_EQ(TsSaveBankFile(*bank, Path("Odd.kvb"), 3), kTesselErrFormat);

    bank->presets->DeleteAll();
    bank->samples->At(4)->contentId[0] = 1;  // a content-set sample is not written
    // Fills slots 2 to 129. With the two from MakeBank that makes 130, two more than a legacy bank
    // takes.
    for (int i = 2; i < 130; ++i) bank->multisetups->SetAt(i, new CTesselMultiSetup());
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Old.kvb"), kTesselFormatLegacy), 0);
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Old.kvb"), 0, &loaded), 0);
    std::unique_ptr<CTesselData> own(loaded);
    EXPECT_EQ(loaded->formType, kTesselFormLegacy);
    EXPECT_EQ(loaded->multisetups->CountUsed(), 128);
    EXPECT_EQ(loaded->multisetups->At(1)->GetName(), u"Live B");
    EXPECT_EQ(loaded->samples->CountUsed(), 3);
    // Sample 2 was made with 1000 + 100 frames, so the audio was kept at full length in the right
    // slot.
    EXPECT_EQ(loaded->samples->At(2)->frameCount, 1100);
    EXPECT_EQ(loaded->sampleToc->Count(), 3);
    EXPECT_EQ(loaded->currentMultiSetup->GetName(), u"Current");

    CTesselTocEntryList toc;
    CTesselFileStream s(new CTesselPCFile(Path("Old.kvb")), true, kTesselFileRead);
    CTesselData::ScanToc(s, toc);
    EXPECT_TRUE(toc.isBank);
    // Three samples and 128 multisetups, and no presets since they were deleted. The current
    // multisetup was saved too but has no entry of its own.
    EXPECT_EQ(toc.Count(), 3 + 128);
}

TEST_F(BankTest, LegacyBankWithPresetsRoundTrips) {
    std::unique_ptr<CTesselData> bank(MakeBank());
    const int presets = bank->presets->CountUsed();
    ASSERT_GT(presets, 0);
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Old.kvb"), kTesselFormatLegacy), 0);
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("Old.kvb"), 0, &loaded), 0);
    std::unique_ptr<CTesselData> own(loaded);
    EXPECT_EQ(loaded->formType, kTesselFormLegacy);
    ASSERT_EQ(loaded->presets->CountUsed(), presets);
    EXPECT_EQ(loaded->presetToc->Count(), presets);
    for (int i = 0; i < bank->presets->Count(); ++i) {
        const CTesselPreset* a = bank->presets->At(i);
        const CTesselPreset* b = loaded->presets->At(i);
        // A slot must be empty in both banks or used in both, so presets may not move together
        // when written.
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (!a) continue;
        // The legacy format has room for 16 characters of a name, so the comparison cuts the
        // original to that length.
        EXPECT_EQ(b->GetName(), a->GetName().substr(0, 16));
        EXPECT_EQ(b->voices->At(0)->zones->Count(), a->voices->At(0)->zones->Count());
        EXPECT_EQ(b->voices->At(0)->zones->At(0)->sampleNumber, a->voices->At(0)->zones->At(0)->sampleNumber);
    }
    // Written again, the legacy bank is the same file.
    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Again.kvb"), kTesselFormatLegacy), 0);
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // What the format cannot hold was lost in the first save. From then on writing and reading
    // must change nothing more.
    EXPECT_EQ(bytes(Path("Again.kvb")), bytes(Path("Old.kvb")));
}

// ---------------------------------------------------------------------------------------------
// The catalogue of a bank

// One listed object: slot, name, category, audio data bytes.
using Listed = std::tuple<int, std::u16string, std::u16string, uint32_t>;
// A common form for what both readers find, so that their results can be compared as a whole. The
// lists stay empty if the bank was refused.
struct Listing {
    int result = 0;
    std::vector<Listed> presets, samples;
};

// A name that fills its field has no terminating zero, so the search stops at the end of the field
// at the latest.
std::u16string Field(const char16_t* field) {
    return std::u16string(field, std::find(field, field + kTesselNameChars, u'\0'));
}

// What the whole reader (header-only load) finds, and what the catalogue finds.
Listing ReadWhole(const std::string& path) {
    Listing out;
    CTesselFileStream stream(new CTesselPCFile(path), true, kTesselFileRead);
    // Audio is not loaded, but the headers are read in full, so names, categories and data sizes
    // are available for the comparison.
    std::unique_ptr<CTesselData> bank(CTesselData::ReadFrom(nullptr, stream, CTesselSample::kLoadHeaderOnly, nullptr, nullptr, 0xFFFFFFFFu));
    out.result = bank->Result(stream);
    // A partial load counts as usable and is listed. After any other error both readers return
    // empty lists.
    if (out.result != 0 && out.result != kTesselErrPartial) return out;
    for (int i = 0; i < bank->presets->Count(); ++i)
        if (const CTesselPreset* p = bank->presets->At(i)) out.presets.emplace_back(i, p->GetName(), p->GetCategory(), 0);
    for (int i = 0; i < bank->samples->Count(); ++i)
        if (const CTesselSample* s = bank->samples->At(i))
            out.samples.emplace_back(i, s->GetName(), s->GetCategory(), static_cast<uint32_t>(s->dataBytes));
    return out;
}

Listing ReadListed(const std::string& path, TesselBankCatalog& catalog) {
    Listing out;
    CTesselFileStream stream(new CTesselPCFile(path), true, kTesselFileRead);
    out.result = CTesselData::ReadCatalog(stream, catalog);
    // On an error the lists are not taken over, so entries that the reused catalogue may still
    // hold from the bank before do not get into the result.
    if (out.result != 0 && out.result != kTesselErrPartial) return out;
    for (const TesselCatalogItem& p : catalog.presets) out.presets.emplace_back(p.index, Field(p.name), Field(p.category), 0);
    for (const TesselCatalogItem& s : catalog.samples)
        out.samples.emplace_back(s.index, Field(s.name), Field(s.category), s.dataBytes);
    return out;
}

// Widens each byte to 32 bits before the shift, so the top byte cannot run into a sign bit. The
// caller makes sure that four bytes are present at the position.
uint32_t BigEndian32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST_F(BankTest, CatalogueListsWhatTheReaderLoads) {
    // Native banks with categories, an empty preset slot and a long name; a legacy bank (inline
    // samples, no categories); a missing and a damaged pool file; damaged banks.
    std::unique_ptr<CTesselData> bank(MakeBank());
    bank->presets->At(0)->SetCategory(5, u"Leads");
    // The text is longer than a name may be. The limit must be the same in both readers, and the
    // result is checked in plain words at the end.
    bank->presets->At(2)->SetName(kTesselNameChars, u"A name of thirty-one characters and more");
    bank->samples->At(2)->SetCategory(u"Drums", 5);
    // Detaching hands the preset over to the caller, who must delete it. Slot 1 is then empty, and
    // the readers must keep number 2 for the preset after it.
    delete bank->presets->DetachAt(1);
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Native.kvb"), kTesselFormatNative), 0);
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Gap.kvb"), kTesselFormatNative), 0);
    fs::remove(CTesselPCFile::PoolPath(Path("Gap.kvb"), 3, false));
    WriteBytes(CTesselPCFile::PoolPath(Path("Gap.kvb"), 4, false), {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'X', 'X', 'X', 'X'});
    ASSERT_EQ(TsSaveBankFile(*bank, Path("Legacy.kvb"), kTesselFormatLegacy), 0);
    const auto good = FileBytes(Path("Native.kvb"));
    const size_t firstChunk = BigEndian32(good, 28), secondChunk = BigEndian32(good, 28 + 78);
    // Makes a changed copy of the good bank: bytes replaced at one position, then the file set to
    // the given length.
    auto variant = [&](const std::string& name, size_t at, std::vector<uint8_t> with, size_t length) {
        auto b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        b.resize(length);
        WriteBytes(Path(name), b);
        // Pool files are found by the bank's name, so every variant needs copies under its own.
        // NativeSL001.kbl becomes SameIndexSL001.kbl: the first six letters are replaced by the
        // variant's name without its four-letter extension. Without them all samples would be
        // missing and hide the damage under test.
        for (const std::string& pool : PoolFiles(Path("SamplePool"))) {
            if (pool.rfind("Native", 0) == 0)
                fs::copy_file(Path("SamplePool/" + pool), Path("SamplePool/" + name.substr(0, name.size() - 4) + pool.substr(6)),
                              fs::copy_options::overwrite_existing);
        }
    };
    // The index follows the tag and the length of a chunk, at byte 8. Copying it from the first
    // chunk makes both presets claim the same slot, and the two readers must agree on which one is
    // listed.
    variant("SameIndex.kvb", secondChunk + 8, {good[firstChunk + 8], good[firstChunk + 9]}, good.size());
    // No bytes are replaced here; the file just ends 40 bytes into the second preset.
    variant("Truncated.kvb", 0, {}, secondChunk + 40);
    variant("HugeChunk.kvb", firstChunk + 4, {0xFF, 0xFF, 0xFF, 0xF8}, good.size());
    variant("Unprintable.kvb", secondChunk, {0x01}, good.size());
    variant("PresetCut.kvb", firstChunk + 4, {0, 0, 0, 12}, good.size());  // the header runs past its chunk
    WriteBytes(Path("NoBank.kvb"), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'n', 'k'});

    const std::vector<std::pair<std::string, int>> cases = {
        {"Native.kvb", 0},       {"Gap.kvb", kTesselErrPartial},     {"Legacy.kvb", 0},
        {"SameIndex.kvb", kTesselErrPartial}, {"Truncated.kvb", kTesselErrIO}, {"HugeChunk.kvb", kTesselErrPartial},
        {"Unprintable.kvb", 0},  {"PresetCut.kvb", kTesselErrIO},   {"NoBank.kvb", kTesselErrNotBank},
    };
    // Sharing one catalogue also shows that each reading starts clean: entries left from the bank
    // before would make the lists differ.
    TesselBankCatalog catalog;  // one catalogue for every bank, as the library index reads them
    for (const auto& [name, result] : cases) {
        const Listing whole = ReadWhole(Path(name));
        const Listing listed = ReadListed(Path(name), catalog);
        // Both results are compared with a fixed value as well as with each other, so two readers
        // that are wrong in the same way do not pass.
        EXPECT_EQ(whole.result, result) << name;
        EXPECT_EQ(listed.result, result) << name;
        EXPECT_EQ(listed.presets, whole.presets) << name;
        EXPECT_EQ(listed.samples, whole.samples) << name;
    }
    // The values themselves, for the plain bank.
    const Listing native = ReadListed(Path("Native.kvb"), catalog);
    // Three presets less the one removed. The second entry of the list is therefore slot 2.
    ASSERT_EQ(native.presets.size(), 2u);
    EXPECT_EQ(native.presets[0], Listed(0, u"Lead", u"Leads", 0));
    EXPECT_EQ(std::get<1>(native.presets[1]), u"A name of thirty-one characters");
    ASSERT_EQ(native.samples.size(), 4u);
    // Slot 2 has 1100 frames of 2 bytes, which makes 2200 bytes. The list starts with slot 1, so
    // it is the entry at position 1.
    EXPECT_EQ(native.samples[1], Listed(2, u"Sine B", u"Drums", 1100 * 2));
    // Position 2 is slot 3, whose pool file was removed. The catalogue must show the same
    // placeholder as a full load.
    EXPECT_EQ(std::get<1>(ReadListed(Path("Gap.kvb"), catalog).samples[2]), u"<missing>");
}

}  // namespace
