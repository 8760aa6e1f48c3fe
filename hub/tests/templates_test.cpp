// Parameter template files, the template store and the conversion of old registry templates, in
// a scratch data folder and registry store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/RegistryKey.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateStore.h"
#include "hub/TesselTemplateXml.h"
#include "model/TesselEffectCreator.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace fs = std::filesystem;
using calder::platform::RegistryRoot;
using calder::platform::Utf8ToWide;

namespace {

// Gives each test its own scratch folder and points both the data folder and the registry store at
// it through environment variables, so tests share no files. Messages the code would show are
// collected in messages_ instead.
class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-templates-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    folder_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    // The lambda captures the fixture and answers every message with OK, so no test waits for a
    // user. The presenter it replaces is kept for TearDown.
    previous_ = SetRvxMessagePresenter([this](const RvxMessage& m) {
      messages_.push_back(calder::platform::WideToUtf8(m.text));
      return static_cast<int>(kButtonOk);
    });
  }
  void TearDown() override {
    // This has to happen before the fixture is destroyed, because the installed lambda writes to
    // its messages_.
    SetRvxMessagePresenter(previous_);
    fs::remove_all(folder_);
    unsetenv("XDG_DATA_HOME");
    unsetenv("CALDER_REGISTRY_DIR");
  }

  // Binary mode keeps the \r\n pairs that the byte-exact comparisons look for. A file that cannot
  // be opened reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    // An ofstream does not create folders, so the parents are made first. The stream below is a
    // temporary, closed at the end of its statement, so the bytes are in place before the caller
    // goes on.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static ParameterTemplate Named(const std::u16string& module, const std::u16string& name,
                                 const std::u16string& group) {
    ParameterTemplate t;
    t.moduleName = module;
    t.templateName = name;
    t.groupName = group;
    return t;
  }
  // Saves, then loads into a new template of the given group.
  static ParameterTemplate RoundTrip(const ParameterTemplate& saved, const std::u16string& loadGroup) {
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(saved.Save());
    ParameterTemplate loaded = Named(saved.moduleName, saved.templateName, loadGroup);
    EXPECT_TRUE(loaded.Load());
    return loaded;
  }

  std::string folder_;
  std::vector<std::string> messages_;
  RvxMessagePresenter previous_;
};

TEST_F(TemplatesTest, AmpEnvelopeTemplateIsWrittenByteExactlyAndReadBack) {
  ParameterTemplate t = Named(u"Envelope", u"Soft", u"Amp Envelope");
  // Id 630 is the path envelope/amp/attack-1-time. The group supplies the part before the leaf, so
  // the file holds only the leaf's name.
  TemplateValueMap::SetValue(630, TesselValue::Float(0.5f), t);
  ASSERT_TRUE(t.Save());
  const std::string file = folder_ + "/data/calder/Templates/Envelope/Soft.xml";
  EXPECT_EQ(Read(file),
            "<?xml version=\"1.0\" ?>\r\n"
            "<template module=\"Envelope\" name=\"Soft\" >\r\n"
            "<attack-1-time type=\"float\" >\r\n"
            "0.5</attack-1-time>\r\n"
            "</template>\r\n");
  // A fresh template with the same three names: module and template name locate the file, and the
  // group turns its leaves back into ids.
  ParameterTemplate loaded = Named(u"Envelope", u"Soft", u"Amp Envelope");
  ASSERT_TRUE(loaded.Load());
  ASSERT_EQ(loaded.valueMap.size(), 1u);
  EXPECT_EQ(loaded.valueMap.at(630), TesselValue::Float(0.5f));
  // The kind is compared on its own as well, so the check does not depend on what operator== makes
  // of two values of different kinds.
  EXPECT_EQ(loaded.valueMap.at(630).kind, kTesselValueFloat);
}

