#pragma once
// The engine settings of an instrument: read from the settings key and applied when the engine
// (re)starts with a sample rate and block size, kept across a restart, reported to the user when
// the start fails, and written back when the document closes. User-interface thread.

#include "engine/TesselEngineStart.h"

class CTesselDoc;
class CTesselMidi;

// Reads the settings, restarts the engine with them and applies the rest; false when the restart
// was reported as failed (nothing else is applied then).
bool ApplyEngineSettings(CTesselDoc& document, int sampleRate, int blockSize);
// Stops the engine (keeping its current multisetup, the kept engine-wide parameters and the tempo
// mode) and starts a new one with the parameters; the result of ReportEngineStart.
bool RestartEngine(CTesselDoc& document, const TesselEngineStartParams& params);
// Shows what went wrong with a start (code 0: nothing); false when the instrument cannot go on.
bool ReportEngineStart(CTesselDoc& document, int code);
// Writes every setting that has a source back to the settings key (only with a running engine).
void SaveEngineSettings(CTesselDoc& document);
// A new MIDI mode releases every part.
void SetMidiMode(CTesselMidi* midi, int mode);
