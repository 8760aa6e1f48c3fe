#pragma once
// The Preferences sheet: four pages (Audio, MIDI, Controllers, Other) through which the user
// changes an instrument's engine, MIDI, controller and interface settings. The Preferences command
// fills the pages' fields from the running instrument (FillFromInstrument), runs the sheet, and
// writes the settings afterwards (SaveToSettings); each page that was shown applies its values to
// the running instrument on OK. The plug-in build leaves audio driver, rate, block size and MIDI
// inputs to the host and disables them; the stand-alone program enables them, restarts the engine
// when the driver, rate or buffer really changed, and switches its MIDI ports.
// User-interface thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/SettingsTables.h"
#include "controls/FolderDialog.h"
#include "controls/MidiInputComboBox.h"
#include "controls/RestrictedEdit.h"
#include "controls/TesselPlots.h"
#include "hub/TesselNexus.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxDialogs.h"

class CTesselDoc;
class CTesselSettingsPropertySheet;

// What the sheet needs besides the instrument: the build and the parts of the program above it.
struct TesselPreferencesContext {
  CTesselDoc* document = nullptr;
  bool standalone = false;
  // Stand-alone: the driver list as (list index, name); null reads the registry's driver list.
  std::function<std::vector<std::pair<int, std::u16string>>()> listDrivers;
  // Switches the application's Knobsync input (0 closes it); null only keeps the choice.
  std::function<void(uintptr_t port)> setKnobsyncInput;
};

class CTesselAudioPropertiesPage : public CPropertyPage, public TesselNexusObserver {
 public:
  static constexpr UINT kTemplateId = 117;
  static constexpr int kIdStreaming = 532, kIdPreroll = 533, kIdSampleBuffers = 534, kIdPrerollSpin = 535,
                       kIdOutputBuses = 537, kIdSampleBuffersSpin = 539, kIdOutputBusesSpin = 543, kIdUseDefaults = 544,
                       kIdType = 545, kIdControlPanel = 546, kIdBufferSize = 547, kIdSampleRate = 548,
                       kIdCpuCap = 550, kIdCpuCapSpin = 552, kIdHeadroom = 553, kIdHeadroomSpin = 554,
                       kIdInterpolation = 555, kIdUseOptimal = 669;
  // Labels and groups the enable rules reach.
  static constexpr int kIdTypeLabel = 1540, kIdRateLabel = 1541, kIdBufferLabel = 1542, kIdBusesLabel = 1543,
                       kIdVstGroup = 1544, kIdSampleBuffersLabel = 1545, kIdPrerollLabel = 1546;
  static constexpr uint32_t kStringDefaultOutput = 273;

  explicit CTesselAudioPropertiesPage(CTesselSettingsPropertySheet* sheet);
  ~CTesselAudioPropertiesPage() override;

  // Fields.
  int sampleBuffers = 64;
  double preroll = 1.0;  // seconds
  bool interpolation = true;
  bool streaming = false;
  int cpuCap = 60;
  int headroom = -7;  // the boost in dB (the setting "Headroom" has the other sign)
  int bufferSize = 128;
  int sampleRate = 44100;
  int driverType = 2;
  int driverIndex = 0;
  int outputBuses = 1;
  bool useOptimalBufferSize = true;
  // The driver the page was filled with (the stand-alone program's restart test).
  int filledDriverType = 0;
  int filledDriverIndex = 0;
  int filledBufferSize = 0;  // the running driver's buffer

  void FillBufferSizeList(int rate);
  int CurrentBufferSize();
  void UpdateControlStates();
  void Update(TesselNexus* hub, TesselNexusEvent* event) override;

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Whether the last OK restarted the engine.
  bool Restarted() const { return restarted_; }

 private:
  void ToControls();
  bool FromControls();
  void ApplyDirect();
  void ApplyStandalone();
  bool Standalone() const;
  TesselNexus* Hub() const;

  CTesselSettingsPropertySheet* sheet_;
  TesselNexus* subscribed_ = nullptr;
  bool filled_ = false;
  bool restarted_ = false;
  CRestrictedEdit prerollEdit_, buffersEdit_, cpuEdit_, headroomEdit_, busesEdit_;
};

class CTesselMidiPropertiesPage : public CPropertyPage {
 public:
  static constexpr UINT kTemplateId = 116;
  static constexpr int kIdPort1 = 556, kIdPort2 = 558, kIdPort3 = 641, kIdPort4 = 642, kIdReceivePrograms = 560,
                       kIdKnobsync = 562, kIdKnobsyncLabel = 639, kIdSensitivity = 564, kIdSensitivityEdit = 566,
                       kIdVolumeCurve = 598, kIdVelocityCurve = 599, kIdVelocityDisplay = 600, kIdVolumeDisplay = 601,
                       kIdExternalTempo = 643, kIdTempoChannel = 1324, kIdTempoSpin = 1325;
  static constexpr int kIdPortLabel1 = 1550, kIdPortLabel2 = 1551, kIdPortLabel3 = 1552, kIdPortLabel4 = 1553,
                       kIdTempoLabel = 1554;
  static constexpr uint32_t kStringNone = 413, kStringOff = 538;