TEST_F(TemplatesTest, GroupsMapPrefixesAndCordNumbersOnSaveAndLoad) {
  // A value is saved under savedId in one group and expected under loadedId after loading into
  // another. The two differ when the groups do.
  struct Case {
    std::u16string saveGroup, loadGroup;
    int32_t savedId;
    TesselValue value;
    std::string expectedFragment;
    int32_t loadedId;
  };
  // Cord indexes in the file count from the first cord of the group. Id 274 is cord 19, written as
  // index 1; read into the group starting at cord 10, index 1 is id 158. With the empty group the
  // same id 158 is written with its absolute index, 10.
  const std::vector<Case> cases = {
      // The prefix comes from the loading group: LFO 1's frequency lands on LFO 2.
      {u"LFO 1", u"LFO 2", 105, TesselValue::Float(2.5f), "<frequency type=\"float\" >\r\n2.5</frequency>", 110},
      // Cord 19 is the first cord of its group (index 1), cord 10 the first of the other.
      {u"Cords 19 - 19", u"Cords 10 - 10", 274, TesselValue::Long(-42),
       "<voice-cord index=\"1\" >\r\n<amount type=\"long\" >\r\n-42</amount>\r\n</voice-cord>", 158},
      // A numbered leaf keeps its number: step 0 of function generator 1.
      {u"Function Generator 1", u"Function Generator 1", 1006, TesselValue::Double(0.25),
       "<value index=\"0\" type=\"double\" >\r\n0.25</value>", 1006},
      // Other groups store full paths.
      {u"", u"", 158, TesselValue::Bool(true),
       "<voice-cord index=\"10\" >\r\n<amount type=\"bool\" >\r\n1</amount>\r\n</voice-cord>", 158},
  };
  for (const Case& c : cases) {
    ParameterTemplate t = Named(u"Module", u"T", c.saveGroup);
    TemplateValueMap::SetValue(c.savedId, c.value, t);
    EXPECT_NE(t.Serialize().find(c.expectedFragment), std::string::npos) << t.Serialize();
    ParameterTemplate loaded = RoundTrip(t, c.loadGroup);
    // The count is asserted first because at() throws on a missing id, which would end the test
    // without showing the XML.
    ASSERT_EQ(loaded.valueMap.count(c.loadedId), 1u) << t.Serialize();
    EXPECT_EQ(loaded.valueMap.at(c.loadedId), c.value);
    EXPECT_EQ(loaded.valueMap.at(c.loadedId).kind, c.value.kind);
  }
}

TEST_F(TemplatesTest, UnknownIdsEffectTypesAndEscapedNames) {
  // The name carries the characters XML must escape and file names may not hold, so one template
  // exercises both treatments.
  ParameterTemplate t = Named(u"Effects", u"Fat & <Wide>", u"Effects A");
  TemplateValueMap::SetValue(2000, TesselValue::Float(1.0f), t);  // an id without a path
  TemplateValueMap::SetValue(901, TesselValue::Float(123.0f), t);  // an effect type no effect has
  TemplateValueMap::SetValue(902, TesselValue{}, t);                // a value of no kind
  const std::string bytes = t.Serialize();
  // In an attribute '<' and '&' are escaped while '>' stays as it is. In element text, as in the
  // check for the value of no kind below, '>' is escaped too.
  EXPECT_NE(bytes.find("name=\"Fat &amp; &lt;Wide>\" >"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<unknown type=\"float\" >\r\n1</unknown>"), std::string::npos) << bytes;
  // Effect types are stored as GUIDs and not as numbers. Type 123 belongs to no effect, so the
  // all-zero GUID is written for it.
  EXPECT_NE(bytes.find("<type type=\"guid\" >\r\n{00000000-0000-0000-0000-000000000000}</type>"),
            std::string::npos) << bytes;
  EXPECT_NE(bytes.find("&lt;unknown&gt;"), std::string::npos) << bytes;

  ParameterTemplate loaded = RoundTrip(t, u"Effects A");
  // '<' and '>' cannot stand in file names everywhere the files travel.
  EXPECT_TRUE(fs::exists(folder_ + "/data/calder/Templates/Effects/Fat & -Wide-.xml"));
  EXPECT_EQ(loaded.valueMap.count(2000), 0u) << "a leaf without a parameter is skipped";
  ASSERT_EQ(loaded.valueMap.count(901), 1u);
  TsFxGuid zero{};
  // The number 123 does not survive the trip: the file holds only the zero GUID, and loading gives
  // whatever id TsEffectTypeIdOfGuid returns for it.
  EXPECT_EQ(loaded.valueMap.at(901), TesselValue::Float(TsEffectTypeIdOfGuid(zero)));
  // A value of no kind is still an entry after loading. If it had been dropped, at() would throw
  // here.
  EXPECT_EQ(loaded.valueMap.at(902).kind, 0);
}

