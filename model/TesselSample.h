#pragma once
// One sample of a bank: its audio data (channel blocks in memory), name and category, format, loop
// zones and rhythm annotations (beat markers, note onsets, the slices built from them, the tempo).
// It reads and writes the sample chunk that bank and pool files carry: `K9S1` (native, little-endian
// body with side chunks) and `K7S1` (the older generation, 16-bit data only).
//
// Threads: samples are changed on the user-interface thread. The audio thread reads the channel
// blocks, loop zones, slices and fade tables of the samples of attached presets; the model changes
// those only while the engine is detached or paused.
//
// Channel blocks carry kTesselSampleLeadInFrames silent frames before frame 0 and at least four
// silent guard frames after the last frame (76 frames extra in all), so that the interpolators,
// which read up to 3 frames before and 4 after the play position, never test bounds.

#include <cstdint>
#include <string>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselConfig.h"
#include "model/TesselFile.h"
#include "model/TesselList.h"
#include "model/TesselObject.h"
#include "platform/RelaxedAtomic.h"

class CTesselStream;
class CTesselFileStream;
class CTsSampleStreamManager;
struct TsStreamSegment;
struct TsStreamRequest;
struct TsStreamWindow;

// Extra frames of every channel block: the lead-in before frame 0 and the guard area after the end.
inline constexpr int kTesselSampleBlockExtraFrames = 76;
// Tags of the sample chunk and its side chunks.
inline constexpr TesselTag kTesselTagK9S1("K9S1");
inline constexpr TesselTag kTesselTagK7S1("K7S1");
// Version of the native sample chunk body; above 0x10000 the body has side chunks.
inline constexpr uint32_t kTesselSampleVersion = 0x20000;
// The highest sample rate a sample header may give; higher ones (4294967295 Hz) are damage.
inline constexpr uint32_t kTesselMaxSampleRate = 1536000;

// One loop zone: frames [start, end).
class CTsSampleLoopZone : public CTesselObject {
 public:
  CTsSampleLoopZone() = default;
  CTsSampleLoopZone(int32_t s, int32_t e) : start(s), end(e) {}
  void Write(CTesselStream& stream) const;
  static CTsSampleLoopZone* Read(CTesselStream& stream);

  int32_t start = 0;       // first frame
  int32_t end = 0;         // one past the last frame
  int32_t firstSlice = 0;  // first slice at or after start (set by BuildSlices)
};

// A beat marker; kind 1 markers are the beats from which the tempo and the slices derive.
class CTsBeatMarker : public CTesselObject {
 public:
  // Clears the values that only mean something for anchors and group starts, then writes the
  // version 2 record.
  void Write(CTesselStream& stream);
  // Reads a version 1 or 2 record; null when the stream runs out or the version is unknown.
  static CTsBeatMarker* Read(CTesselStream& stream);

  int32_t position = 0;
  double barTempo = 0.0;     // beats per minute of the group that starts here
  bool tempoAnchor = false;
  uint16_t groupStart = 0;
  int32_t groupValue1 = 0;
  int32_t groupValue2 = 0;
};

// A note onset found in the audio.
class CTsNoteOnset : public CTesselObject {
 public:
  void Write(CTesselStream& stream) const;
  static CTsNoteOnset* Read(CTesselStream& stream);

  int32_t position = 0;
  float strength = 0.0f;
  int32_t level = -1;       // -1..3, set by BuildSlices
  bool active = false;
  int32_t beatInGroup = 0;  // set by BuildSlices
};

class CTsSampleLoopZoneList : public CTesselTypedList<CTsSampleLoopZone> {
 public:
  CTesselObject* CreateFromStream(CTesselStream& stream) override;
  CTesselObject* CreateCopy(const CTesselObject& element) override;
};

class CTsBeatMarkerList : public CTesselTypedList<CTsBeatMarker> {
 public:
  CTesselObject* CreateFromStream(CTesselStream& stream) override;
  CTesselObject* CreateCopy(const CTesselObject& element) override;
  // Inserts before the first element with a greater position (keeps the list ordered).
  void InsertByPosition(CTsBeatMarker* marker);
};

