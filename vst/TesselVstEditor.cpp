// User-interface thread (the host's).
#include "vst/TesselVstEditor.h"

#include <algorithm>
#include <new>

#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "vst/TesselVSTEngine.h"
#include "vst/TesselVstInstrument.h"

namespace {
// Holds one plug-in instance's document and its optional window, and passes the host's editor
// calls on to that window. A process-wide builder makes the window; while none is set the frame
// stays null, and open and getRect report false. CreateUi sets up document, hub, frame and engine
// in that order, and the instance counts as started only when the hub ends up with an engine.
TesselVstFrameBuilder& FrameBuilder() {
  static TesselVstFrameBuilder builder;
  return builder;
}
}  // namespace

void SetTesselVstFrameBuilder(TesselVstFrameBuilder builder) { FrameBuilder() = std::move(builder); }
bool HasTesselVstFrameBuilder() { return static_cast<bool>(FrameBuilder()); }

CTesselVstEditor::CTesselVstEditor(CTesselVstInstrument* instrument)
    : vst2::AEffEditor(instrument), instrument_(instrument) {}

CTesselVstEditor::~CTesselVstEditor() { CloseDocument(); }

TesselNexus* CTesselVstEditor::GetHub() const { return document_ ? document_->GetNexus() : nullptr; }

bool CTesselVstEditor::getRect(vst2::ERect** rect) {
  *rect = &rect_;
  return frame_ != nullptr;
}

bool CTesselVstEditor::open(void* window) {
  systemWindow_ = window;
  return frame_ && frame_->AttachToHost(window);
}

void CTesselVstEditor::close() {
  if (frame_) frame_->DetachFromHost();
  systemWindow_ = nullptr;
}

void CTesselVstEditor::idle() {
  if (frame_) frame_->Idle();
}

bool CTesselVstEditor::CreateUi(int sampleRate, int blockSize) {
  // A repeated call starts afresh: the earlier frame and document go first.
  CloseDocument();
  document_ = std::make_unique<CTesselDoc>(kTesselVstSettingsKey);
  TesselNexus* hub = document_->CreateNexus();
  if (!hub) return false;
  if (FrameBuilder()) frame_ = FrameBuilder()(*document_);
  hub->SetHostFlag(instrument_->IsCakewalkHost() ? 1 : 0);
  // The engine of the plug-in build at every (re)start of this hub.
  hub->engineHooks.makeEngine = [](int rate, int block, int parts,
                                   const CTesselEngine::ExecutionMaker& makeExecution) -> CTesselEngine* {
    return new (std::nothrow) CTesselVSTEngine(rate, block, parts, makeExecution);
  };
  // The engine hook must be in place by now, because applying the settings starts the engine.
  const bool started = ApplyEngineSettings(*document_, sampleRate, blockSize);
  if (frame_ && started) frame_->InstanceStarted();
  if (frame_) {
    rect_.top = rect_.left = 0;
    // The rectangle has 16-bit edges: a height of 40000 is reported as 32767 instead of wrapping
    // to a negative number.
    rect_.bottom = static_cast<int16_t>(std::clamp(frame_->Height(), 0, 32767));
    rect_.right = static_cast<int16_t>(std::clamp(frame_->Width(), 0, 32767));
  }
  return started && hub->GetEngine() != nullptr;
}

void CTesselVstEditor::CloseDocument() {
  // The frame was built with a reference to the document, so it has to go first.
  frame_.reset();
  document_.reset();
}