TEST_F(TemplatesTest, ScopedValuesKeepTheirScopeAndObjectAndOldReadersPassOverThem) {
  ParameterTemplate t = Named(u"Multisetup", u"Live set", u"Multisetup");
  // Two channels' volume, the master volume and a master effect type: the same id in two scopes
  // stays two values.
  t.scopedValues = {{323, 0, 0xFFFF, TesselValue::Long(100)},
                    {323, 5, 0xFFFF, TesselValue::Long(64)},
                    {681, 0xFFFE, 0xFFFF, TesselValue::Float(-6.5f)},
                    {9093, 0xFFFF, 0xFFFF, TesselValue::Float(123.0f)}};
  // The initializers above run id, scope, object, value, while the attributes are written as id,
  // object, scope, type. So {323, 5, 0xFFFF, 64} becomes object 65535 and scope 5.
  const std::string bytes = t.Serialize();
  EXPECT_NE(bytes.find("<value id=\"323\" object=\"65535\" scope=\"5\" type=\"long\" >\r\n64</value>"),
            std::string::npos) << bytes;
  ParameterTemplate loaded = RoundTrip(t, u"Multisetup");
  ASSERT_EQ(loaded.scopedValues.size(), 4u);
  // Scoped values stay out of valueMap, which is keyed by id alone and could hold only one of the
  // two values with id 323.
  EXPECT_TRUE(loaded.valueMap.empty());
  // Index 1 relies on the list keeping its saved order through the file.
  EXPECT_EQ(loaded.scopedValues[1].scope, 5);
  EXPECT_EQ(loaded.scopedValues[1].object, 0xFFFFu);
  EXPECT_EQ(loaded.scopedValues[1].value, TesselValue::Long(64));
  EXPECT_EQ(loaded.scopedValues[2].value, TesselValue::Float(-6.5f));
  TsFxGuid zero{};
  // A scoped effect type takes the same route through a GUID as an unscoped one, so 123 comes back
  // as the id of the zero GUID.
  EXPECT_EQ(loaded.scopedValues[3].value, TesselValue::Float(TsEffectTypeIdOfGuid(zero)));

  // A bad scoped value fails the load as any bad value does, naming it.
  std::string bad = bytes;
  // The six characters replaced are '>', \r, \n, '6', '4' and '<'. Only the value of id 323 in
  // scope 5 has the text 64, which is why the message below must name 323.
  bad.replace(bad.find(">\r\n64<"), 6, ">\r\nsix<");
  Write(folder_ + "/data/calder/Templates/Multisetup/Bad.xml", bad);
  ParameterTemplate broken = Named(u"Multisetup", u"Bad", u"Multisetup");
  EXPECT_FALSE(broken.Load());
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.back().find("scoped value 323"), std::string::npos) << messages_.back();
}

