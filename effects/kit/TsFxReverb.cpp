// Reverb building blocks. Thread: Init on the effect loader thread, the rest on the audio thread
// (setters rebuild taps and coefficients without allocating).

#include "effects/kit/TsFxReverb.h"

#include <cmath>
#include <new>

#include "effects/base/TsFxParams.h"

namespace {

// One reflection pattern: only the first count entries of each array are read. Times apply at full
// room size and shrink with it; weights are relative, since Build divides them by their sum.
struct Profile {
  int count;
  int16_t times[16];    // ms
  int16_t weights[16];
};

// Mode order: "Hall 1", "Hall 2", "Hall 3", "Room", "Spiral", "Multitap", "6 Tap", "12 Tap",
// "12 Tap Rising", "Up & Down".
constexpr Profile kProfiles[kTsFxReflectionModes] = {
    {12, {50, 76, 136, 151, 207, 361, 371, 443, 503, 599, 637, 667},
     {8, 5, 8, 6, 9, 8, 12, 8, 10, 8, 11, 7}},
    {16, {199, 271, 311, 331, 389, 411, 461, 499, 523, 577, 591, 641, 678, 699, 713, 747},
     {15, 9, 13, 7, 10, 7, 9, 8, 5, 7, 4, 6, 7, 3, 6, 4}},
    {16, {39, 89, 111, 187, 289, 311, 361, 412, 454, 472, 561, 565, 618, 691, 723, 741},
     {7, 11, 11, 13, 10, 9, 8, 13, 10, 7, 9, 6, 9, 10, 8, 7}},
    {8, {160, 199, 257, 311, 339, 391, 487, 531}, {7, 4, 6, 3, 9, 5, 8, 5}},
    {8, {150, 280, 390, 480, 550, 600, 630, 640}, {4, 5, 6, 7, 8, 9, 10, 11}},
    {8, {100, 110, 180, 190, 320, 330, 520, 530}, {12, 13, 14, 15, 16, 17, 18, 19}},
    {6, {100, 200, 300, 400, 500, 600}, {1, 1, 1, 1, 1, 1}},
    {12, {50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {12, {50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600},
     {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    {7, {100, 200, 300, 400, 500, 600, 700}, {1, 2, 3, 4, 3, 2, 1}},
};

// Rounds half away from zero.
double RoundHalfAway(double x) { return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

}  // namespace

// Indexed by the same mode number as kProfiles, so both tables must keep the same order.
const char16_t* const kTsFxReflectionModeNames[kTsFxReflectionModes] = {
    u"Hall 1", u"Hall 2", u"Hall 3", u"Room", u"Spiral", u"Multitap", u"6 Tap", u"12 Tap",
    u"12 Tap Rising", u"Up & Down"};

// Stage lengths in frames at 48 kHz, scaled to the running rate by Init and SetSize: 2015 becomes
// 1851 at 44100 Hz. The two sides differ so that their echoes do not coincide.
const int32_t kTsFxTailDelaysLeft[TsFxReverbTail::kStages] = {2015, 3075, 4710, 5950, 7545, 7895};
const int32_t kTsFxTailDelaysRight[TsFxReverbTail::kStages] = {1920, 3230, 4485, 6250, 7185, 8290};

// ---- allpass chain

bool TsFxAllpassChain::Allocate(int n, const int32_t* maxDelays) {
  // Limits the count to the fixed stage array; maxDelays must hold at least this many entries.
  count = n < 0 ? 0 : (n > kTsFxMaxAllpassStages ? kTsFxMaxAllpassStages : n);
  output = 0.0f;
  bool ok = true;
  // The call stands before "&& ok" so that one failure does not stop the remaining stages from
  // being allocated.
  for (int32_t i = 0; i < count; ++i) ok = stages[i].Allocate(maxDelays[i]) && ok;
  return ok;
}

bool TsFxAllpassChain::Allocated() const {
  for (int32_t i = 0; i < count; ++i) {
    if (!stages[i].Allocated()) return false;
  }
  return true;
}

void TsFxAllpassChain::Clear() {
  for (int32_t i = 0; i < count; ++i) stages[i].Clear();
  output = 0.0f;
}

// ---- early reflections

bool TsFxReflectionTaps::Init(int32_t rate) {
  sampleRate = rate;
  // 0.95 s covers the longest possible tap: 0.2 s of pre-delay plus the 747 ms reflection at full
  // room size, 0.947 s.
  maxDelay = static_cast<int32_t>(0.95 * static_cast<double>(rate));
  if (maxDelay < 1) maxDelay = 1;
  size = maxDelay;
  writeIndex = 0;
  // The trailing () zeroes the buffer. A failed allocation leaves null, which Init reports by
  // returning false; Build still works then, as it touches only taps and gains.
  buffer.reset(new (std::nothrow) float[static_cast<size_t>(size)]());
  preDelay = 0.0f;
  roomSize = 1.0f;
  mode = 0;
  Build();
  return buffer != nullptr;
}

void TsFxReflectionTaps::SetMode(int32_t m) {
  mode = m < 0 ? 0 : (m > 10 ? 10 : m);
  Build();
}

void TsFxReflectionTaps::SetPreDelay(float seconds) {
  preDelay = TsFxClamp(seconds, 0.0f, 0.2f);
  Build();
}

void TsFxReflectionTaps::SetRoomSize(float s) {
  roomSize = TsFxClamp(s, 0.0f, 1.0f);
  Build();
}

// The write position can stay where it is, because every slot holds zero afterwards.
void TsFxReflectionTaps::Clear() {
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < size; ++i) buffer[static_cast<size_t>(i)] = 0.0f;
}

// Recomputes all taps from mode, pre-delay and room size, so each setter ends here. With "Hall 1",
// 0.02 s pre-delay and room size 0.5 at 48 kHz, the 50 ms reflection lands at (0.02 + 0.025) *
// 48000 = 2160 frames. At room size 0 all taps fall together on the pre-delay.
void TsFxReflectionTaps::Build() {
  // A mode past the end of the table uses the first profile, which keeps the index in range.
  const Profile& p = kProfiles[mode >= kTsFxReflectionModes ? 0 : mode];
  tapCount = 0;
  maxTap = 0;
  float sum = 0.0f;
  for (int k = 0; k < p.count && tapCount < kTsFxMaxTaps; ++k) {
    const double e = (static_cast<double>(preDelay) +
                      static_cast<double>(roomSize) * p.times[k] * 0.001) *
                     static_cast<double>(sampleRate);
    double n = RoundHalfAway(e);
    if (n < 0.0) n = 0.0;
    if (n > maxDelay) n = maxDelay;
    int32_t tap = static_cast<int32_t>(n);
    // size equals maxDelay, so a delay clamped to maxDelay would still be one past the last slot.
    if (tap > size - 1) tap = size - 1;
    taps[tapCount] = tap;
    if (tap > maxTap) maxTap = tap;
    gains[tapCount] = static_cast<float>(p.weights[k]);
    sum += gains[tapCount];
    ++tapCount;
  }
  // Makes the gains sum to 1, so patterns with many taps get no higher total gain than those with
  // few. The "Hall 1" weights sum to 100, so its first gain is 0.08.
  if (sum != 0.0f) {
    for (int32_t k = 0; k < tapCount; ++k) gains[k] /= sum;
  }
}

// ---- tail

bool TsFxReverbTail::Init(int32_t rate, double loopFactor) {
  sampleRate = rate;
  const int32_t loop = static_cast<int32_t>(static_cast<double>(rate) * loopFactor);
  bool loops = loopL.Allocate(loop);
  loops = loopR.Allocate(loop) && loops;
  int32_t left[kStages];
  int32_t right[kStages];
  for (int i = 0; i < kStages; ++i) {
    left[i] = static_cast<int32_t>(static_cast<double>(rate) * kTsFxTailDelaysLeft[i] / 48000.0);
    right[i] = static_cast<int32_t>(static_cast<double>(rate) * kTsFxTailDelaysRight[i] / 48000.0);
  }
  bool chains = chainL.Allocate(kStages, left);
  chains = chainR.Allocate(kStages, right) && chains;
  // The feedback is set only once every line has its memory.
  if (loops && chains) SetDiffusion(0.72f);
  SetStageTaps(0.0f);
  for (TsFxOnePole* f : {&hfL, &hfR, &lfL, &lfR}) f->Init(static_cast<float>(rate));
  SetHighDamping(20000.0f);
  SetLowDamping(0.0f);
  if (loops) SetLoopDelay(0.0f);
  mode = 0;
  size = 1.0f;
  // Runs after mode is set because it rebuilds the matrix from both: here c2 = c3 = -0.5 and c1 =
  // c4 = 0.
  SetDecay(0.5f);
  return loops && chains;
}

bool TsFxReverbTail::Allocated() const {
  return loopL.Allocated() && loopR.Allocated() && chainL.Allocated() && chainR.Allocated();
}

// Each mode gives decay times an orthogonal matrix with rows (c1, c2) and (c3, c4), so changing
// the mode leaves the energy kept per pass at about decay squared. In mode 2 with decay 0.5, each
// coefficient has magnitude 0.3535, and two of them squared add up to about 0.25.
void TsFxReverbTail::Matrix() {
  const float d = decay;
  switch (mode) {
    case 1:  // "Figure Eight": each side recirculates the other side's output
      c1 = -d;
      c2 = 0.0f;
      c3 = 0.0f;
      c4 = -d;
      break;
    case 2:  // "Matrix": a rotation of both outputs
      c1 = -0.707f * d;
      c2 = -0.707f * d;
      c3 = 0.707f * d;
      c4 = -0.707f * d;
      break;
    default:  // "Independent"
      c1 = 0.0f;
      c2 = -d;
      c3 = -d;
      c4 = 0.0f;
      break;
  }
}

void TsFxReverbTail::SetDecay(float d) {
  // The ceiling below 1 makes the matrix shrink the signal on every pass.
  decay = TsFxClamp(d, 0.0f, 0.95f);
  Matrix();
}

void TsFxReverbTail::SetMode(int32_t m) {
  mode = m < 0 ? 0 : (m > 2 ? 2 : m);
  Matrix();
}

// The sign is flipped here, so Init's 0.72 reaches the chains as -0.72. g is not limited in this
// method.
void TsFxReverbTail::SetDiffusion(float g) {
  diffusion = -g;
  chainL.SetFeedback(-g);
  chainR.SetFeedback(-g);
}

void TsFxReverbTail::SetSize(float s) {
  size = TsFxClamp(s, 0.0f, 1.0f);
  for (int i = 0; i < kStages; ++i) {
    // Floors exactly as Init truncates, so at size 1 the delay equals the allocated length and
    // smaller sizes never exceed it. At 44100 Hz and size 0.5, the first left stage gets 1851 *
    // 0.5 = 925.5, rounded to 926.
    const double l = std::floor(static_cast<double>(sampleRate) * kTsFxTailDelaysLeft[i] / 48000.0);
    const double r = std::floor(static_cast<double>(sampleRate) * kTsFxTailDelaysRight[i] / 48000.0);
    if (chainL.stages[i].Allocated()) chainL.stages[i].SetDelay(static_cast<float>(RoundHalfAway(l * size)));
    if (chainR.stages[i].Allocated()) chainR.stages[i].SetDelay(static_cast<float>(RoundHalfAway(r * size)));
  }
}

void TsFxReverbTail::SetHighDamping(float hz) {
  hfL.Set(hz);
  hfR.Set(hz);
}

void TsFxReverbTail::SetLowDamping(float hz) {
  lfL.Set(hz);
  lfR.Set(hz);
}

// Square-law balance between the chain output and the stage taps: b = 0 gives gains 1 and 0, b =
// 0.5 gives 0.75 and 0.75, b = 1 gives 0 and 1.
void TsFxReverbTail::SetStageTaps(float b) {
  b = TsFxClamp(b, 0.0f, 1.0f);
  tapBalance = b;
  tapChain = 1.0f - b * b;
  tapStages = b * (2.0f - b);
  stageTaps = b != 0.0f;
}

// Truncates to whole frames, unlike SetSize, which rounds.
void TsFxReverbTail::SetLoopDelay(float seconds) {
  const float frames = static_cast<float>(
      std::trunc(static_cast<double>(sampleRate) * static_cast<double>(seconds)));
  if (loopL.Allocated()) loopL.SetDelay(frames);
  if (loopR.Allocated()) loopR.SetDelay(frames);
}

// Loops, chains and filters are emptied together, since sound left in one of them could
// recirculate into the rest.
void TsFxReverbTail::Clear() {
  chainL.Clear();
  chainR.Clear();
  loopL.Clear();
  loopR.Clear();
  hfL.Clear();
  hfR.Clear();
  lfL.Clear();
  lfR.Clear();
}
