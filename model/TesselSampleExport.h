#pragma once
// Export of one sample as a RIFF WAVE or an AIFF file: integer PCM (16-bit from 16-bit samples, 24-bit
// from float samples), the main loop (WAV "smpl"; AIFF "INST" with "MARK"), and the root key (AIFF).
// Runs on the user-interface thread.

#include <cstdint>

class CTesselSample;
class CTesselStream;

// Manufacturer and product codes written into the WAV "smpl" chunk (0: none in particular).
inline constexpr uint32_t kTesselSmplManufacturer = 0;
inline constexpr uint32_t kTesselSmplProduct = 0;

// Both write the whole file from the stream's current position and leave the stream's byte order as
// they found it. `outWidth` 2 gives 16-bit PCM, 3 or 4 gives 24-bit PCM. A sample without data gives
// the headers and no samples, with the stream's error 4.
void WriteWav(CTesselStream& stream, int outWidth, CTesselSample* sample);
void WriteAiff(int outWidth, CTesselSample* sample, CTesselStream& stream);

// The 80-bit IEEE 754 extended form of a sample rate, as the AIFF "COMM" chunk stores it.
void TsEncodeExtendedRate(uint32_t rate, uint8_t out[10]);
