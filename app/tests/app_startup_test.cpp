// The application object: services made in order and released in reverse, the display checks,
// the application's settings, the frames list, the templates and the bank file types.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/TesselDocTemplate.h"
#include "app/TesselExplorerApp.h"
#include "app/tests/AppTestSupport.h"
#include "controls/DibKnob.h"
#include "engine/TesselCreator.h"
#include "platform/RegistryStore.h"
#include "platform/window/WindowBackend.h"

namespace {

using calder::platform::RegistryRoot;
namespace reg = calder::platform;

// The steps below capture this fixture and write to its log_. The fixture outlives an application
// declared in a test body, so a release made by the application's destructor would be recorded
// too.
class AppStartup : public apptest::Scratch {
 protected:
  // Six recording services in place of the real ones.
  std::vector<TesselSingletonStep> RecordingSteps() {
    std::vector<TesselSingletonStep> steps;
    // The names are string literals, so the pointers captured by value stay valid long after the
    // loop has ended.
    for (const char* name : {"midi", "platform", "effects", "library", "factory", "clipboard"}) {
      steps.push_back({name, [this, name] { log_.push_back(std::string("+") + name); },
                       [this, name] { log_.push_back(std::string("-") + name); }});
    }
    return steps;
  }
  std::vector<std::string> log_;
};

// The inner scope ends the application's life before the last check. Six services made and six
// released give 12 entries, and a second release in the destructor would raise that number.
TEST_F(AppStartup, ServicesAreMadeInOrderAndReleasedInReverse) {
  {
    CTesselExplorerApp app(TesselBuild::Plugin);
    // A fixed display that passes both checks, so the result does not depend on the machine and
    // messages_ can be expected to stay empty.
    app.SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
    app.SetSingletonSteps(RecordingSteps());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(log_, (std::vector<std::string>{"+midi", "+platform", "+effects", "+library", "+factory", "+clipboard"}));
    // The entries from index 6 onward come from this call, which is why the check below compares
    // the second half of the log on its own.
    app.ExitInstance();
    EXPECT_EQ(log_.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(log_.begin() + 6, log_.end()),
              (std::vector<std::string>{"-clipboard", "-factory", "-library", "-effects", "-platform", "-midi"}));
  }
  EXPECT_EQ(log_.size(), 12u) << "an ended application releases nothing twice";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(AppStartup, TheRealFactoryFollowsTheSettingsAndAFreshAccountTakesTheDefaults) {
  CTesselExplorerApp app(TesselBuild::Plugin);
  app.SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
  // The real platform and factory steps; the rest do nothing.
  std::vector<TesselSingletonStep> steps = app.DefaultSingletonSteps();
  // Unwanted steps keep their name and place but get empty functions. The list keeps its length
  // and order, and the two real steps run in their usual positions.
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string name = steps[i].name;
    if (name != "real-time factory" && name != "platform") steps[i] = {steps[i].name, [] {}, [] {}};
  }
  app.SetSingletonSteps(steps);
  // Set to something other than the default beforehand, so that finding 0 after the start proves
  // the start applied the default and did not just leave the mode alone.
  SetKnobTrackingMode(2);
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(TesselCreator(), nullptr);
  // With nothing saved for this account, the factory is built from the default rate and block
  // size.
  EXPECT_EQ(TesselCreator()->sampleRate, 44100);
  EXPECT_EQ(TesselCreator()->blockSize, 128);
  EXPECT_EQ(app.GetObjectNumberDisplay(), 0);
  EXPECT_FALSE(app.GetAutoClearClipIndicators());
  EXPECT_FALSE(app.GetExpandTreeItems());
  EXPECT_TRUE(app.GetSelectPresetInMultiMode());
  EXPECT_EQ(GetKnobTrackingMode(), 0);
  EXPECT_EQ(app.GetAppTitle(), u"Calder Nova VSTi");
  EXPECT_EQ(app.GetSettingsKey(), u"Software\\Halvard Ziviridadizu\\Calder Nova VSTi\\Settings");
  app.ExitInstance();
  // The factory's release step also clears the global pointer, so code that runs later can tell
  // that there is no factory.
  EXPECT_EQ(TesselCreator(), nullptr);
}

TEST_F(AppStartup, TheDisplayChecksWarnButNeverStopTheStart) {
  struct Case {
    int width;
    int depth;
    size_t messages;
    const char16_t* says;
  };
  // The width limit is tested on both sides: 1023 warns and 1024 does not. The 800 by 8 row breaks
  // both limits and so expects two messages. Zeros mean that nothing could be measured, which must
  // stay silent and not count as too small.
  const Case cases[] = {
      {1023, 24, 1, u"requires a screen resolution of 1024 x 768"},
      {1024, 24, 0, nullptr},
      {1280, 8, 1, u"requires high-color graphics"},
      {800, 8, 2, u"requires a screen resolution"},
      {0, 0, 0, nullptr},  // no display to measure
  };
  for (const Case& c : cases) {
    // The rows share one fixture, so both records are emptied before each new application.
    // Otherwise the counts would add up from row to row.
    messages_.clear();
    log_.clear();
    CTesselExplorerApp app(TesselBuild::Plugin);
    app.SetDisplayProbe([&c] { return TesselDisplayMetrics{c.width, c.depth}; });
    app.SetSingletonSteps(RecordingSteps());
    EXPECT_TRUE(app.InitInstance()) << c.width << "x" << c.depth;
    EXPECT_EQ(log_.size(), 6u) << "every service is made";
    // This stops the test on a wrong count, which also protects the front and back calls below
    // from an empty list.
    ASSERT_EQ(messages_.size(), c.messages) << c.width;
    if (c.says) {
      // With two warnings the text may be in either one, so the check does not depend on which
      // warning comes first.
      EXPECT_TRUE(apptest::Contains(messages_.back(), c.says) || apptest::Contains(messages_.front(), c.says));
    }
    if (c.messages) {
      EXPECT_TRUE(apptest::Contains(messages_.front(), u"Calder Nova VSTi")) << "with the title";
    }
    app.ExitInstance();
  }
}

TEST_F(AppStartup, ApplicationValuesAreReadAndWrittenWhenTheyChange) {
  const std::u16string key = TesselSettingsRegistryPath(kTesselAppTitle);
  ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::CurrentUser, key), 0);
  // All three stored values differ from the defaults of a fresh account, which are 0, true and 0,
  // so seeing them after the start proves that they were read.
  reg::RegistrySetDword(RegistryRoot::CurrentUser, key, u"Show Object Numbers", 2);
  reg::RegistrySetDword(RegistryRoot::CurrentUser, key, u"Select Preset When Editing in Multi Mode", 0);
  reg::RegistrySetDword(RegistryRoot::CurrentUser, key, u"Knob Tracking", 1);
  CTesselExplorerApp app(TesselBuild::Standalone);
  app.SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
  // An empty list starts the application without any service, which keeps this test to the
  // settings alone.
  app.SetSingletonSteps({});
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.GetObjectNumberDisplay(), 2);
  EXPECT_FALSE(app.GetSelectPresetInMultiMode());
  EXPECT_EQ(GetKnobTrackingMode(), 1);
  // Another instance changes a value; this one saves without having changed it: the newer stays.
  reg::RegistrySetDword(RegistryRoot::CurrentUser, key, u"Show Object Numbers", 1);
  // This changes the value from the default false, so it is the one the save has to write. The
  // number display was loaded as 2 and not touched, so writing it back would destroy the 1 stored
  // by the other instance.
  app.SetExpandTreeItems(true);
  app.SaveAppSettings();
  EXPECT_EQ(reg::RegistryGetDword(RegistryRoot::CurrentUser, key, u"Show Object Numbers", 9), 1u);
  EXPECT_EQ(reg::RegistryGetDword(RegistryRoot::CurrentUser, key, u"Expand Tree Items When Selected", 9), 1u);
  std::u16string port;
  // The port had no value before the start. After the save it is stored as a readable text for no
  // choice, not left out.
  EXPECT_TRUE(reg::RegistryGetString(RegistryRoot::CurrentUser, key, u"Knobsync MIDI Input", &port));
  EXPECT_EQ(port, u"<None>");
  app.ExitInstance();
  // The tracking mode belongs to the process and not to the application object, so it is put back
  // for the tests that follow.
  SetKnobTrackingMode(0);
}

