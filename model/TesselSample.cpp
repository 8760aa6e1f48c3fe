// The sample model: reading and writing the sample chunk, copying, rhythm annotations, loop repair.
// Runs on the user-interface thread (and the bank loading and saving thread).

#include "model/TesselSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/TesselSampleIo.h"
#include "model/TesselSampleLoader.h"
#include "model/TesselStreamSample.h"

using namespace tessel_sample_io;

namespace {

// Every channel block begins with this many frames before frame 0. GetChannelData skips them,
// while code that uses channelData directly sees them.
constexpr int kLeadIn = kTesselSampleLeadInFrames;
// Samples converted or copied per pass through a temporary buffer.
constexpr int kPieceSamples = 65536;

// Where the sample body ends at the latest: the end of the chunk being read (when a chunk reader
// encloses the body), else the end of the stream.
int64_t BodyLimit(CTesselStream& s) {
  // A negative readLimit means that no chunk reader encloses the body. Otherwise the smaller of
  // the two ends counts, so a chunk that claims to run past the stream is still cut at the
  // stream's end.
  const int64_t length = s.GetLength();
  return s.readLimit >= 0 && s.readLimit < length ? s.readLimit : length;
}

bool IsTag(const TesselTag& tag, const TesselTag& expected) { return tag == expected; }

// ReadSideChunks uses this to notice that it has run into something that is not a chunk header.
// The cast to an unsigned byte makes the range test independent of whether char is signed.
bool IsPrintableTag(const TesselTag& tag) {
  for (char ch : tag.c) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b > 0x7F) return false;
  }
  return true;
}

// Shared by the list copy and by BuildSlices, whose first slice of every beat carries the beat's
// tempo and group fields along with its position.
void CopyMarkerFields(CTsBeatMarker* to, const CTsBeatMarker& from) {
  to->position = from.position;
  to->barTempo = from.barTempo;
  to->tempoAnchor = from.tempoAnchor;
  to->groupStart = from.groupStart;
  to->groupValue1 = from.groupValue1;
  to->groupValue2 = from.groupValue2;
}