class CTsNoteOnsetList : public CTesselTypedList<CTsNoteOnset> {
 public:
  CTesselObject* CreateFromStream(CTesselStream& stream) override;
  CTesselObject* CreateCopy(const CTesselObject& element) override;
  void InsertByPosition(CTsNoteOnset* onset);
};

// Slice count and step of one beat (ChooseSubdivision).
struct TsSubdivision {
  int count;
  double step;
};

class CTsSampleDataLoader;

class CTesselSample : public CTesselObject {
 public:
  // Load kinds of ReadFrom.
  enum LoadKind : int { kLoadFull = 0, kLoadStreamed = 1, kLoadHeaderOnly = 2, kLoadBigEndianData = 3, kLoadKindFour = 4 };
  // Bits of `state`.
  static constexpr uint8_t kStateModified = 1;
  static constexpr uint8_t kStateDeletePoolFile = 2;

  CTesselSample();
  ~CTesselSample() override;
  CTesselSample(const CTesselSample&) = delete;
  CTesselSample& operator=(const CTesselSample&) = delete;

  // Reads a sample chunk body from a stream positioned at its first byte. `tag` is K9S1 or K7S1.
  // Errors go to the stream (8: no memory for a channel block, 4: truncated or inconsistent body).
  // With a pool number other than -1 the sample keeps the stream (one counted reference).
  void ReadFrom(CTesselStream& stream, TesselTag tag, const uint8_t contentId[16], int poolNumber, int loadKind);
  // A deep copy of `source` with a new identifier, its own channel blocks and no stream.
  void CopyFrom(CTesselSample* source);

  // Virtual operations in slot order (the stream sample overrides those that reach the disk; the
  // block requests take the oscillator's request records there).
  virtual void Write(CTesselStream& stream, TesselTag tag, int kind);
  virtual int GetLoopKind() const { return loopKind; }
  virtual int GetMemorySize() const;
  virtual void SetLoop(int32_t start, int32_t last);
  virtual void GetLoop(int32_t* start, int32_t* end) const;
  virtual bool IsStreamQuery() const { return false; }
  virtual int GetFrameCount() const { return frameCount; }
  virtual void LoadFromStream() {}
  virtual bool LoadWhole(bool /*stopStreaming*/) { return true; }
  virtual void StopStreaming() {}
  virtual void ReleaseStream();
  virtual void ReleaseStreamIfUnshared();
  virtual void DeleteSourceFile();
  virtual void LoadFromStreamAgain() {}
  virtual void LockRegions(CTesselList* /*zones*/, int /*flag*/) {}
  virtual void WriteNativeInterleaved(CTesselStream& stream);
  virtual bool IsFileBacked() const { return false; }
  virtual void ReleaseUse() { --useCount; }
  // The streaming windows of one block (the stream sample; 2, data missing, for other samples).
  virtual int RequestChannelBlock(int /*frames*/, double /*position*/, float /*ratio*/, const TsStreamSegment& /*segment*/,
                                  TsStreamRequest* /*request*/, int /*channel*/) {
    return 2;
  }
  virtual int RequestBlock(int /*frames*/, double /*position*/, float /*ratio*/, const TsStreamSegment& /*segment*/,
                           TsStreamRequest* /*request*/) {
    return 2;
  }
  // Random access to a streamed sample (see CTesselStreamSample): the readable window around one
  // frame, and reads queued ahead of a position. Other samples have no windows.
  virtual bool StreamWindowAt(int64_t /*frame*/, int /*channel*/, TsStreamWindow* /*window*/) { return false; }
  virtual void PrefetchFrom(double /*position*/, bool /*backward*/) {}
  // A count that changes whenever a streamed sample gives a buffer back: windows found while it
  // stays the same stay readable (0 for other samples).
  virtual uint32_t StreamReleases() const { return 0; }
  // The guard frames around a streamed sample (see CTesselStreamSample); nothing for others.
  virtual void ApplyStreamGuards(int32_t /*leadInFrom*/, int32_t /*postEndFrom*/) {}
  virtual int FindBuffer(void** buffer, double frame, int channel);
  virtual void LeaveManager() {}
  virtual bool ReleaseBuffers() { return true; }
  virtual void TouchManager() {}
  virtual void* GetPreloadBuffer(int /*channel*/) { return nullptr; }
  virtual void QueryWithOutput(int* out, int /*unused*/, int third);
  virtual float* GetFloatData0Forward() { return GetFloatData0(); }
  virtual float* GetFloatData0() { return GetFloatDataOf(0); }
  virtual float* GetFloatData1Forward() { return GetFloatData1(); }
  virtual float* GetFloatData1() { return GetFloatDataOf(1); }
  virtual float* GetFloatDataForward(int channel) { return GetFloatData(channel); }
  virtual float* GetFloatData(int channel) { return channel != 0 ? GetFloatData1() : GetFloatData0(); }
  virtual void Reset();
  virtual bool CopyChannelBlock(void* dst, int bytes, int channel);
  virtual void WriteChannelData(CTesselStream& stream, TesselTag tag, int* position0, int* position1);
  virtual void WriteInterleavedPcm(CTesselStream& stream, int outWidth);
  virtual void ReadInterleavedPcm(CTesselStream& stream);
  virtual void LoadInterleavedPcm(CTesselStream& stream, int ignored, int position);
  virtual void AttachInterleavedPcm(CTesselStream& /*stream*/) {}

