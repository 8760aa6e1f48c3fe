#pragma once
// Scalar and element I/O shared by the sample chunk and the WAV/AIFF writers: every scalar passes
// through the platform's byte reversal with the stream's byte-order flag.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"

namespace tessel_sample_io {

inline CTesselPlatform& Platform() { return *gTesselPlatform; }

inline int GetByteOrder(CTesselStream& s) { return s.byteOrder; }
inline void SetByteOrder(CTesselStream& s, int order) { s.byteOrder = order; }
inline int GetError(CTesselStream& s) { return s.error; }
// The stream keeps the first error met.
inline void SetError(CTesselStream& s, int code) { s.SetError(code); }

inline bool ReadBytes(CTesselStream& s, void* dst, int n) { return s.Read(dst, n) == n; }
inline bool WriteBytes(CTesselStream& s, const void* src, int n) { return s.Write(src, n) == n; }

inline bool SkipBytes(CTesselStream& s, int n) {
  uint8_t scratch[64];
  while (n > 0) {
    const int k = n < 64 ? n : 64;
    if (!ReadBytes(s, scratch, k)) return false;
    n -= k;
  }
  return true;
}

inline void WriteZeros(CTesselStream& s, int n) {
  static const uint8_t zeros[64] = {};
  while (n > 0) {
    const int k = n < 64 ? n : 64;
    s.Write(zeros, k);
    n -= k;
  }
}

template <class T>
bool ReadScalar(CTesselStream& s, T& value) {
  uint8_t b[sizeof(T)];
  if (!ReadBytes(s, b, sizeof(T))) return false;
  Platform().ReverseBytes(b, sizeof(T), GetByteOrder(s));
  std::memcpy(&value, b, sizeof(T));
  return true;
}

template <class T>
void WriteScalar(CTesselStream& s, T value) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  Platform().ReverseBytes(b, sizeof(T), GetByteOrder(s));
  s.Write(b, sizeof(T));
}

inline bool ReadU8(CTesselStream& s, uint8_t& v) { return ReadBytes(s, &v, 1); }
inline bool ReadU16(CTesselStream& s, uint16_t& v) { return ReadScalar(s, v); }
inline bool ReadU32(CTesselStream& s, uint32_t& v) { return ReadScalar(s, v); }
inline bool ReadF32(CTesselStream& s, float& v) { return ReadScalar(s, v); }
inline bool ReadF64(CTesselStream& s, double& v) { return ReadScalar(s, v); }
inline void WriteU8(CTesselStream& s, uint8_t v) { s.Write(&v, 1); }
inline void WriteU16(CTesselStream& s, uint16_t v) { WriteScalar(s, v); }
inline void WriteU32(CTesselStream& s, uint32_t v) { WriteScalar(s, v); }
inline void WriteF32(CTesselStream& s, float v) { WriteScalar(s, v); }
inline void WriteF64(CTesselStream& s, double v) { WriteScalar(s, v); }

// A 32-character UTF-16 field stored raw, little-endian, 64 bytes.
inline bool ReadWide(CTesselStream& s, char16_t* field) {
  uint8_t b[kTesselNameChars * 2];
  if (!ReadBytes(s, b, sizeof b)) return false;
  for (int i = 0; i < kTesselNameChars; ++i) field[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return true;
}

inline void WriteWide(CTesselStream& s, const char16_t* field) {
  uint8_t b[kTesselNameChars * 2];
  for (int i = 0; i < kTesselNameChars; ++i) {
    b[2 * i] = static_cast<uint8_t>(field[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>(field[i] >> 8);
  }
  s.Write(b, sizeof b);
}

// Reads `bytes` bytes of `width`-byte elements in one call, reversing each by the stream's order.
inline bool ReadElements(CTesselStream& s, void* dst, int width, int bytes) {
  if (!ReadBytes(s, dst, bytes)) return false;
  const int order = GetByteOrder(s);
  if (order != 1) {
    auto* p = static_cast<uint8_t*>(dst);
    for (int i = 0; i + width <= bytes; i += width) Platform().ReverseBytes(p + i, width, order);
  }
  return true;
}

// Writes `bytes` bytes of `width`-byte elements, each reversed by the stream's order; the caller's
// buffer is left as it is.
inline void WriteElements(CTesselStream& s, const void* src, int width, int bytes) {
  const int order = GetByteOrder(s);
  if (order == 1) {
    s.Write(src, bytes);
    return;
  }
  constexpr int kPiece = 1 << 16;
  std::vector<uint8_t> piece(static_cast<size_t>(bytes < kPiece ? bytes : kPiece));
  const auto* in = static_cast<const uint8_t*>(src);
  for (int done = 0; done < bytes;) {
    int n = bytes - done < kPiece ? bytes - done : kPiece;
    n -= n % width;
    if (n == 0) n = bytes - done;
    std::memcpy(piece.data(), in + done, static_cast<size_t>(n));
    for (int i = 0; i + width <= n; i += width) Platform().ReverseBytes(piece.data() + i, width, order);
    s.Write(piece.data(), n);
    done += n;
  }
}

// The counted reference a sample keeps on the file stream it was read from (null for other streams).
inline CTesselFileStream* KeepStream(CTesselStream& s) {
  auto* file = dynamic_cast<CTesselFileStream*>(&s);
  if (file != nullptr) file->AddRef();
  return file;
}
inline void ReleaseKeptStream(CTesselFileStream* s) { s->Release(); }
inline int KeptStreamRefCount(CTesselFileStream* s) { return s->RefCount(); }

}  // namespace tessel_sample_io