// Inserts before the first element with a strictly greater position, so equal positions keep their
// order of insertion: 20 put into 10, 20, 20, 30 lands at index 3. Null slots are passed over, and
// with no greater element the new one goes to the end.
template <class List, class Element>
void InsertOrdered(List* list, Element* element) {
  const int n = list->Count();
  int index = n;
  for (int i = 0; i < n; ++i) {
    auto* other = static_cast<Element*>(list->GetAt(i));
    if (other != nullptr && other->position > element->position) {
      index = i;
      break;
    }
  }
  list->InsertAt(element, index);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

int16_t TsFloatToPcm16(float x) {
  // A NaN is the one value unequal to itself. It would pass through the clamp, and converting it
  // to an integer is undefined.
  if (!(x == x)) return 0;
  const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
  // Scaling by 32767 keeps both ends symmetric (-1.0 gives -32767), and the cast drops the
  // fraction toward zero: 0.5 gives 16383.
  return static_cast<int16_t>(static_cast<int32_t>(clipped * 32767.0));
}

int32_t TsFloatToPcm24(float x) {
  if (!(x == x)) return 0;
  const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
  // As for 16 bits, with the largest 24-bit value: 1.0 gives 8388607 and 0.5 gives 4194303. The
  // result is held in the low part of a 32-bit integer.
  return static_cast<int32_t>(clipped * 8388607.0);
}

// ---------------------------------------------------------------------------------------------
// Records

void CTsSampleLoopZone::Write(CTesselStream& s) const {
  // The stored end is exclusive, one past the last loop frame. firstSlice is not stored, since
  // BuildSlices works it out again.
  WriteU32(s, static_cast<uint32_t>(start));
  WriteU32(s, static_cast<uint32_t>(end));
}

CTsSampleLoopZone* CTsSampleLoopZone::Read(CTesselStream& s) {
  uint32_t a = 0, b = 0;
  if (!ReadU32(s, a) || !ReadU32(s, b)) return nullptr;
  return new CTsSampleLoopZone(static_cast<int32_t>(a), static_cast<int32_t>(b));
}

void CTsBeatMarker::Write(CTesselStream& s) {
  // Writing also tidies the marker in memory: a tempo without an anchor and group values without a
  // group start are set to zero, so that file and memory agree. This is why the method is not
  // const.
  if (!tempoAnchor) barTempo = 0.0;
  if (groupStart == 0) groupValue1 = groupValue2 = 0;
  // Record version 2, 28 bytes in all, with the bar tempo as a double at the end. The field order
  // must match Read.
  WriteU32(s, 2);
  WriteU32(s, static_cast<uint32_t>(position));
  WriteU16(s, tempoAnchor ? 1 : 0);
  WriteU16(s, groupStart);
  WriteU32(s, static_cast<uint32_t>(groupValue1));
  WriteU32(s, static_cast<uint32_t>(groupValue2));
  WriteF64(s, barTempo);
}

CTsBeatMarker* CTsBeatMarker::Read(CTesselStream& s) {
  uint32_t version = 0, position = 0;
  // Two layouts are accepted. Version 1 has a 32-bit whole-number tempo right after the position;
  // version 2 drops that field and ends with a double instead. Any other version gives null, which
  // ends the caller's loop.
  if (!ReadU32(s, version) || (version != 1 && version != 2) || !ReadU32(s, position)) return nullptr;
  uint32_t oldTempo = 0;
  if (version == 1 && !ReadU32(s, oldTempo)) return nullptr;
  uint16_t anchor = 0, group = 0;
  uint32_t v1 = 0, v2 = 0;
  if (!ReadU16(s, anchor) || !ReadU16(s, group) || !ReadU32(s, v1) || !ReadU32(s, v2)) return nullptr;
  // Holds the version 1 tempo for now; for version 2 oldTempo is still 0 and the next read
  // replaces the value.
  double bar = static_cast<double>(static_cast<int32_t>(oldTempo));
  if (version == 2 && !ReadF64(s, bar)) return nullptr;
  // Allocated once every field has been read, so the early returns above have nothing to free.
  auto* m = new CTsBeatMarker;
  m->position = static_cast<int32_t>(position);
  m->barTempo = bar;
  m->tempoAnchor = anchor != 0;
  m->groupStart = group;
  m->groupValue1 = static_cast<int32_t>(v1);
  m->groupValue2 = static_cast<int32_t>(v2);
  return m;
}

// A ten-byte record. level and beatInGroup are left out because they are derived: BuildSlices
// assigns them to the onsets it matches with markers.
void CTsNoteOnset::Write(CTesselStream& s) const {
  WriteU32(s, static_cast<uint32_t>(position));
  WriteF32(s, strength);
  WriteU16(s, active ? 1 : 0);
}

CTsNoteOnset* CTsNoteOnset::Read(CTesselStream& s) {
  uint32_t position = 0;
  float strength = 0.0f;
  uint16_t active = 0;
  if (!ReadU32(s, position) || !ReadF32(s, strength) || !ReadU16(s, active)) return nullptr;
  auto* o = new CTsNoteOnset;
  o->position = static_cast<int32_t>(position);
  o->strength = strength;
  o->active = active != 0;
  return o;
}

CTesselObject* CTsSampleLoopZoneList::CreateFromStream(CTesselStream& s) { return CTsSampleLoopZone::Read(s); }

CTesselObject* CTsSampleLoopZoneList::CreateCopy(const CTesselObject& element) {
  const auto* from = static_cast<const CTsSampleLoopZone*>(&element);
  auto* z = new CTsSampleLoopZone(from->start, from->end);
  // firstSlice is an index into the sample's slice list, so it holds for the copy only until that
  // sample's BuildSlices sets it anew.
  z->firstSlice = from->firstSlice;
  return z;
}

CTesselObject* CTsBeatMarkerList::CreateFromStream(CTesselStream& s) { return CTsBeatMarker::Read(s); }

CTesselObject* CTsBeatMarkerList::CreateCopy(const CTesselObject& element) {
  auto* m = new CTsBeatMarker;
  CopyMarkerFields(m, static_cast<const CTsBeatMarker&>(element));
  return m;
}

void CTsBeatMarkerList::InsertByPosition(CTsBeatMarker* marker) { InsertOrdered(this, marker); }

CTesselObject* CTsNoteOnsetList::CreateFromStream(CTesselStream& s) { return CTsNoteOnset::Read(s); }

CTesselObject* CTsNoteOnsetList::CreateCopy(const CTesselObject& element) {
  const auto* from = static_cast<const CTsNoteOnset*>(&element);
  auto* o = new CTsNoteOnset;
  o->position = from->position;
  o->strength = from->strength;
  o->level = from->level;
  o->active = from->active;
  o->beatInGroup = from->beatInGroup;
  return o;
}

void CTsNoteOnsetList::InsertByPosition(CTsNoteOnset* onset) { InsertOrdered(this, onset); }

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

CTesselSample::CTesselSample() { Reset(); }

CTesselSample::~CTesselSample() {
  // The class is named because a destructor cannot reach an override in a derived class. The
  // stream goes first, while state and contentId, which decide whether its file is deleted, are
  // still in place.
  CTesselSample::ReleaseStream();
  FreeChannelData();
  DeleteLists();
}

// Overwrites the list pointers without looking at them, so DeleteLists has to run before it, as in
// Reset.
void CTesselSample::MakeLists() {
  loopZones = new CTsSampleLoopZoneList;
  beats = new CTsBeatMarkerList;
  onsets = new CTsNoteOnsetList;
  secondMarkers = new CTsBeatMarkerList;
  thirdMarkers = new CTsBeatMarkerList;
  slices = new CTsBeatMarkerList;
}

void CTesselSample::DeleteLists() {
  delete loopZones;
  delete beats;
  delete onsets;
  delete secondMarkers;
  delete thirdMarkers;
  delete slices;
  // The pointers are cleared because the object may live on: between this call and MakeLists it
  // has no lists at all, and methods that walk them must not run.
  loopZones = nullptr;
  beats = secondMarkers = thirdMarkers = slices = nullptr;
  onsets = nullptr;
  fadeLinear.clear();
  fadeSine.clear();
  fadeLength = 0;
}

// Returns the sample to an empty, modified, 44100 Hz, 16-bit mono state. The constructor calls it
// as well, so the pointers tested here need null initial values. The stream is given up directly
// and not through ReleaseStream, so kStateDeletePoolFile has no effect on this path.
void CTesselSample::Reset() {
  if (stream != nullptr) {
    ReleaseKeptStream(stream);
    stream = nullptr;
  }
  // Must come before the format fields below are changed: the number of bytes to free is computed
  // from the block's current width and frame count.
  FreeChannelData();
  DeleteLists();
  MakeLists();
  std::memset(name, 0, sizeof name);
  std::memset(category, 0, sizeof category);
  // A fresh identity. IsSameAs compares it first, so two samples made separately normally differ
  // even with equal contents.
  randomId = static_cast<uint32_t>(Platform().Random32());
  for (int c = 0; c < 2; ++c) dataOffset[c] = lastFrameOffset[c] = loopStartOffset[c] = loopEndOffset[c] = 0;
  sideChunkOffset = 0;
  sampleRate = 44100;
  extraWord = 0;
  loopKind = formatFlag2 = loopInRelease = formatFlag4 = 0;
  channelMode = 1;
  legacyWord1 = legacyWord2 = 0;
  dataBytes = 0;
  frameCount = 0;
  width = 2;
  rootKey = 60;
  floatSource = true;
  writeMemoryWidth = false;
  useCount = 0;
  poolNumber = -1;
  poolFile = {};
  std::memset(contentId, 0, sizeof contentId);
  state = kStateModified;
  loadKindFour = false;
  tripleSubdivision = false;
  tempo = 0.0f;
}

// Frees the old blocks before it changes the format, then allocates one block for each channel. It
// either succeeds completely or leaves no block behind: when the second allocation fails, the
// first is given back. The format fields keep their new values even then.
bool CTesselSample::AllocateChannelData(int frames, int bytesPerSample) {
  FreeChannelData();
  width = static_cast<int16_t>(bytesPerSample);
  frameCount = frames;
  dataBytes = frames * bytesPerSample;
  const int bytes = GetChannelBlockBytes();
  channelData[0] = static_cast<uint8_t*>(Platform().AllocateDataPages(bytes, 1));
  if (channelData[0] == nullptr) return false;
  if (IsStereo()) {
    channelData[1] = static_cast<uint8_t*>(Platform().AllocateDataPages(bytes, 1));
    if (channelData[1] == nullptr) {
      FreeChannelData();
      return false;
    }
  } else {
    // A mono sample has one block that both pointers share, so code may read either channel.
    // FreeChannelData compares the two pointers to free the block once.
    channelData[1] = channelData[0];
  }
  return true;
}

void CTesselSample::FreeChannelData() {
  // ReadChannel may have queued reads for this sample, so the loader has to be told before the
  // pages are freed.
  if (dataLoader != nullptr) dataLoader->Forget(this);
  const int bytes = GetChannelBlockBytes();
  if (channelData[1] != nullptr && channelData[1] != channelData[0]) Platform().FreePages(channelData[1], bytes);
  if (channelData[0] != nullptr) Platform().FreePages(channelData[0], bytes);
  channelData[0] = channelData[1] = nullptr;
}

void* CTesselSample::GetChannelData(int c) const {
  if (c < 0 || c > 1 || channelData[c] == nullptr) return nullptr;
  // The address of frame 0, past the lead-in. Null is returned for a channel other than 0 and 1
  // and for one without a block, so callers have to test the result.
  return channelData[c] + kLeadIn * width;
}

float* CTesselSample::GetFloatDataOf(int c) const {
  // In memory, four-byte samples are floats; for other widths there is no float view and the
  // result is null.
  return width == 4 ? static_cast<float*>(GetChannelData(c)) : nullptr;
}

// Counts the audio frames alone, without the lead-in and the frames after the end that the
// allocated blocks also hold.
int CTesselSample::GetMemorySize() const { return width * frameCount * (IsStereo() ? 2 : 1); }

void CTesselSample::SetLoop(int32_t start, int32_t last) {
  // The first zone goes; the others move up and the new one is appended.
  auto* kept = new CTsSampleLoopZoneList;
  // Zones 1 and up are detached from the old list as they move, so that deleting it takes just
  // zone 0 and no zone belongs to two lists.
  for (int i = 1; i < loopZones->Count(); ++i) {
    kept->InsertAt(loopZones->GetAt(i), kept->Count());
    loopZones->DetachAt(i);
  }
  delete loopZones;
  loopZones = kept;
  // The parameter names the last frame inside the loop while a zone stores an exclusive end:
  // SetLoop(100, 199) stores 100 and 200.
  loopZones->InsertAt(new CTsSampleLoopZone(start, last + 1), loopZones->Count());
}

void CTesselSample::GetLoop(int32_t* start, int32_t* end) const {
  // The first zone is the main loop. Without one the whole sample is returned, from 0 to
  // frameCount, again with an exclusive end.
  if (const CTsSampleLoopZone* z = loopZones->At(0)) {
    *start = z->start;
    *end = z->end;
  } else {
    *start = 0;
    *end = frameCount;
  }
}

int CTesselSample::FindBuffer(void** /*buffer*/, double /*frame*/, int /*channel*/) { return -1; }

void CTesselSample::QueryWithOutput(int* out, int /*unused*/, int third) {
  if (third == 0 && out != nullptr) *out = 0;
}

void CTesselSample::ReleaseStream() {
  if (stream == nullptr) return;
  // The file is deleted through the stream, so this has to happen before the stream is released.
  if (state & kStateDeletePoolFile) DeleteSourceFile();
  ReleaseKeptStream(stream);
  stream = nullptr;
}

void CTesselSample::ReleaseStreamIfUnshared() {
  // Leaves the stream open when the sample does not come from a pool file (pool number -1) or when
  // another holder still has a reference to it.
  if (stream == nullptr || poolNumber == -1 || KeptStreamRefCount(stream) > 1) return;
  ReleaseStream();
}

void CTesselSample::DeleteSourceFile() {
  if (stream == nullptr) return;
  // A content id with any nonzero byte keeps the file on disk, even when its deletion was asked
  // for.
  for (uint8_t b : contentId) {
    if (b != 0) return;
  }
  stream->Delete();
}

// Copies the raw block from its very start, lead-in included, so the target has the same layout
// and not just the audio. At most one block is copied; the rest of a larger target is not touched.
bool CTesselSample::CopyChannelBlock(void* dst, int bytes, int channel) {
  if (channel < 0 || channel > 1 || channelData[channel] == nullptr || dst == nullptr) return false;
  std::memcpy(dst, channelData[channel], static_cast<size_t>(std::min(bytes, GetChannelBlockBytes())));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Names

namespace {
std::u16string FieldText(const char16_t* field) {
  // A name may fill the whole field without a terminator, so the length is bounded by the field
  // size as well as by a zero.
  int n = 0;
  while (n < kTesselNameChars && field[n] != 0) ++n;
  return std::u16string(field, static_cast<size_t>(n));
}

void SetField(char16_t* field, const char16_t* text, int n) {
  // The whole field is cleared first because IsSameAs compares it byte by byte: leftovers of a
  // longer old name would make equal names differ. A null text therefore gives an empty name.
  std::memset(field, 0, kTesselNameChars * sizeof(char16_t));
  const int limit = std::min(n, kTesselNameChars);
  for (int i = 0; text != nullptr && i < limit && text[i] != 0; ++i) field[i] = text[i];
  Platform().CleanWideField(field, kTesselNameChars);
}
}  // namespace

std::u16string CTesselSample::GetName() const { return FieldText(name); }
std::u16string CTesselSample::GetCategory() const { return FieldText(category); }

// The buffer is zeroed and then filled up to n characters, so a name of n or more characters
// leaves no room for a terminator: with n = 8, a ten-character name gives eight characters and no
// zero.
void CTesselSample::CopyName(char16_t* buffer, int n) const {
  if (buffer == nullptr || n <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(n) * sizeof(char16_t));
  const int limit = std::min(n, kTesselNameChars);
  for (int i = 0; i < limit && name[i] != 0; ++i) buffer[i] = name[i];
}

void CTesselSample::SetName(const char16_t* text, int n) {
  SetField(name, text, n);
  // The flag stays set until Write or a new read clears state.
  state |= kStateModified;
}

void CTesselSample::SetCategory(const char16_t* text, int n) {
  SetField(category, text, n);
  state |= kStateModified;
}

bool CTesselSample::HasAudioData() const {
  // A file-backed sample counts as having data although its channel pointers may be null, so code
  // that needs the blocks in memory must also check for that, as ClearGuardFrames does.
  if (IsFileBacked()) return true;
  return channelData[0] != nullptr && (!IsStereo() || channelData[1] != nullptr);
}

// ---------------------------------------------------------------------------------------------
// Comparison and annotations

bool CTesselSample::IsSameAs(const CTesselSample& o) const {
  // Compares identity and format first, then the annotations, then the names. The audio itself,
  // the second and third markers and the tempo are not compared, so equality rests largely on
  // randomId.
  if (randomId != o.randomId || sampleRate != o.sampleRate || loopKind != o.loopKind ||
      formatFlag2 != o.formatFlag2 || loopInRelease != o.loopInRelease || formatFlag4 != o.formatFlag4 ||
      channelMode != o.channelMode || width != o.width || dataBytes != o.dataBytes || frameCount != o.frameCount) {
    return false;
  }
  // Equal counts are needed before the loops below, which index both lists with one counter.
  if (loopZones->Count() != o.loopZones->Count() || beats->Count() != o.beats->Count() ||
      onsets->Count() != o.onsets->Count()) {
    return false;
  }
  for (int i = 0; i < loopZones->Count(); ++i) {
    const CTsSampleLoopZone* a = loopZones->At(i);
    const CTsSampleLoopZone* b = o.loopZones->At(i);
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && (a->start != b->start || a->end != b->end)) return false;
  }
  for (int i = 0; i < beats->Count(); ++i) {
    const CTsBeatMarker* a = beats->At(i);
    const CTsBeatMarker* b = o.beats->At(i);
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && (a->position != b->position || a->barTempo != b->barTempo || a->tempoAnchor != b->tempoAnchor)) {
      return false;
    }
  }
  for (int i = 0; i < onsets->Count(); ++i) {
    const CTsNoteOnset* a = onsets->At(i);
    const CTsNoteOnset* b = o.onsets->At(i);
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && (a->position != b->position || a->strength != b->strength || a->active != b->active)) return false;
  }
  // Whole fields are compared, including what follows the terminator; this works because SetField
  // zeroes the rest.
  return std::memcmp(name, o.name, sizeof name) == 0 && std::memcmp(category, o.category, sizeof category) == 0;
}