  // Names.
  std::u16string GetName() const;
  std::u16string GetCategory() const;
  void CopyName(char16_t* buffer, int n) const;
  void SetName(const char16_t* text, int n);
  void SetCategory(const char16_t* text, int n);

  // Data.
  bool HasAudioData() const;
  // Address of the first sample of channel c, or null without a block.
  void* GetChannelData(int c) const;
  // Start of channel c's whole block (lead-in included), or null.
  void* GetChannelBlock(int c) const { return (c == 0 || c == 1) ? channelData[c] : nullptr; }
  int GetChannelBlockBytes() const { return dataBytes + kTesselSampleBlockExtraFrames * width; }
  bool IsStereo() const { return channelMode == 3; }
  int ChannelCount() const { return IsStereo() ? 2 : 1; }
  // Allocates zeroed channel blocks for `frames` frames of `bytesPerSample` bytes (block 1 shared
  // unless the sample is stereo) and sets width, frameCount and dataBytes; false without memory.
  bool AllocateChannelData(int frames, int bytesPerSample);
  void FreeChannelData();

  // Comparison, annotations and loop repair.
  bool IsSameAs(const CTesselSample& other) const;
  CTsNoteOnset* FindOnsetNear(int32_t position, int level, int tolerance);
  void EstimateTempo();
  void BuildSlices();
  TsSubdivision ChooseSubdivision(int d) const;
  void ValidateLoopZones();

  // Guard frames at loop seams, for the oscillator that plays the loop [loopStart, loopEnd) from
  // memory: a loop starting within the first 4 frames gets the 4 frames before its end ahead of
  // frame 0, and a loop ending within 4 frames of the sample end gets its first 4 frames after the
  // last frame, so that the interpolators read the loop's continuation across the seam.
  void RefreshGuardFrames(int32_t loopStart, int32_t loopEnd);
  // The 4 frames after the last frame become silence again.
  void ClearEndGuardFrames();

  // For the oscillator: given its segment cursor, whether the loop segment switches now.
  struct LoopSegmentCursor {
    bool nextZoneChosen = false;  // a next loop zone has been chosen
    uint16_t nextZone = 0xFFFF;   // its index; 0xFFFF: none
    double position = 0.0;        // play position, frames
    double segmentEnd = 0.0;      // end of the current segment, frames
  };
  static bool IsLoopSegmentSwitchDue(const LoopSegmentCursor& cursor) {
    return cursor.nextZoneChosen ? cursor.nextZone != 0xFFFF : cursor.position >= cursor.segmentEnd;
  }

  // Copies the data of a streamed sample from one stream to another (the stream sample's save).
  void CopyStreamedData(int bytesPerSample, CTesselStream& in, CTesselStream& out);

