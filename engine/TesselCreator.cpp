// The process-wide real-time object factory. User-interface thread only.
#include "engine/TesselCreator.h"

#include <new>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselRTFilter.h"
#include "dsp/TesselRTOscillator.h"
#include "dsp/TesselRTSSEOscillator.h"
#include "engine/TesselMidi.h"
#include "engine/TesselPCEffectLoader.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformCpu.h"

namespace {
// Builds the engine's real-time objects in their plain or SSE class and manages the one factory
// published through this pointer. The PC factory makes the SSE class when the flag is exactly 1
// and otherwise hands the request to its base, which makes the plain one. The pointer owns its
// factory: creation fills it only while it is null, and deleting or replacing the factory leaves
// earlier copies of the pointer dangling. TesselCreatorOrOwn can also make factories that are
// never published here.
UTesselCreator* gTesselCreator = nullptr;
}  // namespace

// The tables may come back null; the factory still exists then, but NewOscillator returns null.
UTesselCreator::UTesselCreator(int32_t rate, int32_t block)
    : sampleRate(rate), blockSize(block), tables(BuildTesselTables(rate, block)) {}

UTesselCreator::~UTesselCreator() {
  // A factory held by a caller of TesselCreatorOrOwn was never published, so its end must leave
  // the process pointer alone.
  if (gTesselCreator == this) gTesselCreator = nullptr;
  FreeTesselTables(tables);
}

// The base factory makes no effect loader (an engine then runs without one); the PC factory makes
// the loader thread. The plain factory makes the plain classes.
UTsRTOscillatorCreator* UTesselCreator::NewOscillatorCreator(int, int32_t) {
  return new (std::nothrow) UTsRTOscillatorCreator;
}

CTesselBuffer* UTesselCreator::NewBuffer(int, int32_t frames, bool stereo) {
  auto* buffer = new (std::nothrow) CTesselBuffer(frames, stereo);
  // Failure has two forms, no object or one that reports itself invalid; both become null, so
  // callers need one test.
  if (buffer != nullptr && !buffer->IsValid()) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

CTesselRTOscillator* UTesselCreator::NewOscillator(int, UTsRTOscillatorCreator* creator, int32_t rate,
                                                  int32_t frames) {
  if (tables == nullptr) return nullptr;
  return new (std::nothrow) CTesselRTOscillator(creator, tables.get(), rate, frames);
}

CTesselRTFilter* UTesselCreator::NewFilter(int, int32_t rate, CTesselMidi* midi, int32_t frames,
                                           const CTesselFilterPluginList* filterTypes) {
  return new (std::nothrow) CTesselRTFilter(rate, midi, frames, filterTypes);
}

CTesselEffectLoader* UTesselCreator::NewEffectLoader() { return nullptr; }

UTsRTOscillatorCreator* UTesselPCCreator::NewOscillatorCreator(int useSse, int32_t frames) {
  // The qualified call goes straight to the base version; an unqualified one would dispatch back
  // here and recurse without end.
  if (useSse != 1) return UTesselCreator::NewOscillatorCreator(useSse, frames);
  auto* creator = new (std::nothrow) UTsRTSSEOscillatorCreator;
  if (creator != nullptr && !creator->IsValid()) {
    delete creator;
    return nullptr;
  }
  return creator;
}

CTesselBuffer* UTesselPCCreator::NewBuffer(int useSse, int32_t frames, bool stereo) {
  if (useSse != 1) return UTesselCreator::NewBuffer(useSse, frames, stereo);
  auto* buffer = new (std::nothrow) CTesselSSEBuffer(frames, stereo);
  if (buffer != nullptr && !buffer->IsValid()) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

CTesselRTOscillator* UTesselPCCreator::NewOscillator(int useSse, UTsRTOscillatorCreator* creator,
                                                     int32_t rate, int32_t frames) {
  if (useSse != 1) return UTesselCreator::NewOscillator(useSse, creator, rate, frames);
  if (tables == nullptr) return nullptr;
  return new (std::nothrow) CTesselRTSSEOscillator(creator, tables.get(), rate, frames);
}

CTesselRTFilter* UTesselPCCreator::NewFilter(int useSse, int32_t rate, CTesselMidi* midi,
                                             int32_t frames, const CTesselFilterPluginList* types) {
  if (useSse != 1) return UTesselCreator::NewFilter(useSse, rate, midi, frames, types);
  return new (std::nothrow) CTesselRTSSEFilter(rate, midi, frames, types);
}

CTesselEffectLoader* UTesselPCCreator::NewEffectLoader() {
  return new (std::nothrow) CTesselPCEffectLoader();
}

UTesselCreator* TesselCreator() { return gTesselCreator; }

void CreateTesselCreator(int32_t sampleRate, int32_t blockSize) {
  if (gTesselCreator != nullptr) return;
  gTesselCreator = new (std::nothrow) UTesselPCCreator(sampleRate, blockSize);
}

UTesselCreator* EnsureTesselCreator(int32_t sampleRate, int32_t blockSize) {
  if (gTesselCreator != nullptr &&
      (gTesselCreator->sampleRate != sampleRate || gTesselCreator->blockSize != blockSize)) {
    // The old factory has to go first, as CreateTesselCreator returns early while one exists. If
    // the new allocation then fails, no factory is left and the result is null.
    DeleteTesselCreator();
  }
  CreateTesselCreator(sampleRate, blockSize);
  return gTesselCreator;
}

void DeleteTesselCreator() {
  delete gTesselCreator;  // its destructor clears the pointer
  gTesselCreator = nullptr;
}

UTesselCreator* TesselCreatorOrOwn(int32_t sampleRate, int32_t blockSize, std::unique_ptr<UTesselCreator>* own) {
  // Returned even when its rate or block size differs from the arguments; own is left untouched.
  if (gTesselCreator != nullptr) return gTesselCreator;
  // Deletes the factory own held before, so pointers from an earlier call with the same own become
  // stale.
  own->reset(new (std::nothrow) UTesselPCCreator(sampleRate, blockSize));
  return own->get();
}

int TesselUseSse() {
  // Reduced to exactly 1 or 0, because the PC factory treats any value other than 1 as plain.
  if (gTesselPlatform != nullptr) return gTesselPlatform->HasSSE() == 1 ? 1 : 0;
  return calder::platform::HasSSE() ? 1 : 0;
}