// Finds the onset closest to a position within the tolerance, and also sets its level, held to -1
// to 3. On a tie the earlier one in the list wins: for position 100 and tolerance 10, onsets at 90
// and 110 give 90. With no onset in reach nothing changes and null comes back.
CTsNoteOnset* CTesselSample::FindOnsetNear(int32_t position, int level, int tolerance) {
  CTsNoteOnset* best = nullptr;
  int64_t bestDistance = 0;
  for (int i = 0; i < onsets->Count(); ++i) {
    CTsNoteOnset* o = onsets->At(i);
    if (o == nullptr) continue;
    // Taken in 64 bits, since the difference of two 32-bit positions may not fit in 32.
    const int64_t distance = std::llabs(static_cast<int64_t>(o->position) - position);
    if (distance > tolerance) continue;
    if (best == nullptr || distance < bestDistance) {
      best = o;
      bestDistance = distance;
    }
  }
  if (best != nullptr) best->level = level < -1 ? -1 : std::min(level, 3);
  return best;
}

// Works out a tempo for each anchor first and then the sample's average. Without beats or a sample
// rate, everything keeps its old value.
void CTesselSample::EstimateTempo() {
  const int n = beats->Count();
  const double rate = static_cast<double>(sampleRate);
  if (n == 0 || rate <= 0.0) return;

  // Bar tempos: each anchor gets the mean beat length of the markers up to the next anchor (or to
  // the end of the sample for the last one).
  auto setBarTempo = [rate](CTsBeatMarker* anchor, int64_t next, int count) {
    const double interval = static_cast<double>(next - anchor->position);
    // Example at 44100 Hz: 88200 frames to the next anchor with 4 beats is 22050 frames or 0.5 s a
    // beat, so 120 bpm. An interval that is empty or runs backward leaves the anchor's tempo
    // alone.
    if (interval > 0.0 && count > 0) anchor->barTempo = 60.0 / (interval / count / rate);
  };
  CTsBeatMarker* anchor = nullptr;
  int since = 0;
  for (int i = 0; i < n; ++i) {
    CTsBeatMarker* m = beats->At(i);
    if (m == nullptr) continue;
    if (m->tempoAnchor) {
      if (anchor != nullptr) setBarTempo(anchor, m->position, since);
      anchor = m;
      since = 0;
    }
    // The anchor counts itself, which makes the number of markers equal to the number of intervals
    // up to the next anchor. Markers before the first anchor belong to none and are skipped.
    if (anchor != nullptr) ++since;
  }
  if (anchor != nullptr) setBarTempo(anchor, frameCount, since);

  // Average tempo over the beat intervals. The last interval runs to the end of the sample and only
  // counts when it is a plausible beat (or when there are few markers). The mean is taken over the
  // intervals actually summed.
  double sum = 0.0;
  int summed = 0;
  for (int i = 0; i < n; ++i) {
    const CTsBeatMarker* m = beats->At(i);
    if (m == nullptr) continue;
    const CTsBeatMarker* next = nullptr;
    for (int j = i + 1; j < n && next == nullptr; ++j) next = beats->At(j);
    const double interval = static_cast<double>((next != nullptr ? next->position : frameCount) - static_cast<int64_t>(m->position));
    if (interval <= 0.0) continue;
    const double bpm = 60.0 / (interval / rate);
    // Example at 44100 Hz with eight markers: a tail of 11025 frames is 240 bpm and is counted,
    // while one of 4410 frames would be 600 bpm and is left out.
    if (next == nullptr && n > 4 && !(bpm > 45.0 && bpm < 300.0)) continue;
    sum += bpm;
    ++summed;
  }
  // This is the mean of the tempos, not of the interval lengths: 100 and 200 bpm give 150. When no
  // interval qualified, the old tempo stays.
  if (sum != 0.0) tempo = static_cast<float>(sum / summed);
}

TsSubdivision CTesselSample::ChooseSubdivision(int d) const {
  const int base = tripleSubdivision ? 3 : 4;
  // u is the slice length if the beat is cut into the usual 4 parts, or 3 for triple subdivision.
  // The branches below compare it with the minimum length s to pick a coarser or finer cut.
  const int u = d / base;
  const double r = static_cast<double>(sampleRate);
  // Minimum slice length, 55 ms, computed in single precision.
  const float s = static_cast<float>(r * 0.01) + (static_cast<float>(r * 0.04) + static_cast<float>(r * 0.01) * 0.5f);
  int n = base;
  // At 44100 Hz s is about 2425 frames. A beat of 22050 gives u = 5512, between 2s and 4s, so it
  // keeps 4 slices; 11025 gives u = 2756, so 2 slices; 8820 gives u = 2205, below s, so 1. With a
  // sample rate of 0 the base count is kept.
  if (s > 0.0f && !(2.0f * s <= static_cast<float>(u) && static_cast<float>(u) <= 4.0f * s)) {
    if (static_cast<float>(u) < s) {
      n = 1;
    } else if (static_cast<float>(u) < 2.0f * s) {
      n = 2;
    } else {
      // Slices stay at least one frame apart (this also keeps the count within int).
      const float q = std::min({static_cast<float>(d) / (3.0f * s), static_cast<float>(std::max(d, 1)), 1.0e9f});
      if (tripleSubdivision) {
        n = static_cast<int>(q + 1.0f);
        n -= n % 3;
      } else {
        // Rounds q to a multiple of 4. A beat of 44100 frames at 44100 Hz gives q of about 6.06,
        // so 8 slices; the triple branch makes 7 of it and cuts that to 6.
        n = static_cast<int>(q + 2.0f);
        n -= n % 4;
      }
      // Rounding down can reach 0 for a small q (1 + 2 = 3, cut to 0), and the count is a divisor
      // in the return value.
      n = std::max(n, 1);
    }
  }
  return {n, 1.0 / n};
}

