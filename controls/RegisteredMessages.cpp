// Any thread (the table is made once, under the static's guard, and only read afterwards).
#include "controls/RegisteredMessages.h"

#include <atomic>

#include "platform/window/AfxApp.h"
#include "platform/window/User.h"

namespace {

constexpr const char16_t* kNames[kTesselMessageCount] = {
    u"{F866349F-E44F-4f6b-9E57-0C56AD9C2E49}",  // attach bridge
    u"{7DC9B8BC-6B93-46d5-8A4C-F41D53E36464}",  // detach bridge
    u"{517C7191-9591-4a03-BDD6-E650C22FF568}",  // select bridge
    u"{8D4C9347-F148-45f7-B966-28515D5CC20C}",  // set bar flags
    u"{F0A5CE1B-2E6D-4da9-890D-D4CE935B2221}",  // edit label
    u"{0B280798-2860-4dfa-8F74-3A6FDF91149D}",  // load bar state
    u"{B70B2AB0-24AC-4edd-8298-E2D31DC63075}",  // get view size
    u"{B04CEBCD-FE8E-43b5-959D-2BE7BCDA9665}",  // show message
    u"{5E081E7D-D6C1-483a-8AAC-32C865D4BABA}",  // Knobsync MIDI
    u"{3FC65F36-E5DB-4b7b-82F1-BD61527030A2}",  // Knobsync query
    u"{ADB2EFAA-8EAC-45b5-AC51-64BEC58A5977}",  // Knobsync state
    u"{20FC1904-32C7-44ff-B418-C8EF7B4BBAF1}",  // idle update
    u"{99EC0F4F-ECB2-4270-9671-A35B4D707FCF}",  // expand node
    u"{2585C070-95EA-4867-8EE5-B355502C63E9}",  // get selected bridges
    u"{3CFBB2B6-64A6-4c98-A84C-14B1454EAC63}",  // object numbers changed
    u"{24FC8864-BE4A-4a5e-80A2-74C2B6648EB0}",  // frame visible
    u"{DE59C595-422B-44e5-8FB8-26A5F0EA5188}",  // driver message
    u"{0BFC60BF-91A7-41aa-A59F-D14FB0033D3C}",  // activate editor view
    u"{0A5F98C5-087F-4100-82C7-F6F8B69E636C}",  // instrument reloaded
    u"{7040A9BA-46F4-4f3f-96C5-607D54E57BC1}",  // select items
    u"{3F018272-DC50-41ef-B15C-59F3B7ED64C6}",  // MIDI input
    u"{49FAF8D6-672A-4e8f-A002-8F20BE18B6B5}",  // sample edited
    u"{666877AE-26F0-49bf-BE3D-9F720A4DFE58}",  // multisetup effect changed
    u"{8575784A-DC1D-421c-B9E5-AA5E06615147}",  // engine program change
    u"{3654C78C-7D1D-4add-B338-FBFEC87A0251}",  // engine channel volume
    u"{50D2553D-5976-4a7d-8500-F52151721F41}",  // engine channel pan
    u"{A530F3B9-1394-416c-A8AF-729CA68E168D}",  // engine controller
    u"{6825BCF3-CB18-4432-A167-E36DE0ED0C4F}",  // engine tempo
    u"{F7874829-2C52-467a-BE9F-0CC7C89818F6}",  // rebuild preset section
    u"{8E844096-9E01-485f-88D0-C72854613949}",  // value notify
    u"{6C72BA92-AABA-40d2-81BA-110EE8D48FED}",  // open file
    u"{52F18AA1-83BE-4af1-B9A9-DB8693041378}",  // tab activated
};

std::atomic<DWORD> gUiThread{0};

const std::array<UINT, kTesselMessageCount>& Table() {
  static const std::array<UINT, kTesselMessageCount> table =
      RegisterTesselMessages([](const char16_t* name) { return RegisterWindowMessageW(name); });
  return table;
}

}  // namespace

const char16_t* TesselMessageName(TesselMessage message) {
  const auto index = static_cast<std::size_t>(message);
  return index < kTesselMessageCount ? kNames[index] : u"";
}

std::array<UINT, kTesselMessageCount> RegisterTesselMessages(const TesselMessageRegistrar& registrar) {
  std::array<UINT, kTesselMessageCount> ids{};
  for (std::size_t i = 0; i < kTesselMessageCount; ++i) {
    const UINT id = registrar ? registrar(kNames[i]) : 0;
    ids[i] = id != 0 ? id : kTesselNoMessage;
  }
  return ids;
}

UINT TesselMessageId(TesselMessage message) {
  const auto index = static_cast<std::size_t>(message);
  return index < kTesselMessageCount ? Table()[index] : kTesselNoMessage;
}

void SetTesselUiThread(DWORD threadId) { gUiThread.store(threadId, std::memory_order_release); }

DWORD GetTesselUiThread() {
  const DWORD thread = gUiThread.load(std::memory_order_acquire);
  if (thread != 0) return thread;
  const CWinApp* app = AfxGetApp();
  return app ? app->m_nThreadID : 0;
}

bool TesselPostToUiThread(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTesselNoMessage) return false;
  const DWORD thread = GetTesselUiThread();
  return thread != 0 && PostThreadMessageW(thread, message, wParam, lParam) != FALSE;
}
