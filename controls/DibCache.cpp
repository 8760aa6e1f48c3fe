// User-interface thread.
#include "controls/DibCache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Loads skin bitmaps and masks, turns each mask into a clip region, and draws frames through that
// region. Acquire looks up the id pair in a lazily created cache and, on a miss, lets the
// DibBitmap load its sheet and build its region through BitmapToRegion; Release undoes this by
// reference count. BlitDib then borrows a record, shifting its shared region for the length of one
// draw. Each successful Acquire needs one Release with the same ids, and the returned pointer is
// dead after the last one.
CDibCache* gCache = nullptr;
HINSTANCE gModule = nullptr;
// Kept apart from gModule because the default resource module may itself be null, and even then it
// is asked for only once.
bool gModuleCaptured = false;

// A growable RGNDATA: the header followed by the rectangles.
class RegionBuffer {
 public:
  RegionBuffer() { Reset(); }
  void Reset() {
    count_ = 0;
    // An inverted start, so that the first Append replaces left and top by its own; zero is enough
    // for right and bottom because pixel coordinates are not negative.
    bounds_ = RECT{INT_MAX, INT_MAX, 0, 0};
  }
  size_t Count() const { return count_; }
  void Append(const RECT& r) {
    // Reset keeps the storage, so rects_ may be longer than count_ and only the first count_
    // entries are valid.
    if (count_ == rects_.size()) rects_.resize(rects_.size() + kGrow);
    rects_[count_++] = r;
    bounds_.left = std::min(bounds_.left, r.left);
    bounds_.top = std::min(bounds_.top, r.top);
    bounds_.right = std::max(bounds_.right, r.right);
    bounds_.bottom = std::max(bounds_.bottom, r.bottom);
  }
  HRGN Create() const {
    std::vector<unsigned char> block(sizeof(RGNDATAHEADER) + rects_.size() * sizeof(RECT));
    RGNDATAHEADER header;
    header.nCount = static_cast<DWORD>(count_);
    header.rcBound = bounds_;
    std::memcpy(block.data(), &header, sizeof header);
    if (count_) std::memcpy(block.data() + sizeof header, rects_.data(), count_ * sizeof(RECT));
    return ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), reinterpret_cast<const RGNDATA*>(block.data()));
  }

 private:
  static constexpr size_t kGrow = 100;
  std::vector<RECT> rects_ = std::vector<RECT>(kGrow);
  size_t count_ = 0;
  RECT bounds_;
};

// Takes over the region made from the buffer: the first one becomes the result, later ones are
// merged and deleted. A part that could not be made is skipped and the result stays as it was.
void MergeInto(HRGN& result, const RegionBuffer& buffer) {
  HRGN part = buffer.Create();
  if (!part) return;
  if (!result) {
    result = part;
    return;
  }
  CombineRgn(result, result, part, RGN_OR);
  DeleteObject(part);
}

}  // namespace

void DibBitmap::Load(HINSTANCE module, LPCWSTR name, UINT flags) {
  if (bitmap) DeleteObject(bitmap);
  bitmap = static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, flags));
  if (!bitmap) return;
  BITMAP info;
  GetObjectW(bitmap, sizeof info, &info);
  width = info.bmWidth;
  height = info.bmHeight;
}

void DibBitmap::LoadMask(uint32_t maskId, HINSTANCE module) {
  if (region) DeleteObject(region);
  region = nullptr;
  auto mask = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(maskId), IMAGE_BITMAP, 0, 0, LR_MONOCHROME));
  if (!mask) return;
  // White with zero tolerance gives the range 255 to 255 in each channel, so only pure white falls
  // outside the region.
  region = BitmapToRegion(mask, 0x00FFFFFF, 0);
  DeleteObject(mask);
}

// Clearing the handles makes a second call harmless; width and height are left alone.
void DibBitmap::Free() {
  if (bitmap) DeleteObject(bitmap);
  if (region) DeleteObject(region);
  bitmap = nullptr;
  region = nullptr;
}