TEST_F(TemplatesTest, InitialControllerLabelsShareTheirControllersElements) {
  ParameterTemplate t = Named(u"Preset Initial Controllers", u"Labels", u"");
  t.stringList = {u"Cutoff", u"Res & Q"};
  TemplateValueMap::SetValue(2, TesselValue::Long(64), t);  // initial-controller/1/amount
  // All labels are written before the values, so controller 1 appears twice: once with its label
  // and once with its amount. The elements are not merged, and loading has to accept both.
  EXPECT_EQ(t.Serialize(),
            "<?xml version=\"1.0\" ?>\r\n"
            "<template module=\"Preset Initial Controllers\" name=\"Labels\" >\r\n"
            "<initial-controller index=\"1\" >\r\n"
            "<label type=\"string\" >\r\n"
            "Cutoff</label>\r\n"
            "</initial-controller>\r\n"
            "<initial-controller index=\"2\" >\r\n"
            "<label type=\"string\" >\r\n"
            "Res &amp; Q</label>\r\n"
            "</initial-controller>\r\n"
            "<initial-controller index=\"1\" >\r\n"
            "<amount type=\"long\" >\r\n"
            "64</amount>\r\n"
            "</initial-controller>\r\n"
            "</template>\r\n");
  // Loading sorts the two kinds of leaf apart again: labels go to stringList in index order,
  // amounts to valueMap.
  ParameterTemplate loaded = RoundTrip(t, u"");
  EXPECT_EQ(loaded.stringList, t.stringList);
  EXPECT_EQ(loaded.valueMap.at(2), TesselValue::Long(64));

  // Labels of other modules are not written.
  ParameterTemplate other = Named(u"Other", u"Labels", u"");
  other.stringList = {u"Cutoff"};
  // The search is case-sensitive, so the template's own name, Labels, in the header does not
  // match.
  EXPECT_EQ(other.Serialize().find("label"), std::string::npos);
}

// One entity of 50,000 characters referenced 50,000 times.
std::string EntityFlood() {
  std::string file = "<!DOCTYPE t [<!ENTITY a \"" + std::string(50000, 'a') + "\">]><template><name>";
  // Each reference takes three bytes in the file and stands for 50,000 characters.
  for (int i = 0; i < 50000; ++i) file += "&a;";
  return file + "</name></template>";
}

// Ten levels of ten references each: 10^9 copies of "lol".
std::string BillionLaughs() {
  std::string file = "<!DOCTYPE t [<!ENTITY l0 \"lol\">";
  // Each level refers ten times to the one below: l1 is 10 copies of l0, l2 is 100, and l9 is
  // 10^9.
  for (int level = 1; level <= 9; ++level) {
    file += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) file += "&l" + std::to_string(level - 1) + ";";
    file += "\">";
  }
  return file + "]><template><name>&l9;</name></template>";
}