  explicit CTesselMidiPropertiesPage(CTesselSettingsPropertySheet* sheet);

  bool receiveProgramChanges = true;
  bool externalTempoSource = true;
  uintptr_t midiInputPort = 0;
  uintptr_t knobsyncPort = 0;
  int velocityCurve = 0;
  int volumeCurve = 0;
  int volumeSensitivity = 31;
  int presetTempoChannel = 0;  // 0 off, 1..16

  void UpdateControlStates();
  void ShowTempoChannel(int value);

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ToControls();
  bool FromControls();
  CTesselSettingsPropertySheet* sheet_;
  bool filled_ = false;
  CMidiInputComboBox port1_, knobsync_;
  CTesselVelocityCurveControl velocityDisplay_;
  CTesselVolumeCurveControl volumeDisplay_;
  CRestrictedEdit sensitivityEdit_;
};

class CTesselControllerPropertiesPage : public CPropertyPage {
 public:
  static constexpr UINT kTemplateId = 115;
  static constexpr int kIdUseDefaults = 544;
  // The combos of Ctrl A..P, Pitch, Mod, Pressure, Pedal, F'switch 1, F'switch 2, T'switch.
  static const std::array<int, kControllerSlotCount>& ComboIds();

  explicit CTesselControllerPropertiesPage(CTesselSettingsPropertySheet* sheet);
  std::array<int, kControllerSlotCount> sources{};

  void UseDefaults();
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void ToControls();
  void FromControls();
  CTesselSettingsPropertySheet* sheet_;
  bool filled_ = false;
};

// The folder picker of the recording directory: OK only for a folder on a local file system.
class CRecordingDirectoryDialog : public CFolderDialog {
 public:
  static constexpr uint32_t kTitle = 1251;
  explicit CRecordingDirectoryDialog(CWnd* owner);
  void OnInitialized() override;
  void OnSelChanged(const ItemIdList& item) override;
};

// The audio editor's picker: an open-file dialog that takes only a program the user may run.
class CProgramFileDialog : public CFileDialog {
 public:
  static constexpr uint32_t kTitle = 253;
  CProgramFileDialog(LPCWSTR path, LPCWSTR filter, CWnd* parent);
  BOOL OnFileNameOK() override;
};

class CTesselOtherPropertiesPage : public CPropertyPage {
 public:
  static constexpr UINT kTemplateId = 1228;
  static constexpr int kIdLoadLastBank = 593, kIdSelectPreset = 594, kIdClearClips = 610, kIdRecording = 671,
                       kIdRecordingBrowse = 673, kIdAudioEditor = 675, kIdAudioEditorBrowse = 676,
                       kIdKnobTracking = 1259, kIdExpandTree = 1261, kIdClearHistoryWhenSaving = 1335,
                       kIdClearNow = 1336, kIdHistorySize = 1337, kIdHistorySpin = 1338;
  static constexpr int kIdRecordingLabel = 1560, kIdAudioEditorLabel = 1561, kIdPathsGroup = 1562;

  explicit CTesselOtherPropertiesPage(CTesselSettingsPropertySheet* sheet);

  bool loadLastBank = false;
  bool clearClipIndicators = false;
  bool expandTreeItems = true;
  bool selectPresetInMultiMode = true;
  bool clearHistoryWhenSaving = false;
  int historySize = 100;
  std::u16string recordingDirectory;
  std::u16string audioEditor;
  int knobTracking = 0;

  void DisableControls();
  void ClearNow();
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void ToControls();
  bool FromControls();
  CTesselSettingsPropertySheet* sheet_;
  bool filled_ = false;
};

class CTesselSettingsPropertySheet : public CPropertySheet {
 public:
  static constexpr uint32_t kStringTitle = 1220;

  CTesselSettingsPropertySheet(TesselPreferencesContext context, CWnd* parent = nullptr);
  ~CTesselSettingsPropertySheet() override;

  // The Preferences command's parts: the pages' fields from the running instrument and the
  // settings, and the settings written back from the instrument and the pages afterwards.
  void FillFromInstrument();
  void SaveToSettings();

  // After a page applied: the views hear that the settings changed, and the sheet can no longer
  // be cancelled (the values are in the instrument).
  void AfterPageApplied(bool notifyViews);
  const TesselPreferencesContext& Context() const { return context_; }
  TesselNexus* Hub() const;

  CTesselAudioPropertiesPage audio;
  CTesselMidiPropertiesPage midi;
  CTesselControllerPropertiesPage controllers;
  CTesselOtherPropertiesPage other;

  INT_PTR DoModal() override;

 private:
  TesselPreferencesContext context_;
};

// The whole Preferences command: fill, run, apply (by the pages), write the settings. A driver
// reset asked for while the sheet was open is answered when it closes.
INT_PTR RunPreferences(const TesselPreferencesContext& context, CWnd* parent);
