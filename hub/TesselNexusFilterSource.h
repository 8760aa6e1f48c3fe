#pragma once
// The filter plot's engine: the instrument hub's current engine, while one runs.
// User-interface thread.

#include "controls/TesselPlots.h"
#include "hub/TesselNexus.h"

class TesselNexusFilterSource : public FilterResponseSource {
 public:
  explicit TesselNexusFilterSource(const TesselNexus* hub) : hub_(hub) {}
  const CTesselExecution* CurrentExecution() const override {
    return hub_ && hub_->GetEngine() ? hub_->GetExecution() : nullptr;
  }

 private:
  const TesselNexus* hub_;
};