TEST_F(TemplatesTest, BadFilesLoadNothingAndSayWhy) {
  const std::string module = folder_ + "/data/calder/Templates/Envelope/";
  // Starts most of the value cases with a leaf that loads well, so that a later bad leaf shows
  // whether the good one was wrongly kept.
  const std::string head = "<template><attack-1-time type=\"float\">0.25</attack-1-time>";
  // values counts the entries the file itself adds. The loop adds one for the entry put in
  // beforehand.
  struct Case {
    std::string name, bytes;
    bool loads;
    size_t values;
    std::string said;  // part of the message
  };
  // The long texts have 70000 characters against a limit of 65536. 99999999999 is past 2147483647,
  // the largest 32-bit signed number.
  const std::vector<Case> cases = {
      {"Malformed", "<template><attack-1-time type=\"float\">0.5</template>", false, 0, ""},
      {"Empty", "", false, 0, ""},
      {"Entity", "<!DOCTYPE t [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><template>&x;</template>", false, 0, ""},
      // Internal entities: 200 KB standing for 2.5 GB of text, and the nested "billion laughs".
      {"EntityFlood", EntityFlood(), false, 0, "declares the entity \"a\""},
      {"BillionLaughs", BillionLaughs(), false, 0, "declares the entity \"l0\""},
      {"LongText", "<template><name type=\"string\">" + std::string(70000, 'x') + "</name></template>", false, 0,
       "longer than 65536 characters"},
      {"LongAttribute", "<template><name type=\"" + std::string(70000, 'x') + "\">1</name></template>", false, 0,
       "longer than 65536 characters"},
      // A value that does not fit its type, after one that does: nothing of the file is kept.
      {"NoNumber", head + "<attack-1-level type=\"float\">soft</attack-1-level></template>", false, 0,
       "envelope/amp/attack-1-level holds \"soft\", which is not of the type \"float\""},
      {"TypeOutsideTheTable", head + "<decay-1-time type=\"weird\">1</decay-1-time></template>", false, 0,
       "envelope/amp/decay-1-time"},
      {"LongOutOfRange", head + "<decay-1-time type=\"long\">99999999999</decay-1-time></template>", false, 0,
       "\"long\""},
      {"FractionAsLong", head + "<decay-1-time type=\"long\">1.5</decay-1-time></template>", false, 0, "\"1.5\""},
      {"TrailingText", head + "<decay-1-level type=\"bool\">1 yes</decay-1-level></template>", false, 0, "bool"},
      {"EffectTypeNoGuid",
       "<template><type type=\"guid\">{1234}</type></template>", false, 0,
       "effect/1/type holds \"{1234}\", which is not an effect type GUID"},
      // What fits: white space around numbers, a value of no kind in the writer's form, paths
      // without a parameter whatever their type.
      {"Fitting",
       head + "<decay-1-level type=\"bool\">\n  7 </decay-1-level><attack-1-level>&lt;unknown&gt;</attack-1-level>"
              "<no-such-leaf type=\"weird\">x</no-such-leaf></template>",
       true, 3, ""},
  };
  for (const Case& c : cases) {
    Write(module + c.name + ".xml", c.bytes);
    // The leaf "type" is a parameter only below an effect, so that case needs an effects group. In
    // the envelope group it would have no parameter and be skipped without an error.
    ParameterTemplate t = Named(u"Envelope", Utf8ToWide(c.name), c.name == "EffectTypeNoGuid" ? u"Effects A" : u"Amp Envelope");
    TemplateValueMap::SetValue(999, TesselValue::Long(1), t);  // what the template held stays
    // Cleared for each case, so messages_[0] below is the first message of this load and not of an
    // earlier one.
    messages_.clear();
    EXPECT_EQ(t.Load(), c.loads) << c.name;
    EXPECT_EQ(messages_.empty(), c.loads) << c.name;
    if (!c.loads && !messages_.empty()) {
      // rfind with start position 0 can match only at the very beginning, so this checks that the
      // message starts with the file's path.
      EXPECT_EQ(messages_[0].rfind("Error while parsing " + module + c.name + ".xml\n  Exception message:", 0), 0u)
          << messages_[0];
      EXPECT_NE(messages_[0].find(c.said), std::string::npos) << messages_[0];
    }
    // Id 999 is the extra entry. A failed load leaves 1 value, and the fitting file gives 3 + 1 =
    // 4, its leaf without a parameter not being counted.
    EXPECT_EQ(t.valueMap.size(), c.values + 1) << c.name;
    EXPECT_EQ(t.valueMap.at(999), TesselValue::Long(1));
    // Shows the three accepted forms: plain 0.25, the escaped <unknown> text as a value of no
    // kind, and a bool written as 7 between white space, where any nonzero number such as this
    // reads as true.
    if (c.name == "Fitting") {
      EXPECT_EQ(t.valueMap.at(630), TesselValue::Float(0.25f));
      EXPECT_EQ(t.valueMap.at(631).kind, 0);
      EXPECT_EQ(t.valueMap.at(635), TesselValue::Bool(true));
    }
  }
  ParameterTemplate missing = Named(u"Envelope", u"Missing", u"Amp Envelope");
  EXPECT_FALSE(missing.Load());
}