// Derives everything that depends on the markers: onset levels, slices, fade tables and every
// zone's first slice. It replaces earlier results, so it may be called again, and it needs the
// final beats, tempo, rate and frame count. At 120 bpm and 44100 Hz the matching tolerance is 918
// frames; without a tempo it is 0 and only exact positions match.
void CTesselSample::BuildSlices() {
  // One 24th of a beat in frames.
  const int tolerance = tempo > 0.0f ? static_cast<int>(std::min(60.0 / tempo * sampleRate / 24.0, double{INT32_MAX})) : 0;
  const int n = beats->Count();
  // The end of beat i: the next marker that exists, or the end of the sample for the last beat.
  // The level pass and the slice pass share it, so both see the same beat lengths.
  auto nextPosition = [this, n](int i) -> int64_t {
    for (int j = i + 1; j < n; ++j) {
      if (const CTsBeatMarker* m = beats->At(j)) return m->position;
    }
    return frameCount;
  };

  // Onset levels: beats 3 (and their place in the group), second markers 2, third markers 0, the
  // thirds of each beat 1; later steps overwrite earlier ones.
  int counter = 0;
  for (int i = 0; i < n; ++i) {
    const CTsBeatMarker* m = beats->At(i);
    if (m == nullptr) continue;
    // The place in the group restarts at each group start and advances with every beat, whether or
    // not an onset was found there: group starts on beats 0 and 4 give 0, 1, 2, 3, 0, 1.
    if (m->groupStart) counter = 0;
    if (CTsNoteOnset* o = FindOnsetNear(m->position, 3, tolerance)) o->beatInGroup = counter;
    ++counter;
  }
  for (int i = 0; i < secondMarkers->Count(); ++i) {
    if (const CTsBeatMarker* m = secondMarkers->At(i)) FindOnsetNear(m->position, 2, tolerance);
  }
  for (int i = 0; i < thirdMarkers->Count(); ++i) {
    if (const CTsBeatMarker* m = thirdMarkers->At(i)) FindOnsetNear(m->position, 0, tolerance);
  }
  for (int i = 0; i < n; ++i) {
    const CTsBeatMarker* m = beats->At(i);
    if (m == nullptr) continue;
    const double span = static_cast<double>(nextPosition(i) - m->position);
    // For a beat of 22050 frames at position 0 this looks near frames 7349 and 14699.
    FindOnsetNear(static_cast<int32_t>(m->position + span * 0.333333), 1, tolerance);
    FindOnsetNear(static_cast<int32_t>(m->position + span * 0.666666), 1, tolerance);
  }

  // Slices: each beat divided into ChooseSubdivision's count. The positions are gathered first and
  // ordered once (a stable sort keeps equal positions in the order they were made, as inserting each
  // before the first greater position would), so that many slices cost n log n, not n squared.
  struct Slice {
    int32_t position;
    const CTsBeatMarker* beat;  // the beat a slice 0 copies; null for the others
  };
  // Far more slices than any tempo and subdivision gives a real sample (10 minutes at 240 bpm in
  // sixteenths is 38400): damaged markers must not make a reader build millions.
  constexpr int64_t kMaxSlices = 65536;
  std::vector<Slice> made;
  for (int i = 0; i < n; ++i) {
    const CTsBeatMarker* m = beats->At(i);
    if (m == nullptr) continue;
    // Positions from a damaged file may lie further apart than an int can hold, so the distance is
    // clamped. A negative distance leads to a single slice.
    const int d = static_cast<int>(std::clamp<int64_t>(nextPosition(i) - m->position, INT32_MIN, INT32_MAX));
    const TsSubdivision sub = ChooseSubdivision(d);
    // A sample has at most one slice per frame: the count is bounded by the frames left (only
    // damaged marker positions reach beyond them).
    const int64_t room = std::min<int64_t>(static_cast<int64_t>(frameCount) + n, kMaxSlices) -
                         static_cast<int64_t>(made.size());
    if (room <= 0) break;
    // The beat itself always gets its slice once there is room for one; the remaining room only
    // limits how finely it is divided. The count is at least 1, so the clamp's bounds stay in
    // order.
    const int64_t count = std::clamp<int64_t>(room, 1, sub.count);
    made.push_back({m->position, m});
    // Every offset is computed from the beat's start, so rounding errors do not add up: a beat of
    // 22050 at 1000 in four parts gives 1000, 6512, 12025 and 17537.
    for (int k = 1; k < count; ++k) made.push_back({static_cast<int32_t>(d * sub.step * k + m->position), nullptr});
  }
  std::stable_sort(made.begin(), made.end(), [](const Slice& a, const Slice& b) { return a.position < b.position; });

  // Lead-in: the slice spacing continued back toward the start (no marker at 0), within the sample.
  if (n > 0 && made.size() >= 2) {
    const int64_t g = made[0].position;
    const int64_t h = made[1].position;
    // The spacing of the first two slices must be positive and fit at least twice before the first
    // one. With slices at 20000 and 25512 the spacing is 5512 and fits three times, so the lead-in
    // has slices at 5512 and 11024.
    if (g > 0 && g <= frameCount && h > g && g / (h - g) > 1) {
      const int64_t steps = std::min<int64_t>(g / (h - g), kMaxSlices + 1 - static_cast<int64_t>(made.size()));
      std::vector<Slice> leadIn;
      for (int64_t k = 1; k < steps; ++k) leadIn.push_back({static_cast<int32_t>((h - g) * k), nullptr});
      made.insert(made.begin(), leadIn.begin(), leadIn.end());
    }
  }
  slices->DeleteAll();
  const int sliceCount = static_cast<int>(made.size());
  for (int i = sliceCount - 1; i >= 0; --i) {
    auto* marker = new CTsBeatMarker;
    // The slice that starts a beat is a full copy of its marker; the slices inside a beat carry a
    // position only.
    if (made[static_cast<size_t>(i)].beat != nullptr) {
      CopyMarkerFields(marker, *made[static_cast<size_t>(i)].beat);
    } else {
      marker->position = made[static_cast<size_t>(i)].position;
    }
    // The last slice first: the list grows once to its full size, then each slot is filled.
    if (i == sliceCount - 1) {
      slices->InsertAt(marker, i);
    } else {
      slices->ReplaceAt(i, marker);
    }
  }

  // Fade tables (40 ms) for the slice render loops.
  fadeLinear.clear();
  fadeSine.clear();
  fadeLength = 0;
  if (n > 0) {
    // 40 ms; rates beyond any real one (above 1.6 MHz) keep the table of 1.6 MHz.
    fadeLength = std::clamp(static_cast<int>(std::min(sampleRate * 0.04 + 0.5, 65536.0)), 1, 65536);
    // One entry more than the fade length, so that both ends of the curve, exactly 0 and the full
    // value, are in the table. At 44100 Hz the fade is 1764 frames and the table has 1765 entries.
    fadeLinear.resize(static_cast<size_t>(fadeLength) + 1);
    fadeSine.resize(static_cast<size_t>(fadeLength) + 1);
    for (int k = 0; k <= fadeLength; ++k) {
      const double x = static_cast<double>(k) / fadeLength;
      fadeLinear[static_cast<size_t>(k)] = static_cast<float>(x);
      // A quarter of a sine wave: halfway through, the linear table holds 0.5 and this one about
      // 0.707.
      fadeSine[static_cast<size_t>(k)] = static_cast<float>(Platform().Sin(x * 1.5707963267948966));
    }
  }

  // First slice of each loop zone.
  for (int z = 0; z < loopZones->Count(); ++z) {
    CTsSampleLoopZone* zone = loopZones->At(z);
    if (zone == nullptr) continue;
    // The slice count stands for a zone that starts after the last slice, so firstSlice may be one
    // past the last valid index.
    int index = slices->Count();
    for (int i = 0; i < slices->Count(); ++i) {
      if (slices->At(i)->position >= zone->start) {
        index = i;
        break;
      }
    }
    zone->firstSlice = index;
  }
}

// Brings each zone inside the sample and gives it at least two frames where the sample has them.
// The start is raised first, then the end is fixed, then the start is checked against that end.
// With 1000 frames, a zone 990 to 2000 becomes 990 to 1000, and 999 to 1000 becomes 998 to 1000.
void CTesselSample::ValidateLoopZones() {
  for (int i = 0; i < loopZones->Count(); ++i) {
    CTsSampleLoopZone* z = loopZones->At(i);
    if (z == nullptr) continue;
    // 64-bit arithmetic: a stored end of INT32_MIN must not overflow.
    const int64_t last = static_cast<int64_t>(z->end) - 1;
    // Tested on the stored values, before they are changed, so that a repaired sample counts as
    // modified.
    if (z->start < 0 || last >= frameCount || z->start >= last) state |= kStateModified;
    if (z->start < 0) z->start = 0;
    if (last >= frameCount || last <= 0) z->end = frameCount;
    if (static_cast<int64_t>(z->start) >= static_cast<int64_t>(z->end) - 1)
      z->start = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(z->end) - 2, 0));
  }
  // Loops may just have moved, so loop frames copied earlier by RefreshGuardFrames no longer
  // apply.
  ClearGuardFrames();
}

void CTesselSample::ClearGuardFrames() {
  if (IsFileBacked() || !HasAudioData() || (width != 2 && width != 4)) return;
  const size_t frameBytes = static_cast<size_t>(width);
  for (int c = 0; c < ChannelCount(); ++c) {
    uint8_t* block = channelData[c];
    // Works on the raw block, where the lead-in starts at byte 0; the second call clears the four
    // frames after the last audio frame.
    std::memset(block, 0, kLeadIn * frameBytes);
    std::memset(block + (kLeadIn + static_cast<size_t>(frameCount)) * frameBytes, 0, 4 * frameBytes);
  }
}

