#pragma once
// A document with its hub (engine started) over the hub fixture's scratch folder and demo bank;
// banks of chosen presets written with the bank writer; message boxes answered by a script.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/RvxMsgBox.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselPreset.h"

namespace calder::testing {

// Answers every message box: with the scripted answers in order, then with the cancel button;
// keeps the plain texts.
struct ScriptedMessages {
  ScriptedMessages() {
    previous = SetRvxMessagePresenter([this](const RvxMessage& message) {
      texts.push_back(message.PlainText());
      if (!answers.empty()) {
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
      }
      return message.CancelId();
    });
  }
  ~ScriptedMessages() { SetRvxMessagePresenter(previous); }
  RvxMessagePresenter previous;
  std::vector<int> answers;
  std::vector<std::u16string> texts;
};

// While it lives, files of this process cannot grow past `bytes` (a full disk); the signal such
// a write raises is ignored, so the write fails instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

class InstrumentFixture : public HubFixture {
 protected:
  void TearDown() override {
    document_.reset();
    HubFixture::TearDown();
  }

  // A document whose hub runs its engine; with `load`, the demo bank is opened.
  TesselNexus& OpenDocument(bool load = true) {
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus& hub = *document_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    EXPECT_EQ(hub.StartEngine(params), 0);
    if (load) {
      EXPECT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(demoPath_)), true));
    }
    return hub;
  }

  // Writes a bank of demo presets: each entry (slot, name, category) takes demo preset
  // `slot % demo count` with the demo's samples.
  struct PresetRow {
    int slot;
    std::u16string name;
    std::u16string category;
  };
  std::string WriteBank(const std::string& name, const std::vector<PresetRow>& presets) {
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    for (int i = 0; i < bank->presets->Count(); ++i) delete bank->presets->DetachAt(i);
    for (const PresetRow& row : presets) {
      auto* preset = new CTesselPreset(*demo->presets->At(row.slot % demoPresets_));
      preset->SetName(static_cast<int>(row.name.size()), row.name.c_str());
      preset->SetCategory(static_cast<int>(row.category.size()), row.category.c_str());
      bank->presets->SetAt(row.slot, preset);
    }
    const std::string path = folder_ + "/" + name;
    EXPECT_EQ(TsSaveBankFile(*bank, path, kTesselFormatNative), 0);
    return path;
  }

  TesselInstrumentNode& Instrument() { return *document_->rootNode.GetInstrumentNode(); }
  TesselNexus& Hub() { return *document_->GetNexus(); }
  CTesselData& Bank() { return *Hub().GetBank(); }

  std::unique_ptr<CTesselDoc> document_;
};

}  // namespace calder::testing
