#pragma once
// The disk streamer as the engine drives it at the end of every block: Wake in real time, a
// service pass in place (ServiceNow) while a host renders offline.

#include <atomic>

#include "engine/TesselEngine.h"
#include "model/TesselStreamManager.h"

class CTesselStreamerWorker : public CTesselBackgroundWorker {
 public:
  explicit CTesselStreamerWorker(CTesselSampleStreamer* streamer) : streamer_(streamer) {}
  uint8_t Wake() override {
    if (CTesselSampleStreamer* s = streamer_.load(std::memory_order_acquire)) {
      EndBlock(s);
      s->Wake();
    }
    return 0;
  }
  uint8_t RunPass() override {
    if (CTesselSampleStreamer* s = streamer_.load(std::memory_order_acquire)) {
      EndBlock(s);
      s->ServiceNow();
    }
    return 0;
  }
  CTesselSampleStreamer* Streamer() const { return streamer_.load(std::memory_order_acquire); }
  // Another bank's streamer; the worker stays, so an audio thread finishing a block with it
  // never meets a deleted worker.
  void Rebind(CTesselSampleStreamer* streamer) { streamer_.store(streamer, std::memory_order_release); }

 private:
  // The engine calls Wake or RunPass once at the end of every block.
  static void EndBlock(CTesselSampleStreamer* s) {
    if (CTsSampleStreamManager* m = s->GetManager()) m->EndBlock();
  }

  std::atomic<CTesselSampleStreamer*> streamer_;
};