HRGN BitmapToRegion(HBITMAP bitmap, COLORREF colour, COLORREF tolerance) {
  if (!bitmap) return nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return nullptr;
  BITMAP source;
  GetObjectW(bitmap, sizeof source, &source);
  const int width = source.bmWidth;
  const int height = source.bmHeight;
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    if (dib) DeleteObject(dib);
    DeleteDC(memory);
    return nullptr;
  }
  HGDIOBJ oldDib = SelectObject(memory, dib);
  HDC sourceDc = CreateCompatibleDC(memory);
  if (!sourceDc) {
    SelectObject(memory, oldDib);
    DeleteObject(dib);
    DeleteDC(memory);
    return nullptr;
  }
  HGDIOBJ oldSource = SelectObject(sourceDc, bitmap);
  BitBlt(memory, 0, 0, width, height, sourceDc, 0, 0, SRCCOPY);

  const size_t stride = (static_cast<size_t>(width) * 4 + 3) & ~size_t{3};
  const auto channelRange = [](int c, int t, int* low, int* high) {
    *low = std::max(0, c - t);
    *high = std::min(255, c + t);
  };
  int lr, hr, lg, hg, lb, hb;
  channelRange(GetRValue(colour), GetRValue(tolerance), &lr, &hr);
  channelRange(GetGValue(colour), GetGValue(tolerance), &lg, &hg);
  channelRange(GetBValue(colour), GetBValue(tolerance), &lb, &hb);
  const auto* pixels = static_cast<const unsigned char*>(bits);
  // A 32-bit DIB pixel is stored blue, green, red, unused, hence the reversed indexes.
  const auto inRange = [&](const unsigned char* p) {
    return p[2] >= lr && p[2] <= hr && p[1] >= lg && p[1] <= hg && p[0] >= lb && p[0] <= hb;
  };

  constexpr size_t kBatch = 2000;
  RegionBuffer buffer;
  HRGN result = nullptr;
  for (int y = 0; y < height; ++y) {
    // Row y of the image is row height - 1 - y in memory.
    const unsigned char* row = pixels + static_cast<size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const int start = x;
      while (x < width && !inRange(row + static_cast<size_t>(x) * 4)) ++x;
      // In a row six pixels wide with pixels 2 to 4 outside the colour range, start is 2 and x
      // stops at 5, giving {2, y, 5, y + 1}. The right edge is exclusive, and the loop's own ++x
      // passes pixel 5, which is already known to match.
      if (x > start) {
        buffer.Append(RECT{start, y, x, y + 1});
        // Regions are built in batches, so one region call handles at most 2000 rectangles; the
        // rest goes in after the loops.
        if (buffer.Count() == kBatch) {
          MergeInto(result, buffer);
          buffer.Reset();
        }
      }
    }
  }
  MergeInto(result, buffer);

  SelectObject(sourceDc, oldSource);
  DeleteDC(sourceDc);
  SelectObject(memory, oldDib);
  DeleteObject(dib);
  DeleteDC(memory);
  return result;
}

void BlitDib(const RECT& dest, HDC dc, const DibBitmap* dib, const RECT& source, bool allowStretch) {
  if (!dib || !dib->bitmap) return;
  const int saved = SaveDC(dc);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, dib->bitmap);
  POINT origin{};
  GetWindowOrgEx(dc, &origin);
  // Clip regions use device coordinates while dest is logical. With dest.left 30 and a window
  // origin of 20, the region has to move by 10.
  const int dx = dest.left - origin.x;
  const int dy = dest.top - origin.y;
  if (dib->region) {
    OffsetRgn(dib->region, dx, dy);
    ExtSelectClipRgn(dc, dib->region, RGN_AND);
  }
  const int sw = RectWidth(source);
  const int sh = RectHeight(source);
  // Without stretching, the source size decides how much is copied, even when dest is smaller or
  // larger.
  if (!allowStretch || (sw == RectWidth(dest) && sh == RectHeight(dest))) {
    BitBlt(dc, dest.left, dest.top, sw, sh, memory, source.left, source.top, SRCCOPY);
  } else {
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, dest.left, dest.top, RectWidth(dest), RectHeight(dest), memory, source.left, source.top, sw, sh,
               SRCCOPY);
  }
  if (dib->region) {
    // The region belongs to every user of the record, so it must return to its origin or the next
    // blit would clip in the wrong place. The DC keeps its own copy of the clip.
    OffsetRgn(dib->region, -dx, -dy);
    ExtSelectClipRgn(dc, nullptr, RGN_COPY);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  RestoreDC(dc, saved);
}

DibBitmap* CDibCache::Acquire(uint32_t bitmapId, uint32_t maskId, UINT flags) {
  if (!gCache) gCache = new (std::nothrow) CDibCache;
  if (!gModuleCaptured) {
    if (!gModule) gModule = GetDefaultResourceModule();
    gModuleCaptured = true;
  }
  if (!gCache) return nullptr;
  const DibId key = MakeDibId(bitmapId, maskId);
  auto found = gCache->map_.find(key);
  if (found != gCache->map_.end()) {
    ++found->second.references;
    return found->second.dib;
  }
  auto* dib = new (std::nothrow) DibBitmap;
  if (!dib) return nullptr;
  dib->Load(gModule, MAKEINTRESOURCEW(bitmapId), flags | LR_CREATEDIBSECTION);
  if (maskId != 0) dib->LoadMask(maskId, gModule);
  // The record is cached even when its bitmap failed to load, so later requests for the pair share
  // the empty record without trying again; BlitDib draws nothing for it.
  gCache->map_.emplace(key, DibInfo{dib, flags, 1});
  return dib;
}

// A pair that is not cached is ignored.
void CDibCache::Release(uint32_t bitmapId, uint32_t maskId) {
  if (!gCache) return;
  auto found = gCache->map_.find(MakeDibId(bitmapId, maskId));
  if (found == gCache->map_.end()) return;
  if (found->second.references > 1) {
    --found->second.references;
    return;
  }
  found->second.dib->Free();
  delete found->second.dib;
  gCache->map_.erase(found);
  // gModule outlives the cache, so a cache created later loads from the same module.
  if (gCache->map_.empty()) {
    delete gCache;
    gCache = nullptr;
  }
}

CDibCache* CDibCache::Instance() { return gCache; }

HINSTANCE CDibCache::ResourceModule() { return gModule ? gModule : GetDefaultResourceModule(); }

// Records already cached keep their bitmaps. Passing null makes the next Acquire capture the
// default module again.
void CDibCache::SetResourceModule(HINSTANCE module) {
  gModule = module;
  gModuleCaptured = module != nullptr;
}

const DibInfo* CDibCache::Find(uint32_t bitmapId, uint32_t maskId) const {
  auto found = map_.find(MakeDibId(bitmapId, maskId));
  return found == map_.end() ? nullptr : &found->second;
}