  // Fields, in the order of the sample model.
  char16_t name[kTesselNameChars] = {};
  uint32_t randomId = 0;
  uint32_t dataOffset[2] = {};
  uint32_t lastFrameOffset[2] = {};
  uint32_t loopStartOffset[2] = {};
  uint32_t loopEndOffset[2] = {};
  uint32_t sideChunkOffset = 0;
  uint32_t sampleRate = 44100;
  uint16_t extraWord = 0;
  uint8_t loopKind = 0;
  uint8_t formatFlag2 = 0;
  uint8_t loopInRelease = 0;
  uint8_t formatFlag4 = 0;
  uint8_t channelMode = 1;
  // Whether the audition plays the first and the second channel (not stored in files).
  uint8_t channelEnabled[2] = {1, 1};
  uint32_t legacyWord1 = 0;
  uint32_t legacyWord2 = 0;
  char16_t category[kTesselNameChars] = {};
  uint8_t* channelData[2] = {};
  int dataBytes = 0;
  int frameCount = 0;
  int16_t width = 2;
  int rootKey = 60;
  bool floatSource = true;
  bool writeMemoryWidth = false;
  // Zones in play and auditions of the sample: counted on the audio thread (and by an audition's
  // start), read by the streaming thread, which skips reads for samples no voice plays.
  calder::RelaxedAtomic<int> useCount = 0;
  int poolNumber = -1;
  uint8_t contentId[16] = {};
  uint8_t state = kStateModified;
  CTesselFileStream* stream = nullptr;
  // The loader that holds this sample's data reads until its next flush (null otherwise).
  CTsSampleDataLoader* dataLoader = nullptr;
  // The pool file this sample was last read from or written to, as it was then: a save reuses
  // the pool file only while it is still exactly that file.
  TesselFileIdentity poolFile;
  bool loadKindFour = false;
  // Why ReadFrom refused the chunk's header (a constant text), or null.
  const char* headerFault = nullptr;
  CTsSampleLoopZoneList* loopZones = nullptr;
  CTsBeatMarkerList* beats = nullptr;
  CTsNoteOnsetList* onsets = nullptr;
  CTsBeatMarkerList* secondMarkers = nullptr;
  CTsBeatMarkerList* thirdMarkers = nullptr;
  bool tripleSubdivision = false;
  float tempo = 0.0f;
  CTsBeatMarkerList* slices = nullptr;
  int fadeLength = 0;
  std::vector<float> fadeLinear;
  std::vector<float> fadeSine;

 private:
  float* GetFloatDataOf(int channel) const;
  void DeleteLists();
  void MakeLists();
  void ReadSideChunks(CTesselStream& stream);
  void WriteSideChunks(CTesselStream& stream);
  void WriteMarkerChunk(CTesselStream& stream, CTsBeatMarkerList* list, uint32_t kind);
  void ClearGuardFrames();
  bool ReadChannel(CTesselStream& stream, int64_t position, int channel);
};

// The bank's samples, numbered by position; numbers start at 1 (slot 0 is never handed out).
class CTesselSampleList : public CTesselTypedList<CTesselSample> {
 public:
  // A deep copy (CopyFrom): own channel blocks, a new identifier, no stream.
  CTesselObject* CreateCopy(const CTesselObject& element) override;
  int FirstFreeIndex() const override { return FindFreeSlot(1); }
  // The first sample that IsSameAs finds equal to `sample`, or null.
  CTesselSample* FindMatchingSample(const CTesselSample& sample) const;
};

// The sample list's element factory: a plain sample through ReadFrom for load kinds 0, 2, 3 and 4;
// kind 1 (streamed) makes a stream sample served by `manager` (without a manager the data loads
// whole); none for other kinds.
CTesselSample* CreateSampleByKind(CTesselStream& stream, TesselTag tag, int poolNumber,
                                  const uint8_t contentId[16], int loadKind,
                                  CTsSampleStreamManager* manager = nullptr);

// Conversions of float samples (full scale +-1.0) to integer PCM: truncated toward zero and clipped
// to the integer range (never wrapped to the other sign). NaN gives 0.
int16_t TsFloatToPcm16(float x);
int32_t TsFloatToPcm24(float x);
