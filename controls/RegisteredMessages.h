#pragma once
// The private window messages through which the windows of the instrument, and the worker threads
// that must not touch windows, signal each other. Each is registered by its GUID string, so every
// module of the process (the plug-in loaded twice, the kit, the hub, the browser, the application)
// gets the same number for the same message. The table is made the first time any message is read;
// afterwards it is only read, from any thread.
//
// A registration that fails leaves kTesselNoMessage: a number no message ever carries (never 0,
// which is WM_NULL and would match every neutralised message).
//
// Worker threads post to the user-interface thread through TesselPostToUiThread: one queue per
// thread, drained by the main loop and by every modal loop (dialogs, message boxes, property
// sheets), so a message posted while a modal window is up is delivered, in order, never lost.

#include <array>
#include <cstddef>
#include <functional>

#include "platform/window/WinTypes.h"

enum class TesselMessage : int {
  AttachBridge,
  DetachBridge,
  SelectBridge,
  SetBarFlags,
  EditLabel,
  LoadBarState,
  GetViewSize,
  ShowMessage,
  KnobsyncMidi,
  KnobsyncQuery,
  KnobsyncState,
  IdleUpdate,
  ExpandNode,
  GetSelectedBridges,
  ObjectNumbersChanged,
  FrameVisible,
  AsioMessage,
  ActivateEditorView,
  InstrumentReloaded,
  SelectItems,
  MidiInput,
  SampleEdited,
  MultiFxChanged,
  EngineProgramChange,
  EngineChannelVolume,
  EngineChannelPan,
  EngineController,
  EngineTempo,
  RebuildPresetSection,
  ValueNotify,
  OpenFile,
  TabActivated,
};
inline constexpr std::size_t kTesselMessageCount = 32;

// The number of a message no registration gives and no window receives.
inline constexpr UINT kTesselNoMessage = 0xFFFFFFFFu;

// The GUID string a message is registered from (braces and case as registered).
const char16_t* TesselMessageName(TesselMessage message);

// Registers every message through `registrar` (a failure answers 0) in table order.
using TesselMessageRegistrar = std::function<UINT(const char16_t* name)>;
std::array<UINT, kTesselMessageCount> RegisterTesselMessages(const TesselMessageRegistrar& registrar);

// The process's number of a message (registered with the window layer on first use).
UINT TesselMessageId(TesselMessage message);

#define RWM_ATTACH_BRIDGE (TesselMessageId(TesselMessage::AttachBridge))
#define RWM_DETACH_BRIDGE (TesselMessageId(TesselMessage::DetachBridge))
#define RWM_SELECT_BRIDGE (TesselMessageId(TesselMessage::SelectBridge))
#define RWM_SET_BAR_FLAGS (TesselMessageId(TesselMessage::SetBarFlags))
#define RWM_EDIT_LABEL (TesselMessageId(TesselMessage::EditLabel))
#define RWM_LOAD_BAR_STATE (TesselMessageId(TesselMessage::LoadBarState))
#define RWM_GET_VIEW_SIZE (TesselMessageId(TesselMessage::GetViewSize))
#define RWM_SHOW_MESSAGE (TesselMessageId(TesselMessage::ShowMessage))
#define RWM_KNOBSYNC_MIDI (TesselMessageId(TesselMessage::KnobsyncMidi))
#define RWM_KNOBSYNC_QUERY (TesselMessageId(TesselMessage::KnobsyncQuery))
#define RWM_KNOBSYNC_STATE (TesselMessageId(TesselMessage::KnobsyncState))
#define RWM_IDLE_UPDATE (TesselMessageId(TesselMessage::IdleUpdate))
#define RWM_EXPAND_NODE (TesselMessageId(TesselMessage::ExpandNode))
#define RWM_GET_SELECTED_BRIDGES (TesselMessageId(TesselMessage::GetSelectedBridges))
#define RWM_OBJECT_NUMBERS_CHANGED (TesselMessageId(TesselMessage::ObjectNumbersChanged))
#define RWM_FRAME_VISIBLE (TesselMessageId(TesselMessage::FrameVisible))
#define RWM_ASIO_MESSAGE (TesselMessageId(TesselMessage::AsioMessage))
#define RWM_ACTIVATE_EDITOR_VIEW (TesselMessageId(TesselMessage::ActivateEditorView))
#define RWM_INSTRUMENT_RELOADED (TesselMessageId(TesselMessage::InstrumentReloaded))
#define RWM_SELECT_ITEMS (TesselMessageId(TesselMessage::SelectItems))
#define RWM_MIDI_INPUT (TesselMessageId(TesselMessage::MidiInput))
#define RWM_SAMPLE_EDITED (TesselMessageId(TesselMessage::SampleEdited))
#define RWM_MULTI_FX_CHANGED (TesselMessageId(TesselMessage::MultiFxChanged))
#define RWM_ENGINE_PROGRAM_CHANGE (TesselMessageId(TesselMessage::EngineProgramChange))
#define RWM_ENGINE_CHANNEL_VOLUME (TesselMessageId(TesselMessage::EngineChannelVolume))
#define RWM_ENGINE_CHANNEL_PAN (TesselMessageId(TesselMessage::EngineChannelPan))
#define RWM_ENGINE_CONTROLLER (TesselMessageId(TesselMessage::EngineController))
#define RWM_ENGINE_TEMPO (TesselMessageId(TesselMessage::EngineTempo))
#define RWM_REBUILD_PRESET_SECTION (TesselMessageId(TesselMessage::RebuildPresetSection))
#define RWM_VALUE_NOTIFY (TesselMessageId(TesselMessage::ValueNotify))
#define RWM_OPEN_FILE (TesselMessageId(TesselMessage::OpenFile))
#define RWM_TAB_ACTIVATED (TesselMessageId(TesselMessage::TabActivated))

// The user-interface thread's queue id (the application sets it when it starts; until then the
// application object's thread, or 0 without one).
void SetTesselUiThread(DWORD threadId);
DWORD GetTesselUiThread();
// Posts a thread message carrying plain values to the user-interface thread; false when that
// thread has no queue. Any thread; it never waits for the user-interface thread to run.
bool TesselPostToUiThread(UINT message, WPARAM wParam, LPARAM lParam);
