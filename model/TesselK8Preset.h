#pragma once
// Presets of the earlier bank generation ("K8P1"): fixed-layout big-endian byte records, read
// straight into the native model and written from it when a bank is exported in the legacy form.
// The legacy voice reads one voice record into a native voice; written in a native bank it
// produces native chunks like any other voice.
//
// Quantisation of the legacy form: volumes travel as whole decibels (-96..+10), output levels as
// whole percent, cord amounts, sample offsets, glide rates, LFO and filter settings as 7- or
// 8-bit fractions, envelope rates as 1/254 steps of the first half of the envelope table.

#include <cstdint>

#include "model/TesselPreset.h"
#include "model/TesselVoice.h"

class CTesselStream;

class CTesselK8Voice : public CTesselVoice {
public:
    // Reads one voice record at the stream's position.
    explicit CTesselK8Voice(CTesselStream& stream);
};

// Reads a "K8P1" body of bodyLength - 2 bytes (the chunk index has been read) into preset.
void TsReadK8Preset(CTesselStream& stream, CTesselPreset& preset, uint32_t bodyLength);
// Reads the name at the start of a "K8P1" body into a field of kTesselNameChars characters
// (windows-1252 widened, zero after the text).
void TsReadK8PresetName(CTesselStream& stream, char16_t* name);
// Writes the "K8P1" body of a preset.
void TsWriteK8Preset(CTesselStream& stream, const CTesselPreset& preset);

// The conversions of the legacy bytes, shared by the reader, the writer and the tests.
// A dB byte: -96..+10 whole decibels; reading gives the gain, writing truncates toward zero.
float TsK8DbByteToGain(int8_t byte);
int8_t TsK8GainToDbByte(float gain);
// A cord amount byte: -128 reads as -127; the amount is rounded to a whole percent.
float TsK8AmountFromByte(int8_t byte);
int8_t TsK8AmountToByte(float amount);
// An envelope level byte, symmetric: -1.0 writes -127 and -128 reads as -1.0.
float TsK8LevelFromByte(int8_t byte);
int8_t TsK8LevelToByte(float level);