void CTesselSample::RefreshGuardFrames(int32_t loopStart, int32_t loopEnd) {
  if (!HasAudioData() || IsFileBacked() || frameCount <= 0) return;
  const size_t w = static_cast<size_t>(width);
  // The frames before the sample are filled when the loop begins within its first four frames. The
  // loop end must be at least 4, so that four frames exist before it to copy.
  const bool fillBefore = loopStart <= 3 && loopEnd >= 4 && loopEnd <= frameCount;
  // The frames after the sample are filled when the loop ends close to the last frame. With 1000
  // frames and a loop of 0 to 1000, frames 996 to 999 are copied to -4 to -1, and frames 0 to 3 to
  // 1000 to 1003.
  const bool fillAfter = loopEnd >= frameCount - 4 && loopStart >= 0 && loopStart < frameCount;
  // Voices already playing the sample read these frames on the audio thread: frames that hold the
  // right values already (the usual case: the same loop again) are not written.
  const auto copy = [](uint8_t* to, const uint8_t* from, size_t bytes) {
    // memmove because the ranges can overlap: a loop that starts within the last four frames is
    // partly copied from the very frames being written.
    if (std::memcmp(to, from, bytes) != 0) std::memmove(to, from, bytes);
  };
  for (int c = 0; c < ChannelCount(); ++c) {
    uint8_t* data = static_cast<uint8_t*>(GetChannelData(c));
    if (fillBefore) copy(data - 4 * w, data + (static_cast<size_t>(loopEnd) - 4) * w, 4 * w);
    // The block has 72 frames after the last one, so frames loopStart..loopStart + 3 are readable.
    if (fillAfter) copy(data + static_cast<size_t>(frameCount) * w, data + static_cast<size_t>(loopStart) * w, 4 * w);
  }
}

// Clears the four frames after the end and leaves the lead-in as it is, unlike ClearGuardFrames.
void CTesselSample::ClearEndGuardFrames() {
  if (!HasAudioData() || IsFileBacked()) return;
  const size_t w = static_cast<size_t>(width);
  for (int c = 0; c < ChannelCount(); ++c) {
    std::memset(static_cast<uint8_t*>(GetChannelData(c)) + static_cast<size_t>(frameCount) * w, 0, 4 * w);
  }
}

// ---------------------------------------------------------------------------------------------
// Copying

void CTesselSample::CopyFrom(CTesselSample* source) {
  // Copying onto itself has to be refused here, since Reset would empty the source before anything
  // was read from it.
  if (source == nullptr || source == this) return;
  Reset();
  std::memcpy(name, source->name, sizeof name);
  std::memcpy(category, source->category, sizeof category);
  for (int c = 0; c < 2; ++c) {
    dataOffset[c] = source->dataOffset[c];
    lastFrameOffset[c] = source->lastFrameOffset[c];
    loopStartOffset[c] = source->loopStartOffset[c];
    loopEndOffset[c] = source->loopEndOffset[c];
  }
  sampleRate = source->sampleRate;
  extraWord = source->extraWord;
  loopKind = source->loopKind;
  formatFlag2 = source->formatFlag2;
  loopInRelease = source->loopInRelease;
  formatFlag4 = source->formatFlag4;
  channelMode = source->channelMode;
  channelEnabled[0] = source->channelEnabled[0];
  channelEnabled[1] = source->channelEnabled[1];
  legacyWord1 = source->legacyWord1;
  legacyWord2 = source->legacyWord2;
  width = source->width;
  dataBytes = source->dataBytes;
  frameCount = source->frameCount;
  loadKindFour = source->loadKindFour;
  sideChunkOffset = source->sideChunkOffset;
  tripleSubdivision = source->tripleSubdivision;
  tempo = source->tempo;
  // The copy is a sample of its own: besides this new id, the pool number, content id and stream
  // keep the empty values from Reset, so it holds no claim on the source's pool file.
  randomId = static_cast<uint32_t>(Platform().Random32());
  source->loopZones->CopyInto(*loopZones);
  source->beats->CopyInto(*beats);
  source->onsets->CopyInto(*onsets);
  source->secondMarkers->CopyInto(*secondMarkers);
  source->thirdMarkers->CopyInto(*thirdMarkers);
  // Slices and fade tables are rebuilt rather than copied, so this follows the lists, the tempo,
  // the rate and the frame count it works from.
  BuildSlices();
  state |= kStateModified;

  if (source->HasAudioData()) {
    const int bytes = GetChannelBlockBytes();
    for (int c = 0; c < ChannelCount(); ++c) {
      auto* block = static_cast<uint8_t*>(Platform().AllocateDataPages(bytes, 1));
      // When memory runs out or the source cannot deliver its block, the channel is left null and
      // no error is raised; the caller can tell by HasAudioData.
      if (block != nullptr && !source->CopyChannelBlock(block, bytes, c)) {
        Platform().FreePages(block, bytes);
        block = nullptr;
      }
      channelData[c] = block;
    }
    if (!IsStereo()) channelData[1] = channelData[0];
  }
  // Comes last because it also clears the guard frames, which needs the copied blocks in place.
  ValidateLoopZones();
}

// ---------------------------------------------------------------------------------------------
// Reading the chunk

bool CTesselSample::ReadChannel(CTesselStream& s, int64_t position, int channel) {
  const int64_t blockBytes = GetChannelBlockBytes();
  const int64_t length = BodyLimit(s);
  // The header's sizes are checked against the real end of the body before memory is taken for
  // them. The sum is made in 64 bits and cannot wrap.
  if (position < 0 || length < 0 || position + dataBytes > length) {
    SetError(s, 4);  // the body is shorter than its header says
    return false;
  }
  // A bank read whole reads the data of its pool files later, on a few threads, all at once.
  if (s.sampleLoader != nullptr && GetByteOrder(s) == 1) {
    switch (s.sampleLoader->Queue(*this, channel, s, position, dataBytes, static_cast<int>(blockBytes),
                                  kLeadIn * width)) {
      case CTsSampleDataLoader::Queued::kQueued:
        return true;
      case CTsSampleDataLoader::Queued::kNoMemory:
        SetError(s, 8);
        return false;
      case CTsSampleDataLoader::Queued::kReadNow:
        break;
    }
  }
  if (Platform().GetFreeMemory() < static_cast<uint64_t>(blockBytes)) {
    SetError(s, 8);
    return false;
  }
  auto* block = static_cast<uint8_t*>(Platform().AllocateDataPages(static_cast<int>(blockBytes), 1));
  if (block == nullptr) {
    SetError(s, 8);
    return false;
  }
  s.Seek(position);
  // The audio goes behind the lead-in, and the width tells the reader how large the elements are
  // that it puts into byte order.
  if (!ReadElements(s, block + kLeadIn * width, width, dataBytes)) {
    Platform().FreePages(block, static_cast<int>(blockBytes));
    SetError(s, 4);
    return false;
  }
  // The sample takes ownership of the block only after a complete read; every failure above has
  // freed it or never had it.
  channelData[channel] = block;
  return true;
}

