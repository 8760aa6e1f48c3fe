#pragma once
// The process-wide real-time object factory.
//
// The real-time objects that exist in a plain and an SSE variant (block buffers, sample
// oscillators with their creator, voice filters) and the effect loader are never made with a
// direct constructor call: everybody asks the one factory, which picks the class from the SSE
// flag that the caller passes (TesselUseSse(): the platform's probe, which the environment
// variable CALDER_FORCE_PLAIN turns off). Making the factory also takes a reference on the lookup
// tables of its sample rate and block size.
//
// Threads: user-interface thread only (engines are built there; the audio thread never calls the
// factory). Every "New" returns null when the allocation fails; the caller owns what it gets and
// deletes it through its virtual destructor.

#include <cstdint>
#include <memory>

#include "dsp/TesselTableSet.h"

class CTesselBuffer;
class UTsRTOscillatorCreator;
class CTesselRTOscillator;
class CTesselRTFilter;
class CTesselEffectLoader;
class CTesselMidi;
class CTesselFilterPluginList;

class UTesselCreator {
 public:
  UTesselCreator(int32_t sampleRate, int32_t blockSize);
  UTesselCreator(const UTesselCreator&) = delete;
  UTesselCreator& operator=(const UTesselCreator&) = delete;

  virtual UTsRTOscillatorCreator* NewOscillatorCreator(int useSse, int32_t frames);          // 0
  virtual CTesselBuffer* NewBuffer(int useSse, int32_t frames, bool stereo);                  // 1
  virtual CTesselRTOscillator* NewOscillator(int useSse, UTsRTOscillatorCreator* creator,
                                             int32_t sampleRate, int32_t frames);             // 2
  virtual CTesselRTFilter* NewFilter(int useSse, int32_t sampleRate, CTesselMidi* midi,
                                     int32_t frames, const CTesselFilterPluginList* filterTypes);   // 3
  virtual CTesselEffectLoader* NewEffectLoader();                                             // 4
  // Clears the process pointer when it names this factory and drops the table reference.
  virtual ~UTesselCreator();                                                                  // 5

  // The tables of this factory's sample rate and block size (null when they could not be built).
  const TesselTableRef& Tables() const { return tables; }

  int32_t sampleRate;
  int32_t blockSize;

 protected:
  TesselTableRef tables;
};

class UTesselPCCreator : public UTesselCreator {
 public:
  using UTesselCreator::UTesselCreator;

  UTsRTOscillatorCreator* NewOscillatorCreator(int useSse, int32_t frames) override;
  CTesselBuffer* NewBuffer(int useSse, int32_t frames, bool stereo) override;
  CTesselRTOscillator* NewOscillator(int useSse, UTsRTOscillatorCreator* creator,
                                     int32_t sampleRate, int32_t frames) override;
  CTesselRTFilter* NewFilter(int useSse, int32_t sampleRate, CTesselMidi* midi, int32_t frames,
                             const CTesselFilterPluginList* filterTypes) override;
  CTesselEffectLoader* NewEffectLoader() override;
};

// The process's factory, null when none exists.
UTesselCreator* TesselCreator();

// Makes and publishes a UTesselPCCreator with its tables when no factory exists; does nothing
// when one exists, whatever its values.
void CreateTesselCreator(int32_t sampleRate, int32_t blockSize);

// The engine start's rule: a factory of another sample rate or block size is deleted and a new
// one made. Engines that still run keep their own tables. Returns the process's factory.
UTesselCreator* EnsureTesselCreator(int32_t sampleRate, int32_t blockSize);

// Deletes the process's factory (process end).
void DeleteTesselCreator();

// The process's factory, or, before any exists (tests, tools), a factory of the caller's own for
// (sampleRate, blockSize), kept in `own`. Null only when that could not be made.
UTesselCreator* TesselCreatorOrOwn(int32_t sampleRate, int32_t blockSize, std::unique_ptr<UTesselCreator>* own);

// The SSE flag to pass to the factory: 1 when the platform reports SSE.
int TesselUseSse();
