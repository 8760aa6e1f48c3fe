#pragma once
// The plug-in's editor object: it holds the instance's document (and through it the hub) from the
// instrument's open to its close, starts the instrument with the host's rate and block size, and
// answers the host's editor calls. The window it puts into the host's plug-in window is the
// application's main frame, which a frame builder installed by the application makes; without
// one the instance has no window and tells the host so (no has-editor flag).
//
// User-interface thread (the host's).

#include <functional>
#include <memory>

#include "platform/vst2/AudioEffectX.h"

class CTesselDoc;
class CTesselVstInstrument;
class TesselNexus;

// The window side of one instance, made by the application for the instance's document.
class TesselVstFrame {
 public:
  virtual ~TesselVstFrame() = default;
  // The frame's size in pixels.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Makes the frame a child of the host's window at (0, 0) and shows it; false when it cannot.
  virtual bool AttachToHost(void* hostWindow) = 0;
  // Hides the frame and makes it a top-level window again.
  virtual void DetachFromHost() = 0;
  // Work the host's idle calls drive (the window layer's events and timers).
  virtual void Idle() {}
  // The instance's engine started: the views get their first update, the instrument is selected.
  virtual void InstanceStarted() {}
  // A saved state was applied (bank and multisetup): the instrument's views show it anew.
  virtual void InstrumentRestored() {}
  // Loads a saved state's bank through the instrument's window (its questions and messages go
  // there); false when it was not loaded.
  virtual bool LoadBank(const std::u16string& /*path*/) { return false; }
  // Asks the user for a bank file (the missing-bank question's locate dialog); empty: cancelled.
  virtual std::u16string LocateBank(const std::u16string& oldPath) = 0;
};

using TesselVstFrameBuilder = std::function<std::unique_ptr<TesselVstFrame>(CTesselDoc& document)>;
// Installed once by the application; null (the default): instances have no window.
void SetTesselVstFrameBuilder(TesselVstFrameBuilder builder);
bool HasTesselVstFrameBuilder();

class CTesselVstEditor : public vst2::AEffEditor {
 public:
  explicit CTesselVstEditor(CTesselVstInstrument* instrument);
  ~CTesselVstEditor() override;

  bool getRect(vst2::ERect** rect) override;
  bool open(void* window) override;
  void close() override;
  void idle() override;

  // Makes the document and hub (and the frame when a builder is installed), then starts the
  // engine with the host's rate and block size and the plug-in's engine settings. False when the
  // instance could not be started (the document stays; the hub may have no engine).
  bool CreateUi(int sampleRate, int blockSize);
  // Closes the document (its closing writes the engine settings and deletes the hub).
  void CloseDocument();

  CTesselDoc* GetDocument() const { return document_.get(); }
  TesselNexus* GetHub() const;
  TesselVstFrame* GetFrame() const { return frame_.get(); }

 private:
  CTesselVstInstrument* instrument_;
  std::unique_ptr<TesselVstFrame> frame_;
  std::unique_ptr<CTesselDoc> document_;
  vst2::ERect rect_{0, 0, 0, 0};
};