TEST_F(TemplatesTest, NamesStayInsideTheirModuleFolderAndFailedSavesAreReported) {
  // Both names try to climb out of the templates folder, with forward and backward slashes.
  ParameterTemplate t = Named(u"../Escape", u"../../x/..\\y", u"");
  TemplateValueMap::SetValue(0, TesselValue::Long(1), t);
  ASSERT_TRUE(t.Save());
  const fs::path templates = folder_ + "/data/calder/Templates";
  std::vector<fs::path> files;
  // The whole scratch folder is searched, not only Templates, so a file that landed beside it
  // would be counted or would fail the parent check.
  for (const auto& e : fs::recursive_directory_iterator(folder_)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  // Two levels up from the file has to be Templates itself: one folder for the module, one file in
  // it.
  EXPECT_EQ(files[0].parent_path().parent_path(), templates);
  // Deleting takes the raw names too, so it must turn them into the same path as Save. The second
  // call finds nothing left to delete.
  EXPECT_TRUE(DeleteTemplate(u"../Escape", u"../../x/..\\y"));
  EXPECT_FALSE(DeleteTemplate(u"../Escape", u"../../x/..\\y"));

  // A templates folder that cannot be made: the save says so, and an old file stays whole.
  ParameterTemplate kept = Named(u"Kept", u"T", u"");
  ASSERT_TRUE(kept.Save());
  const std::string keptFile = folder_ + "/data/calder/Templates/Kept/T.xml";
  const std::string before = Read(keptFile);
  // Mode 0500 allows listing and entering the folder but not creating, replacing or removing files
  // in it.
  chmod((folder_ + "/data/calder/Templates/Kept").c_str(), 0500);
  TemplateValueMap::SetValue(0, TesselValue::Long(5), kept);
  const bool saved = kept.Save();
  // Write permission returns before the checks, since TearDown could not remove the folder's
  // contents without it.
  chmod((folder_ + "/data/calder/Templates/Kept").c_str(), 0700);
  // Root is not held back by permission bits, so the save may succeed there and the outcome is
  // checked only for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(saved);
    EXPECT_EQ(Read(keptFile), before);
  }
}

TEST_F(TemplatesTest, StoreListsInOrderFileThenCharacterCodeOrder) {
  const std::string module = folder_ + "/data/calder/Templates/Mod/";
  // Written out of order and without an order file. The expected list puts "A" first because
  // capitals have lower codes than small letters, and "a.b" keeps its dot because only the .xml
  // ending is removed.
  for (const char* name : {"b", "A", "c", "a.b"}) Write(module + name + ".xml", "<template />");
  std::vector<std::u16string> names;
  EXPECT_EQ(ReadTemplateOrder(u"Mod", names), 4);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a.b", u"b", u"c"}));

  // The order names c twice and x, which has no file. The list takes c once, skips x, and appends
  // the files the order does not mention, A and a.b, in character-code order.
  ASSERT_TRUE(WriteTemplateToc(u"Mod", {u"c", u"x", u"c", u"b"}));
  names = {u"Already"};
  // One name was there already and four are appended, hence 5.
  EXPECT_EQ(ListTemplates(u"Mod", names), 5) << "appends and returns the total";
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Already", u"c", u"b", u"A", u"a.b"}));

  // An empty order still leaves a well-formed file with an empty toc element.
  ASSERT_TRUE(WriteTemplateToc(u"Mod", {}));
  EXPECT_EQ(Read(module + "template.toc"), "<?xml version=\"1.0\" ?>\r\n<toc>\r\n</toc>\r\n");
  ASSERT_TRUE(WriteTemplateToc(u"Mod", {u"R&B"}));
  EXPECT_EQ(Read(module + "template.toc"), "<?xml version=\"1.0\" ?>\r\n<toc>\r\n<item>R&amp;B</item>\r\n</toc>\r\n");

  // A damaged order file is reported and the list falls back to character-code order.
  Write(module + "template.toc", "<toc><item>c</toc>");
  names.clear();
  messages_.clear();
  EXPECT_EQ(ReadTemplateOrder(u"Mod", names), 4);
  EXPECT_EQ(names.front(), u"A");
  EXPECT_EQ(messages_.size(), 1u);

  // Renaming never replaces another template. The refused call leaves A where it was, and the same
  // call with a free name moves it.
  EXPECT_FALSE(RenameTemplate(u"Mod", u"A", u"b")) << "the new name is taken";
  EXPECT_TRUE(fs::exists(module + "A.xml"));
  EXPECT_TRUE(RenameTemplate(u"Mod", u"A", u"Z"));
  EXPECT_FALSE(fs::exists(module + "A.xml"));
  EXPECT_TRUE(fs::exists(module + "Z.xml"));
  EXPECT_FALSE(RenameTemplate(u"Mod", u"missing", u"Y"));
}

