// User-interface thread.
#include "hub/SampleAudition.h"

#include <chrono>
#include <thread>

#include "model/TesselDataManager.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselNexus.h"

namespace {

CTesselSample* gCurrentSample = nullptr;
TesselNexus* gCurrentPlayer = nullptr;

}  // namespace

CTesselSample* SampleIpcAgent::CurrentSample() { return gCurrentSample; }
TesselNexus* SampleIpcAgent::CurrentPlayer() { return gCurrentPlayer; }

void SampleIpcAgent::ForgetCurrent(TesselNexus* hub) {
  // Only the audition this hub plays: another instance's audition stays stoppable.
  if (gCurrentPlayer != hub) return;
  gCurrentSample = nullptr;
  gCurrentPlayer = nullptr;
}

SampleIpcAgent::~SampleIpcAgent() {
  if (sample_ && sample_ == gCurrentSample) StopCurrentAudition();
  delete sample_;
}

bool SampleIpcAgent::VoicePlays() const {
  return gCurrentPlayer && TesselEngineLink::IsAuditionPlaying(gCurrentPlayer->GetEngine());
}

bool SampleIpcAgent::IsAuditioning() { return gCurrentSample != nullptr && VoicePlays(); }

void SampleIpcAgent::StartAudition(CTesselSample* sample, int key) {
  if (sample && sample == gCurrentSample && VoicePlays()) return;
  StopCurrentAudition();
  if (sample && player_ && TesselEngineLink::AuditionSample(player_->GetEngine(), sample, key)) {
    gCurrentSample = sample;
    gCurrentPlayer = player_;
  }
}

void SampleIpcAgent::StopCurrentAudition() {
  if (!gCurrentSample) return;
  // The voice is released with the audio thread held out, never written while it renders.
  if (gCurrentPlayer && VoicePlays()) TesselEngineLink::StopAudition(gCurrentPlayer->GetEngine());
  WaitForAuditionEnd();
  gCurrentSample = nullptr;
  gCurrentPlayer = nullptr;
}

void SampleIpcAgent::WaitForAuditionEnd() {
  for (int poll = 0; poll < 100 && gCurrentPlayer && VoicePlays(); ++poll)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

SampleAuditionAgent::~SampleAuditionAgent() {
  Stop();
  sample_ = nullptr;  // it belongs to the bank
}

void SampleAuditionAgent::AuditionSampleAt(int index, int key) {
  if (sample_ && sample_ == gCurrentSample && VoicePlays()) return;
  StopCurrentAudition();
  sampleIndex_ = index;
  sample_ = nullptr;
  CTesselDataManager* bank = owner_ ? owner_->GetDataManager() : nullptr;
  if (!bank) return;
  // Index 0: the previewed sample, which the data manager holds apart from the bank.
  const CTesselData* data = index == 0 ? bank->GetPreview() : bank->GetBank();
  const int at = index == 0 ? bank->GetPreviewSampleIndex() : index;
  if (!data || at < 0 || at >= data->samples->Count() || !data->samples->At(at)) return;
  sample_ = data->samples->At(at);
  // Every audition through the agent plays both channels, as a new sample does.
  sample_->channelEnabled[0] = sample_->channelEnabled[1] = 1;
  StartAudition(sample_, key);
}

void SampleAuditionAgent::Stop() {
  if (!sample_ || sample_ != gCurrentSample || !VoicePlays()) return;
  StopCurrentAudition();
  if (sampleIndex_ == 0 && owner_) {
    sample_ = nullptr;
    owner_->DiscardSamplePreview();
  }
  sampleIndex_ = -1;
}
