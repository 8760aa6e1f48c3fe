// Start and Stop on the user-interface thread (audio held out or the audition flag clear); Render
// on the audio thread.
#include "engine/TesselRTAudition.h"

#include "dsp/TesselBuffer.h"
#include "engine/TesselCreator.h"
#include "model/TesselSample.h"

CTesselRTAudition::CTesselRTAudition(CTesselExecution* execution, int sampleRate, int blockFrames,
                                     UTsRTOscillatorCreator* creator, UTesselCreator* factory)
    : execution_(execution), blockFrames_(blockFrames) {
  tuning_.speed = 0.0f;  // straight playback, no slices
  if (!factory) factory = TesselCreator();
  if (!creator && execution) creator = execution->OscillatorCreator();
  if (!factory || !creator) return;
  const int sse = TesselUseSse();
  oscillator_ = factory->NewOscillator(sse, creator, sampleRate, blockFrames);
  buffer_ = factory->NewBuffer(sse, blockFrames, true);
}

CTesselRTAudition::~CTesselRTAudition() {
  if (sample_) sample_->ReleaseUse();
  delete oscillator_;
  delete buffer_;
}

void CTesselRTAudition::Start(CTesselSample* sample, int key) {
  if (!sample || !IsReady()) return;
  if (sample_) sample_->ReleaseUse();
  sample_ = sample;
  ++sample_->useCount;
  // The whole sample: frames 0..count-1 (both -1, the whole sample, when it has none).
  const int last = sample->GetFrameCount() - 1;
  zone_.startPoint = last < 0 ? -1 : 0;
  zone_.endPoint = last < 0 ? -1 : last;
  oscillator_->Setup(&tuning_, false, &zone_, sample, static_cast<float>(key));
  oscillator_->SetStartPosition(0.0f);
  playing_ = true;
}

void CTesselRTAudition::Finish() {
  if (sample_) sample_->ReleaseUse();
  sample_ = nullptr;
  playing_ = false;
}

bool CTesselRTAudition::Render(CTesselBuffer* bus) {
  // The audition plays alone on bus 0: its block is written over what the parts put there, and
  // a voice with nothing to play leaves the bus silent as it finishes.
  if (!sample_ || sample_->GetFrameCount() <= 0 || !IsReady() || !bus) {
    if (bus) bus->Clear();
    Finish();
    return false;
  }
  const float g = execution_ ? execution_->MasterGain() : 1.0f;
  bool starved = false;
  const bool sounding = oscillator_->RenderBlock(buffer_, &starved);
  const float* in = buffer_->readCursor;
  float* out = bus->data;
  const int frames = blockFrames_ < bus->frames ? blockFrames_ : bus->frames;
  if (buffer_->stereo) {
    const float left = sample_->channelEnabled[0] ? g : 0.0f;
    const float right = sample_->channelEnabled[1] ? g : 0.0f;
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = in[2 * i] * left;
      out[2 * i + 1] = in[2 * i + 1] * right;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = in[i] * g;
      out[2 * i + 1] = in[i] * g;
    }
  }
  if (sounding && playing_) return true;
  Finish();
  return false;
}

void CTesselRTAudition::Stop() {
  if (oscillator_ && sample_) oscillator_->Release();
  // Nothing renders the voice after a stop (the execution clears its audition flag with the audio
  // thread held out), so it lets go of the sample here: the sample may be deleted next.
  Finish();
}
