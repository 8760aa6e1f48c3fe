// The engine's pseudo-random generator. Constructed on the user-interface thread.
#include "engine/TesselNoise.h"

#include "model/TesselPlatform.h"
#include "platform/PlatformClock.h"

CTesselNoise::CTesselNoise() {
  const int64_t now =
      gTesselPlatform ? gTesselPlatform->GetMicroseconds() : calder::platform::MonotonicMicroseconds();
  seed = static_cast<uint32_t>(now % 59);
}
