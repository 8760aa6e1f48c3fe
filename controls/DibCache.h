#pragma once
// Skin bitmaps: the cached bitmap record with its mask region, the conversion of a mask into a
// region, the blit every skinned control draws through, and the process-wide cache that shares one
// bitmap and one region per {bitmap id, mask id} pair among all controls that show it.
//
// User-interface thread only. BlitDib moves the shared mask region while it draws, so two blits of
// one record never run at the same time.

#include <cstdint>
#include <unordered_map>

#include "platform/window/Gdi.h"
#include "platform/window/Resources.h"

struct DibBitmap {
  HBITMAP bitmap = nullptr;  // a DIB section; null when loading failed
  HRGN region = nullptr;     // the mask region; null without a mask
  int width = 0;             // the whole sheet, all frames
  int height = 0;

  // Replaces the bitmap with the resource `name` (LoadImageW, IMAGE_BITMAP, natural size). On
  // failure the bitmap is null and width and height keep their values.
  void Load(HINSTANCE module, LPCWSTR name, UINT flags);
  // Replaces the region with the one of monochrome mask `maskId`: black pixels inside.
  void LoadMask(uint32_t maskId, HINSTANCE module);
  // Deletes the bitmap and the region.
  void Free();
};

// Low 16 bits: the bitmap id; high 16 bits: the mask id (0 = none).
using DibId = uint32_t;
inline DibId MakeDibId(uint32_t bitmapId, uint32_t maskId) { return (bitmapId & 0xFFFF) | ((maskId & 0xFFFF) << 16); }

// A new region of every pixel whose colour lies outside colour +- tolerance (per channel,
// COLORREF values), built from one rectangle per run per row; null for a null bitmap.
HRGN BitmapToRegion(HBITMAP bitmap, COLORREF colour, COLORREF tolerance);

// Copies `source` of the record's bitmap to `dest`, clipped to the record's mask region placed at
// the destination's top-left corner. Stretches only when allowed and the sizes differ.
void BlitDib(const RECT& dest, HDC dc, const DibBitmap* dib, const RECT& source, bool allowStretch);

struct DibInfo {
  DibBitmap* dib = nullptr;
  UINT flags = 0;
  int references = 0;
};

class CDibCache {
 public:
  // The shared record of the pair, loaded on the first request (LR_CREATEDIBSECTION is added to
  // the flags); later requests ignore their flags. Null only when allocation fails.
  static DibBitmap* Acquire(uint32_t bitmapId, uint32_t maskId, UINT flags);
  // Gives one reference back; the last one deletes the record, and the cache with its last entry.
  static void Release(uint32_t bitmapId, uint32_t maskId);

  // The cache object, null while nothing is cached.
  static CDibCache* Instance();
  // The module skins load from: captured from the default resource module on the first Acquire of
  // the process and kept after that (tests and programs may set it first).
  static HINSTANCE ResourceModule();
  static void SetResourceModule(HINSTANCE module);

  size_t Count() const { return map_.size(); }
  const DibInfo* Find(uint32_t bitmapId, uint32_t maskId) const;

 private:
  std::unordered_map<DibId, DibInfo> map_;
};