// Reads the header, checks it, then takes in the audio and side chunks as far as loadKind asks.
// The content id and pool number are set after Reset, which clears both. Problems are reported
// through the stream's error and headerFault.
void CTesselSample::ReadFrom(CTesselStream& s, TesselTag tag, const uint8_t id[16], int pool, int loadKind) {
  Reset();
  if (id != nullptr) std::memcpy(contentId, id, sizeof contentId);
  poolNumber = pool;
  const int savedOrder = GetByteOrder(s);
  SetByteOrder(s, 1);
  // All offsets in the header count from here, not from the start of the stream.
  const int64_t bodyStart = s.Tell();

  bool ok = true;
  uint32_t version = 0;
  const bool native = !IsTag(tag, kTesselTagK7S1);
  if (native) ok = ReadU32(s, version);
  auto readOffsets = [&] {
    // Four pairs, each with channel 0 before channel 1: the 32 bytes that Write reserves and fills
    // in last.
    for (uint32_t* field : {dataOffset, lastFrameOffset, loopStartOffset, loopEndOffset}) {
      ok = ok && ReadU32(s, field[0]) && ReadU32(s, field[1]);
    }
  };
  if (ok && (!native || version == 0)) {
    // Older layout: a 16-byte ANSI name and a packed format byte; 16-bit data.
    char ansi[17] = {};
    ok = ReadBytes(s, ansi, 16) && ReadU32(s, randomId);
    if (ok) Platform().AnsiToWide(name, ansi, kTesselNameChars);
    readOffsets();
    uint8_t format = 0, zero = 0;
    ok = ok && ReadU32(s, sampleRate) && ReadU16(s, extraWord) && ReadU8(s, format) && ReadU8(s, zero) &&
         ReadU32(s, legacyWord1) && ReadU32(s, legacyWord2) && SkipBytes(s, 24);
    // The packed byte, with 0x29 as an example: bits 0 and 1 give loopKind 1, bit 2 gives 0, bit 3
    // gives loopInRelease 1, bit 4 gives 0, and bits 5 and 6 give channelMode 1.
    loopKind = format & 3;
    formatFlag2 = (format >> 2) & 1;
    loopInRelease = (format >> 3) & 1;
    formatFlag4 = (format >> 4) & 1;
    channelMode = (format >> 5) & 3;
    width = 2;
    // Overrides the pool number passed in, so a sample in the older layout does not keep the
    // stream at the end.
    poolNumber = -1;
  } else if (ok) {
    uint16_t storedWidth = 0;
    ok = ReadWide(s, name) && ReadU32(s, randomId);
    readOffsets();
    ok = ok && ReadU32(s, sampleRate) && ReadU16(s, extraWord) && ReadU8(s, loopKind) && ReadU8(s, formatFlag2) &&
         ReadU8(s, loopInRelease) && ReadU8(s, formatFlag4) && ReadU8(s, channelMode) && ReadU16(s, storedWidth) &&
         ReadWide(s, category);
    // The side-chunk offset exists only in versions after 0x10000; for earlier ones it stays 0 and
    // reading would eat into what follows.
    if (ok && version > 0x10000) ok = ReadU32(s, sideChunkOffset);
    width = static_cast<int16_t>(storedWidth);
  }
  Platform().CleanWideField(name, kTesselNameChars);
  Platform().CleanWideField(category, kTesselNameChars);

  // Sizes from the reference channel's offsets; a header that contradicts itself is refused.
  const int ref = (channelMode & 1) ? 0 : 1;
  // lastFrameOffset points at the last frame, not past it, so one width is added: data at 200 and
  // the last frame at 1198 with width 2 make 1000 bytes, or 500 frames. 64 bits keep a reversed
  // pair visible as a negative size.
  const int64_t bytes = static_cast<int64_t>(width) + lastFrameOffset[ref] - static_cast<int64_t>(dataOffset[ref]);
  const int64_t headerBytes = s.Tell() - bodyStart;  // the data lies past the header
  headerFault = nullptr;
  // The first fault found is the one reported, and the order matters: width is known to be at
  // least 2 before it is used as a divisor. The upper size limit leaves room for the extra frames,
  // so the block size still fits an int. An offset of 0 means that the channel has no data and is
  // not tested.
  if (!ok) {
    headerFault = "its header is cut short";
  } else if (native && version != 0 && (version < 0x10000 || version > kTesselSampleVersion)) {
    headerFault = "its header has an unknown version";
  } else if (native && version != 0 && (channelMode < 1 || channelMode > 3)) {
    headerFault = "its header has an unknown channel mode";
  } else if ((native && version != 0 && sampleRate == 0) || sampleRate > kTesselMaxSampleRate) {
    headerFault = "its header gives an impossible sample rate";
  } else if (width < 2 || width > 4 || bytes < 0 || bytes > INT32_MAX - kTesselSampleBlockExtraFrames * 4 ||
             bytes % width != 0) {
    headerFault = "its header gives an impossible data size";
  } else if ((dataOffset[ref] != 0 && dataOffset[ref] < headerBytes) ||
             (channelMode == 3 && dataOffset[1 - ref] != 0 && dataOffset[1 - ref] < headerBytes)) {
    headerFault = "its data starts inside its header";
  }
  if (headerFault != nullptr) {
    SetError(s, 4);
    // A refused sample is left with no frames, so code that loops over its audio finds nothing to
    // do.
    frameCount = dataBytes = 0;
    SetByteOrder(s, savedOrder);
    return;
  }
  dataBytes = static_cast<int>(bytes);
  frameCount = dataBytes / width;

  // Up to version 0x10000 the header offsets are the source of the loop; later versions keep their
  // zones in the KVLZ side chunk. loopEndOffset names the last loop frame, so one width is added:
  // data at 200, loop offsets 400 and 798 and width 2 give the zone 100 to 300.
  if (version <= 0x10000 && loopKind != 0) {
    const int64_t start = (static_cast<int64_t>(loopStartOffset[ref]) - dataOffset[ref]) / width;
    const int64_t end = (static_cast<int64_t>(loopEndOffset[ref]) + width - dataOffset[ref]) / width;
    loopZones->InsertAt(new CTsSampleLoopZone(static_cast<int32_t>(start), static_cast<int32_t>(end)), loopZones->Count());
  }
  // A sample just read counts as unmodified. This precedes ValidateLoopZones, which must be able
  // to set the flag again.
  state = 0;
  // For a single-channel sample the unused offset is made equal to the used one. Equal offsets are
  // the sign below that both pointers share one block, and they bring the data of mode 2 into
  // channel 0.
  if (channelMode == 2 && dataOffset[1] != 0) dataOffset[0] = dataOffset[1];
  if (channelMode == 1 && dataOffset[0] != 0) dataOffset[1] = dataOffset[0];

  if (loadKind != kLoadHeaderOnly) {
    // Only the audio is stored in the other byte order; order 1 is set again below before the side
    // chunks are read.
    if (loadKind == kLoadBigEndianData) SetByteOrder(s, 0);
    if (loadKind == kLoadKindFour) loadKindFour = true;
    // A streamed sample reads its data itself (the preload); the header and side chunks are read here.
    if (loadKind != kLoadStreamed && (dataOffset[0] != 0 || dataOffset[1] != 0)) {
      if (ReadChannel(s, bodyStart + dataOffset[0], 0)) {
        if (dataOffset[1] == dataOffset[0]) {
          channelData[1] = channelData[0];
        } else {
          ReadChannel(s, bodyStart + dataOffset[1], 1);
        }
      }
    }
    SetByteOrder(s, 1);
    // A side-chunk offset beyond the body (a damaged header) reads no side chunks.
    if (sideChunkOffset != 0 && version > 0x10000 && bodyStart + sideChunkOffset < BodyLimit(s)) {
      s.Seek(bodyStart + sideChunkOffset);
      ReadSideChunks(s);
    }
    // Follows the side chunks because they may have added loop zones.
    ValidateLoopZones();
  }
  // A pool sample keeps its stream for later use, also after a header-only read; the early return
  // for a bad header does not get here.
  if (poolNumber != -1) {
    stream = KeepStream(s);
  }
  SetByteOrder(s, savedOrder);
}

// Walks the chunks from the current position to the end of the body. Unknown tags are stepped
// over, and the first thing that does not look like a complete chunk ends the walk. What was read
// up to then stays, and BuildSlices runs in either case.
void CTesselSample::ReadSideChunks(CTesselStream& s) {
  const int64_t length = BodyLimit(s);
  int64_t position = s.Tell();
  while (position >= 0 && position + 8 <= length && GetError(s) == 0) {
    s.Seek(position);
    TesselTag t;
    uint32_t size = 0;
    if (!ReadBytes(s, t.c, 4) || !IsPrintableTag(t) || !ReadU32(s, size)) break;
    // As a signed number, a size of 2^31 or more is negative and is refused together with 0, so
    // each pass moves forward.
    if (static_cast<int32_t>(size) <= 0) break;
    const int64_t end = position + 8 + size;
    if (end > length) break;
    // Two forms of the same marker chunk: in QSR2 every record has its own QSr1 chunk, in KVSR the
    // records follow each other bare.
    const bool wrapped = IsTag(t, "QSR2");
    if (wrapped || IsTag(t, "KVSR")) {
      uint32_t kind = 0, count = 0;
      {
        // The braces end the INFO reader before the MARK reader is opened, since the two chunks
        // lie side by side.
        CTesselTagReader info(s, "INFO");
        if (!info.ok) break;
        uint32_t one = 0, triple = 0;
        float chunkTempo = 0.0f;
        if (!ReadU32(s, one) || !ReadU32(s, kind) || !ReadU32(s, triple) || !ReadF32(s, chunkTempo) || !ReadU32(s, count)) break;
        // The tempo and the triple flag belong to the beats (kind 1); the other kinds store them
        // as well, but the values are ignored.
        if (kind == 1) {
          tripleSubdivision = triple != 0;
          tempo = chunkTempo;
        }
      }
      // Markers of an unknown kind have no list: they are still read, and then deleted.
      CTsBeatMarkerList* target = kind == 1 ? beats : kind == 2 ? secondMarkers : kind == 3 ? thirdMarkers : nullptr;
      CTesselTagReader mark(s, "MARK");
      if (!mark.ok) break;
      // The stored count alone does not end the loop; it also stops at the chunk's end, so a count
      // that is too large adds no records from the next chunk.
      for (uint32_t i = 0; i < count && s.Tell() < end && GetError(s) == 0; ++i) {
        CTsBeatMarker* m = nullptr;
        if (wrapped) {
          CTesselTagReader record(s, "QSr1");
          if (!record.ok) break;
          m = CTsBeatMarker::Read(s);
        } else {
          m = CTsBeatMarker::Read(s);
        }
        if (m == nullptr) break;
        if (target != nullptr) {
          // Inserted by position, because BuildSlices takes the next marker in the list as the end
          // of a beat.
          target->InsertByPosition(m);
        } else {
          delete m;
        }
      }
    } else if (IsTag(t, "KVNO") || IsTag(t, "KVLZ")) {
      const bool zones = IsTag(t, "KVLZ");
      uint32_t count = 0;
      {
        CTesselTagReader info(s, "INFO");
        if (!info.ok) break;
        uint32_t one = 0;
        if (!ReadU32(s, one) || !ReadU32(s, count)) break;
      }
      CTesselTagReader mark(s, "MARK");
      if (!mark.ok) break;
      for (uint32_t i = 0; i < count && s.Tell() < end; ++i) {
        if (zones) {
          CTsSampleLoopZone* z = CTsSampleLoopZone::Read(s);
          if (z == nullptr) break;
          // Zones keep the order of the file since the first one is the main loop; onsets are
          // sorted by position instead.
          loopZones->InsertAt(z, loopZones->Count());
        } else {
          CTsNoteOnset* o = CTsNoteOnset::Read(s);
          if (o == nullptr) break;
          onsets->InsertByPosition(o);
        }
      }
    }
    // The next chunk is found from the size in the header, not from where reading stopped, so
    // extra bytes inside a chunk do no harm.
    position = end;
  }
  BuildSlices();
}

