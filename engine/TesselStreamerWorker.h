#pragma once
// The disk streamer as the engine drives it at the end of every block: Wake in real time, a
// service pass in place (ServiceNow) while a host renders offline.

#include "engine/TesselEngine.h"
#include "model/TesselStreamManager.h"

class CTesselStreamerWorker : public CTesselBackgroundWorker {
 public:
  explicit CTesselStreamerWorker(CTesselSampleStreamer* streamer) : streamer_(streamer) {}
  uint8_t Wake() override {
    if (streamer_ != nullptr) streamer_->Wake();
    return 0;
  }
  uint8_t RunPass() override {
    if (streamer_ != nullptr) streamer_->ServiceNow();
    return 0;
  }
  CTesselSampleStreamer* Streamer() const { return streamer_; }

 private:
  CTesselSampleStreamer* streamer_;
};