// ---------------------------------------------------------------------------------------------

void SetOldTemplate(const std::u16string& module, const std::u16string& name, const std::vector<float>& floats,
                    const std::vector<std::u16string>& strings = {}) {
  // In the old layout a module is a key and a template is a binary value in it, holding its floats
  // one after another. Its strings lie in a subkey named after the template.
  const std::u16string key = std::u16string(kTemplatesRegistryKey) + module;
  // Several templates of one module pass here, so creating a key that exists has to return 0 as
  // well.
  ASSERT_EQ(calder::platform::RegistryCreateKey(RegistryRoot::CurrentUser, key), 0);
  ASSERT_EQ(calder::platform::RegistrySetValue(RegistryRoot::CurrentUser, key, name, calder::platform::kRegBinary,
                                               floats.data(), floats.size() * sizeof(float)),
            0);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    char number[24];
    // String values are named by their zero-padded index: 000, 001 and so on.
    std::snprintf(number, sizeof number, "%03zu", i);
    const std::u16string sub = key + u"\\" + name;
    ASSERT_EQ(calder::platform::RegistryCreateKey(RegistryRoot::CurrentUser, sub), 0);
    ASSERT_EQ(calder::platform::RegistrySetString(RegistryRoot::CurrentUser, sub, Utf8ToWide(number), strings[i]), 0);
  }
}

uint32_t ConvertedFlag() {
  // The default of 7 comes back while the value does not exist, which tells "never set" apart from
  // a stored 0 or 1.
  return calder::platform::RegistryGetDword(RegistryRoot::CurrentUser, kTemplatesRegistryKey, u"ConvertedToV2", 7);
}

