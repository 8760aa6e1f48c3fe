// User-interface thread.
#include "engine/TesselEngineStart.h"

#include <new>

#include "dsp/TesselRTOscillator.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselConfig.h"

// Builds an engine and takes one down, with hooks able to replace single steps of the start. The
// block size comes first because the factory and the engine must be given the same one, and a size
// of 0 returns before the factory is touched. The factory in turn has to be ready before the
// engine is constructed.
CTesselEngine* StartTesselEngine(const TesselEngineStartParams& params,
                                 const TesselEngineStartHooks& hooks) {
  const int blockSize = ComputeEngineBlockSize(params.bufferSize, params.sampleRate);
  if (blockSize <= 0) return nullptr;
  if (hooks.prepareFactory)
    hooks.prepareFactory(params.sampleRate, blockSize);
  else
    EnsureTesselCreator(params.sampleRate, blockSize);
  CTesselEngine* engine =
      hooks.makeEngine
          ? hooks.makeEngine(params.sampleRate, blockSize, kTesselPartCount, hooks.makeExecution)
          : new (std::nothrow) CTesselEngine(params.sampleRate, blockSize, kTesselPartCount, hooks.makeExecution);
  if (!engine) return nullptr;
  engine->SetDataManagerGate(-1);
  if (hooks.setHighQuality) {
    hooks.setHighQuality(*engine, params.highQuality != 0);
  } else if (CTesselExecution* execution = engine->GetExecution()) {
    // An engine without an execution or a creator is still returned, just without the flag
    // applied.
    if (UTsRTOscillatorCreator* creator = execution->OscillatorCreator()) creator->SetHighQuality(params.highQuality != 0);
  }
  return engine;
}

void StopTesselEngine(CTesselEngine* engine) {
  if (!engine) return;
  if (CTesselExecution* execution = engine->GetExecution()) execution->Silence(true);
  delete engine;
}
