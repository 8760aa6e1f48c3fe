// Controller lag: the slew comes from the table set (user-interface thread, at construction).
#include "engine/TesselRTCCLag.h"

#include "dsp/TesselTableSet.h"

double CTesselRTCCLag::SlewFor(const TesselTableSet& tables) {
  return tables.envelope ? tables.EnvelopeRate(0.0078125) : 0.0;
}