// ---------------------------------------------------------------------------------------------
// Writing the chunk

void CTesselSample::WriteChannelData(CTesselStream& s, TesselTag tag, int* position0, int* position1) {
  const bool native = !IsTag(tag, kTesselTagK7S1);
  // Native audio starts on a multiple of four in the stream: at 1002 two zero bytes are written
  // and the data begins at 1004. The older chunk is not padded. The result is a stream position,
  // which Write turns into an offset within the body.
  auto align = [&]() -> int {
    int64_t p = s.Tell();
    if (native) {
      static const uint8_t zeros[4] = {};
      const int gap = static_cast<int>((4 - (p & 3)) & 3);
      if (gap != 0) s.Write(zeros, gap);
      p += gap;
    }
    return static_cast<int>(p);
  };
  auto writeChannel = [&](int c) {
    const uint8_t* data = static_cast<const uint8_t*>(GetChannelData(c));
    if (data == nullptr) {
      SetError(s, 4);
      return;
    }
    if (native && width != 4 && width != 3 && width != 2) return;
    if (native || width == 2) {
      WriteElements(s, data, width, dataBytes);
      return;
    }
    // The older chunk holds 16-bit data only.
    std::vector<int16_t> piece(static_cast<size_t>(std::min(frameCount, kPieceSamples)));
    for (int done = 0; done < frameCount;) {
      const int n = std::min(frameCount - done, kPieceSamples);
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = data + static_cast<size_t>(done + i) * width;
        if (width == 4) {
          float x;
          std::memcpy(&x, p, 4);
          piece[static_cast<size_t>(i)] = TsFloatToPcm16(x);
        } else {
          // Keeps the upper two of three bytes: 56 34 12 in memory, a 24-bit 0x123456, becomes
          // 0x1234.
          piece[static_cast<size_t>(i)] = static_cast<int16_t>(p[1] | (p[2] << 8));
        }
      }
      WriteElements(s, piece.data(), 2, n * 2);
      done += n;
    }
  };
  *position0 = align();
  writeChannel(0);
  // For mono both positions are the same, and by that ReadFrom recognises that one block serves
  // both channels.
  if (IsStereo() && channelData[1] != nullptr) {
    *position1 = align();
    writeChannel(1);
  } else {
    *position1 = *position0;
  }
}

void CTesselSample::WriteMarkerChunk(CTesselStream& s, CTsBeatMarkerList* list, uint32_t kind) {
  // Null slots are left out of the count just as the loop below skips them, so the count equals
  // the number of records written. An empty list writes no chunk at all.
  const int count = list->CountUsed();
  if (count == 0) return;
  CTesselTagWriter chunk(s, "QSR2");
  {
    // The five fields must keep the order in which ReadSideChunks reads them: 1, kind, triple
    // flag, tempo, count.
    CTesselTagWriter info(s, "INFO");
    WriteU32(s, 1);
    WriteU32(s, kind);
    WriteU32(s, kind == 1 && tripleSubdivision ? 1 : 0);
    WriteF32(s, kind == 1 ? tempo : 0.0f);
    WriteU32(s, static_cast<uint32_t>(count));
  }
  CTesselTagWriter mark(s, "MARK");
  for (int i = 0; i < list->Count(); ++i) {
    if (CTsBeatMarker* m = list->At(i)) {
      CTesselTagWriter record(s, "QSr1");
      m->Write(s);
    }
  }
}

void CTesselSample::WriteSideChunks(CTesselStream& s) {
  WriteMarkerChunk(s, beats, 1);
  WriteMarkerChunk(s, secondMarkers, 2);
  WriteMarkerChunk(s, thirdMarkers, 3);
  // The shared frame for onsets and zones: an INFO chunk with 1 and the count, then the bare
  // records in MARK. The writers close in reverse order of creation, so MARK ends before the chunk
  // around it.
  auto writeRecords = [&s](TesselTag tag, CTesselList* list, auto writeOne) {
    const int count = list->CountUsed();
    if (count == 0) return;
    CTesselTagWriter chunk(s, tag);
    {
      CTesselTagWriter info(s, "INFO");
      WriteU32(s, 1);
      WriteU32(s, static_cast<uint32_t>(count));
    }
    CTesselTagWriter mark(s, "MARK");
    for (int i = 0; i < list->Count(); ++i) {
      if (CTesselObject* element = list->GetAt(i)) writeOne(element);
    }
  };
  writeRecords("KVNO", onsets, [&s](CTesselObject* e) { static_cast<CTsNoteOnset*>(e)->Write(s); });
  writeRecords("KVLZ", loopZones, [&s](CTesselObject* e) { static_cast<CTsSampleLoopZone*>(e)->Write(s); });
}

// The offsets are not known until the data is written, so zeros go into the header first and are
// overwritten at the end; the stream must therefore allow seeking back. The sample's own offset
// fields are updated to what was stored.
void CTesselSample::Write(CTesselStream& s, TesselTag tag, int kind) {
  const int savedOrder = GetByteOrder(s);
  SetByteOrder(s, 1);
  const int64_t bodyStart = s.Tell();
  const bool native = !IsTag(tag, kTesselTagK7S1);

  if (native) {
    WriteU32(s, kTesselSampleVersion);
    WriteWide(s, name);
  } else {
    char16_t shortName[17] = {};
    // The older header has room for 16 characters and no terminator; the 17th element is there for
    // the conversion.
    std::memcpy(shortName, name, 16 * sizeof(char16_t));
    char ansi[17] = {};
    Platform().WideToAnsi(ansi, shortName, 17);
    WriteBytes(s, ansi, 16);
  }
  WriteU32(s, randomId);
  const int64_t offsetsPosition = s.Tell();
  // Room for four offsets for each of two channels, four bytes each.
  WriteZeros(s, 32);
  WriteU32(s, sampleRate);
  WriteU16(s, extraWord);

  int storedWidth = 2;
  int64_t sidePosition = -1;
  if (native) {
    storedWidth = writeMemoryWidth ? (width >= 3 ? 4 : 2) : width;
    for (uint8_t b : {loopKind, formatFlag2, loopInRelease, formatFlag4, channelMode}) WriteU8(s, b);
    WriteU16(s, static_cast<uint16_t>(storedWidth));
    WriteWide(s, category);
    sidePosition = s.Tell();
    WriteZeros(s, 4);
  } else {
    // The reverse of the unpacking in ReadFrom; every field is masked so that an odd value cannot
    // spill into its neighbour's bits.
    const uint8_t format = static_cast<uint8_t>((loopKind & 3) | ((formatFlag2 & 1) << 2) | ((loopInRelease & 1) << 3) |
                                                ((formatFlag4 & 1) << 4) | ((channelMode & 3) << 5));
    WriteU8(s, format);
    WriteU8(s, 0);
    WriteU32(s, legacyWord1);
    WriteU32(s, legacyWord2);
    WriteZeros(s, 24);
  }

  int position[2] = {0, 0};
  // Only the audio is written in the other byte order; the side chunks and the offsets use order 1
  // again.
  if (kind == kLoadBigEndianData) SetByteOrder(s, 0);
  WriteChannelData(s, tag, &position[0], &position[1]);
  SetByteOrder(s, 1);

  const int64_t sideStart = s.Tell();
  if (native) WriteSideChunks(s);
  const int64_t bodyEnd = s.Tell();

  // Offsets of the data as stored, and of the main loop within it.
  const int64_t storedBytes = static_cast<int64_t>(frameCount) * storedWidth;
  int32_t loopStart = 0, loopEnd = 0;
  if (const CTsSampleLoopZone* z = loopZones->At(0)) {
    loopStart = z->start;
    loopEnd = z->end;
  }
  for (int c = 0; c < 2; ++c) {
    dataOffset[c] = static_cast<uint32_t>(position[c] - bodyStart);
    // Points at the last frame: 500 frames of width 2 at offset 200 give 200 + 1000 - 2 = 1198,
    // from which ReadFrom gets 1000 bytes back.
    lastFrameOffset[c] = static_cast<uint32_t>(dataOffset[c] + storedBytes - storedWidth);
    loopStartOffset[c] = static_cast<uint32_t>(dataOffset[c] + static_cast<int64_t>(storedWidth) * loopStart);
    // The zone's end is exclusive but the header names the last loop frame: for end 300 at offset
    // 200 and width 2 this is 200 + 2 * 299 = 798.
    loopEndOffset[c] = static_cast<uint32_t>(dataOffset[c] + static_cast<int64_t>(storedWidth) * (loopEnd - 1));
  }
  s.Seek(offsetsPosition);
  for (const uint32_t* field : {dataOffset, lastFrameOffset, loopStartOffset, loopEndOffset}) {
    WriteU32(s, field[0]);
    WriteU32(s, field[1]);
  }
  if (native) {
    // Zero says that no side chunks follow, and ReadFrom then looks for none.
    sideChunkOffset = bodyEnd > sideStart ? static_cast<uint32_t>(sideStart - bodyStart) : 0;
    s.Seek(sidePosition);
    WriteU32(s, sideChunkOffset);
  }
  state = 0;
  // Back to the end of the body after the offsets were filled in; otherwise whatever is written
  // next would overwrite the audio.
  s.Seek(bodyEnd);
  SetByteOrder(s, savedOrder);
}