TEST_F(TemplatesTest, OldRegistryTemplatesConvertOnceIntoFilesAndOrderFiles) {
  std::vector<float> envelope;
  // Fourteen floats from 0.1 to 1.4, all different, so a value that lands on the wrong id is
  // noticed.
  for (int i = 1; i <= 14; ++i) envelope.push_back(0.1f * static_cast<float>(i));
  SetOldTemplate(u"Envelope", u"Pads/Strings", envelope);
  SetOldTemplate(u"Envelope", u"Basic", {0.5f});
  // Thirty floats, three more than the 27 values that the cords template is expected to hold after
  // conversion.
  SetOldTemplate(u"Cords", u"Thirty", std::vector<float>(30, 2.75f));
  std::vector<float> voice(244, 0.0f);
  // Both indexes write to id 83, so the later one, 2.0, has to win.
  voice[17] = 1.0f;  // the two value indexes of id 83
  voice[18] = 2.0f;
  SetOldTemplate(u"Voice Processing", u"Twice", voice);
  SetOldTemplate(u"Preset Initial Controllers", u"Labels", std::vector<float>(16, 3.9f), {u"Cut", u"Res"});
  SetOldTemplate(u"Not A Module", u"Ignored", {1.0f});
  // Storing old templates converts nothing by itself. The first listing below does it, for all
  // known modules and not just the one listed.
  EXPECT_EQ(ConvertedFlag(), 7u);

  std::vector<std::u16string> names;
  EXPECT_EQ(ListTemplates(u"Envelope", names), 2);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Basic", u"Pads-Strings"})) << "the registry's order";
  EXPECT_EQ(ConvertedFlag(), 1u);

  ParameterTemplate env = Named(u"Envelope", u"Pads-Strings", u"Amp Envelope");
  ASSERT_TRUE(env.Load());
  ASSERT_EQ(env.valueMap.size(), 14u);
  // The file holds six significant digits of each float.
  for (int32_t id = 630; id <= 641; ++id) {
    EXPECT_EQ(env.valueMap.at(id).kind, kTesselValueFloat);
    EXPECT_NEAR(env.valueMap.at(id).AsFloat(), envelope[id - 630], 1e-6);
  }
  EXPECT_EQ(env.valueMap.at(669), TesselValue::Long(1));  // 1.3 truncated
  EXPECT_EQ(env.valueMap.at(670), TesselValue::Long(1));  // 1.4 truncated

  ParameterTemplate cords = Named(u"Cords", u"Thirty", u"");
  ASSERT_TRUE(cords.Load());
  EXPECT_EQ(cords.valueMap.size(), 27u);
  EXPECT_EQ(cords.valueMap.at(129), TesselValue::Long(2)) << "a cord source is an integer";
  EXPECT_EQ(cords.valueMap.at(131), TesselValue::Float(2.75f));

  ParameterTemplate voiceTemplate = Named(u"Voice Processing", u"Twice", u"");
  ASSERT_TRUE(voiceTemplate.Load());
  EXPECT_EQ(voiceTemplate.valueMap.at(83), TesselValue::Float(2.0f));

  ParameterTemplate labels = Named(u"Preset Initial Controllers", u"Labels", u"");
  ASSERT_TRUE(labels.Load());
  EXPECT_EQ(labels.stringList, (std::vector<std::u16string>{u"Cut", u"Res"}));
  // The old amount 3.9 is cut to 3, not rounded to 4.
  EXPECT_EQ(labels.valueMap.at(2), TesselValue::Long(3));

  const std::string templates = folder_ + "/data/calder/Templates/";
  EXPECT_TRUE(fs::exists(templates + "Envelope/template.toc"));
  // A key that is no known module is passed over, without even an empty folder.
  EXPECT_FALSE(fs::exists(templates + "Not A Module"));

  // The flag stops a second conversion.
  fs::remove(templates + "Envelope/Basic.xml");
  names.clear();
  // The old registry value for Basic is still there, so a second conversion would bring the file
  // back and the count would be 2.
  EXPECT_EQ(ListTemplates(u"Envelope", names), 1);
  EXPECT_FALSE(fs::exists(templates + "Envelope/Basic.xml"));
}

TEST_F(TemplatesTest, ConversionThatCannotWriteRunsAgainNextTime) {
  SetOldTemplate(u"Envelope", u"Basic", {0.5f});
  fs::create_directories(folder_ + "/data");
  // A regular file in the folder's place makes every attempt to create folders below it fail, for
  // root too.
  Write(folder_ + "/data/calder", "a file where the data folder should be");
  std::vector<std::u16string> names;
  ListTemplates(u"Envelope", names);
  EXPECT_EQ(ConvertedFlag(), 7u) << "nothing was written, so the conversion is not marked done";
  // With the obstacle gone, the next listing converts the old template, as the flag was left
  // unset.
  fs::remove(folder_ + "/data/calder");
  names.clear();
  EXPECT_EQ(ListTemplates(u"Envelope", names), 1);
  EXPECT_EQ(ConvertedFlag(), 1u);
}

}  // namespace