TEST_F(AppStartup, TheFramesListNamesTheMainWindow) {
  CTesselExplorerApp app(TesselBuild::Plugin);
  // Neither frame has a window. Registering and unregistering work on the pointers alone.
  CFrameWnd a, b;
  app.RegisterFrame(&a);
  app.RegisterFrame(&b);
  EXPECT_EQ(app.m_pMainWnd, &a) << "the first becomes the main window";
  app.m_pMainWnd = &b;  // b was activated
  app.UnregisterFrame(&a);
  EXPECT_EQ(app.m_pMainWnd, &b) << "closing another frame leaves the main window";
  // The first frame comes back behind the second, so the list now holds b and then a. When b
  // closes while it is the main window, a is the one left to take over.
  app.RegisterFrame(&a);
  app.UnregisterFrame(&b);
  EXPECT_EQ(app.m_pMainWnd, &a) << "closing the main window makes the first other one main";
  app.UnregisterFrame(&a);
  // With the last frame gone there is no candidate, and the pointer must be null and not keep the
  // closed frame.
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_TRUE(app.GetFrames().empty());
}

// Returns the whole file as one string. A file that cannot be opened gives an empty string, so a
// search in it fails its expectation.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(AppStartup, BankFileTypesAreRegisteredForTheBrowserAndTheDesktop) {
  CTesselExplorerApp app(TesselBuild::Standalone);
  app.SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
  app.SetSingletonSteps({});
  ASSERT_TRUE(app.InitInstance());
  std::u16string text;
  // The registry lookup goes in two steps: the extension's default value names a class, and that
  // class's own default value is the description.
  EXPECT_TRUE(reg::RegistryGetString(RegistryRoot::ClassesRoot, u".kvb", u"", &text));
  EXPECT_EQ(text, u"Tamberline.BankFile");
  EXPECT_TRUE(reg::RegistryGetString(RegistryRoot::ClassesRoot, u"Tamberline.BankFile", u"", &text));
  EXPECT_EQ(text, u"Tamberline Bank File");
  EXPECT_EQ(reg::RegistryOpenKey(RegistryRoot::ClassesRoot, u"Tamberline.BankFile\\DefaultIcon"), 0);
  EXPECT_EQ(reg::RegistryOpenKey(RegistryRoot::ClassesRoot, u"ULV.BankFile\\DefaultIcon"), 0);
  EXPECT_NE(reg::RegistryOpenKey(RegistryRoot::ClassesRoot, u"ULV.FloppyBankFile\\DefaultIcon"), 0) << "no icon 103";
  // The list starts with an empty entry, ahead of the descriptions of the three bank types.
  EXPECT_EQ(app.GetBankTypeList(),
            (std::vector<std::u16string>{u"", u"ULV Bank File", u"Tamberline Bank File", u"ULV Floppy Bank File"}));
  EXPECT_FALSE(app.GetAudioTypeList().empty());
  // The comparison ignores case, so .KVB matches .kvb. Only a real extension counts: further down,
  // a file named just kvb, without a dot, is refused.
  EXPECT_TRUE(app.PathHasExtension(u"/banks/Piano.KVB", app.GetBankTypeList()));
  EXPECT_TRUE(app.PathHasExtension(u"/banks/old.b8k", app.GetBankTypeList()));
  EXPECT_FALSE(app.PathHasExtension(u"/banks/take.wav", app.GetBankTypeList()));
  EXPECT_TRUE(app.PathHasExtension(u"/banks/take.wav", app.GetAudioTypeList()));
  EXPECT_FALSE(app.PathHasExtension(u"/banks/kvb", app.GetBankTypeList()));
  // The desktop learns the types and which program opens them.
  const std::string mime = ReadText(folder_ + "/data/mime/packages/calder-nova.xml");
  EXPECT_NE(mime.find("<glob pattern=\"*.kvb\"/>"), std::string::npos) << mime;
  EXPECT_NE(mime.find("<comment>ULV Floppy Bank File</comment>"), std::string::npos);
  const std::string desktop = ReadText(folder_ + "/data/applications/calder-nova.desktop");
  EXPECT_NE(desktop.find("MimeType=application/x-ulv-bankfile;application/x-tamberline-bankfile;"), std::string::npos)
      << desktop;
  EXPECT_NE(desktop.find("Exec=\""), std::string::npos);
  EXPECT_NE(desktop.find("Icon=calder-nova"), std::string::npos);
  // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison skips
  // the first character.
  EXPECT_EQ(ReadText(folder_ + "/data/icons/hicolor/48x48/apps/calder-nova.png").substr(1, 3), "PNG");
  // The windows' icon: 48, 32 and 16 pixels, opaque in the middle, clear in the corner.
  const std::vector<uint32_t>& icon = GetNativeApplicationIcon();
  // Each image is a width, a height and then its pixels, one word each, with the three sizes one
  // after another. That makes 6 + 2304 + 1024 + 256 = 3590 words.
  ASSERT_EQ(icon.size(), 6 + 48u * 48 + 32 * 32 + 16 * 16);
  EXPECT_EQ(icon[0], 48u);
  EXPECT_EQ(icon[1], 48u);
  // Index 2 is the first pixel after the width and height. Row 24, column 24 is therefore at 2 +
  // 24 * 48 + 24 = 1178. The top byte is the opacity, so shifting by 24 bits leaves 255 for solid
  // and 0 for clear.
  EXPECT_EQ(icon[2 + 24 * 48 + 24] >> 24, 255u);
  EXPECT_EQ(icon[2] >> 24, 0u);
  app.ExitInstance();
  // A second start rewrites nothing.
  const auto stamp = std::filesystem::last_write_time(folder_ + "/data/mime/packages/calder-nova.xml");
  CTesselExplorerApp again(TesselBuild::Standalone);
  again.SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
  again.SetSingletonSteps({});
  ASSERT_TRUE(again.InitInstance());
  EXPECT_EQ(std::filesystem::last_write_time(folder_ + "/data/mime/packages/calder-nova.xml"), stamp);
  again.ExitInstance();
  // Without the registration the templates' own extensions still count.
  reg::RegistryDeleteKey(RegistryRoot::ClassesRoot, u".kvb");
  EXPECT_TRUE(again.PathHasExtension(u"/banks/Piano.kvb", again.GetBankTypeList()));
}

// Needs no fixture: both functions turn the data they are given into text, without touching the
// registry or the disk.
TEST(AppFileTypes, TheDesktopEntryQuotesTheProgramPath) {
  const std::vector<TesselFileType> types = {{102, u".kvb", u"Tamberline.BankFile", u"Tamberline Bank File", true}};
  const std::string entry = TesselDesktopEntryText(types, "/opt/my \"nova\"/bin/calder-nova", "Calder Nova");
  // A quote inside the path ends up behind two backslashes. The quoted command needs one backslash
  // before it, and the desktop entry's own string rules double that backslash. The C++ literal
  // doubles them once more, which is why the source shows so many.
  EXPECT_NE(entry.find("Exec=\"/opt/my \\\\\"nova\\\\\"/bin/calder-nova\" %f -ns\n"), std::string::npos) << entry;
  // The description contains angle brackets, which must be written as entities or the XML would
  // read them as an element.
  const std::string mime = TesselMimeInfoText({{102, u".kvb", u"A&B", u"<Bank>", false}});
  EXPECT_NE(mime.find("<comment>&lt;Bank&gt;</comment>"), std::string::npos) << mime;
}

}  // namespace