// ---------------------------------------------------------------------------------------------
// Interleaved PCM

void CTesselSample::WriteNativeInterleaved(CTesselStream& s) {
  // Both tests are needed: a file-backed sample passes HasAudioData without having its audio in
  // memory.
  if (!HasAudioData() || channelData[0] == nullptr) {
    SetError(s, 4);
    return;
  }
  const int channels = ChannelCount();
  const size_t w = static_cast<size_t>(width);
  // The piece holds a fixed number of samples, so with two channels it takes half as many frames,
  // 32768.
  const int framesPerPiece = kPieceSamples / channels;
  std::vector<uint8_t> piece(static_cast<size_t>(framesPerPiece) * channels * w);
  for (int done = 0; done < frameCount;) {
    const int n = std::min(frameCount - done, framesPerPiece);
    uint8_t* out = piece.data();
    for (int f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c) {
        std::memcpy(out, static_cast<const uint8_t*>(GetChannelData(c)) + (done + f) * w, w);
        out += w;
      }
    }
    WriteElements(s, piece.data(), width, static_cast<int>(out - piece.data()));
    done += n;
  }
}

// Expects width, frameCount and the channel mode to describe the data in the stream. Afterwards
// width is the width in memory, which is why the source width is saved first.
void CTesselSample::ReadInterleavedPcm(CTesselStream& s) {
  const int sourceWidth = width;
  if (sourceWidth < 1 || sourceWidth > 4 || frameCount < 0) {
    SetError(s, 4);
    return;
  }
  // One- and two-byte samples become 16-bit integers; three- and four-byte samples become floats.
  const int memoryWidth = sourceWidth <= 2 ? 2 : 4;
  if (!AllocateChannelData(frameCount, memoryWidth)) {
    SetError(s, 8);
    return;
  }
  const int channels = ChannelCount();
  const int framesPerPiece = kPieceSamples / channels;
  std::vector<uint8_t> piece(static_cast<size_t>(framesPerPiece) * channels * sourceWidth);
  const int order = GetByteOrder(s);
  for (int done = 0; done < frameCount;) {
    const int n = std::min(frameCount - done, framesPerPiece);
    const int bytes = n * channels * sourceWidth;
    const int got = s.Read(piece.data(), bytes);
    if (got != bytes) {
      SetError(s, 4);
      if (got < 0) break;
      // A short read is recorded as an error but does not stop the loop: the missing bytes are set
      // to zero and the conversion goes on. A negative result ends it.
      std::memset(piece.data() + got, 0, static_cast<size_t>(bytes - got));
    }
    const uint8_t* in = piece.data();
    for (int f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c) {
        uint8_t v[4];
        std::memcpy(v, in, static_cast<size_t>(sourceWidth));
        in += sourceWidth;
        // Bytes are put in order one sample at a time, before the branches below interpret them;
        // single bytes have no order.
        if (sourceWidth > 1) Platform().ReverseBytes(v, sourceWidth, order);
        uint8_t* out = static_cast<uint8_t*>(GetChannelData(c)) + static_cast<size_t>(done + f) * memoryWidth;
        if (sourceWidth == 1) {
          // Eight-bit samples are unsigned with the middle at 128: 128 gives 0, 255 gives 32385
          // and 0 gives -32640, all within 16 bits.
          const int16_t x = static_cast<int16_t>((v[0] - 128) * 255);
          std::memcpy(out, &x, 2);
        } else if (sourceWidth == 2) {
          std::memcpy(out, v, 2);
        } else if (sourceWidth == 3) {
          int32_t x = v[0] | (v[1] << 8) | (v[2] << 16);
          // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, and taking off 16777216
          // gives -1.
          if (x & 0x800000) x -= 0x1000000;
          const float y = static_cast<float>(x * (1.0 / 8388607.0));
          std::memcpy(out, &y, 4);
        } else {
          float y;
          if (floatSource) {
            std::memcpy(&y, v, 4);
          } else {
            int32_t x;
            std::memcpy(&x, v, 4);
            // The factor is 1 / 2147483647, so the largest 32-bit integer becomes 1.0.
            y = static_cast<float>(x * 4.656612875245797e-10);
          }
          std::memcpy(out, &y, 4);
        }
      }
    }
    done += n;
    if (got < 0) break;
  }
}

void CTesselSample::LoadInterleavedPcm(CTesselStream& s, int /*ignored*/, int position) {
  s.Seek(position);
  ReadInterleavedPcm(s);
  // Needed after the audio is in place, as it clears the guard frames around it and fits the loops
  // to the frame count.
  ValidateLoopZones();
}

void CTesselSample::CopyStreamedData(int bytesPerSample, CTesselStream& in, CTesselStream& out) {
  // Samples are copied without conversion, so the size asked for must equal the stored width;
  // three-byte samples are refused.
  if (bytesPerSample != width || (bytesPerSample != 2 && bytesPerSample != 4)) {
    SetError(out, 3);
    return;
  }
  std::vector<uint8_t> piece(static_cast<size_t>(kPieceSamples) * bytesPerSample);
  const int inOrder = GetByteOrder(in);
  const int outOrder = GetByteOrder(out);
  for (int done = 0; done < frameCount;) {
    const int n = std::min(frameCount - done, kPieceSamples);
    const int bytes = n * bytesPerSample;
    if (in.Read(piece.data(), bytes) != bytes) {
      SetError(in, 4);
      SetError(out, 4);
      return;
    }
    for (int i = 0; i < n; ++i) {
      uint8_t* p = piece.data() + static_cast<size_t>(i) * bytesPerSample;
      // The first call takes the sample out of the input's byte order and the second puts it into
      // the output's. With equal orders the two cancel out.
      Platform().ReverseBytes(p, bytesPerSample, inOrder);
      Platform().ReverseBytes(p, bytesPerSample, outOrder);
    }
    if (out.Write(piece.data(), bytes) != bytes) SetError(out, 4);
    done += n;
  }
}

// ---------------------------------------------------------------------------------------------

CTesselObject* CTesselSampleList::CreateCopy(const CTesselObject& element) {
  auto* copy = new CTesselSample;
  // Copying reads the source's channel blocks (from disk for a streamed source), which moves its
  // stream; the source is otherwise left as it is.
  copy->CopyFrom(const_cast<CTesselSample*>(static_cast<const CTesselSample*>(&element)));
  return copy;
}

// Returns the first equal sample, or null. As IsSameAs includes randomId and CopyFrom draws a new
// one, a copy made by CreateCopy does not normally match its source.
CTesselSample* CTesselSampleList::FindMatchingSample(const CTesselSample& sample) const {
  for (int i = 0; i < Count(); ++i) {
    CTesselSample* candidate = At(i);
    if (candidate != nullptr && candidate->IsSameAs(sample)) return candidate;
  }
  return nullptr;
}

// Makes the sample object for a load kind; the caller owns it. Null is returned only for a kind
// out of range: a failed read still gives an object, with the error left in the stream. Streaming
// without a manager falls back to loading everything into memory.
CTesselSample* CreateSampleByKind(CTesselStream& stream, TesselTag tag, int poolNumber, const uint8_t contentId[16],
                                  int loadKind, CTsSampleStreamManager* manager) {
  if (loadKind > CTesselSample::kLoadKindFour || loadKind < 0) return nullptr;
  if (loadKind == CTesselSample::kLoadStreamed) {
    if (manager != nullptr) return new CTesselStreamSample(stream, tag, manager, poolNumber, contentId);
    loadKind = CTesselSample::kLoadFull;
  }
  auto* sample = new CTesselSample;
  sample->ReadFrom(stream, tag, contentId, poolNumber, loadKind);
  return sample;
}
