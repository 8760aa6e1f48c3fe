#pragma once
// The message box entry every part of the program shows its messages through: text (rich text
// when it starts with "{\rtf"), an icon, and push buttons whose ids are the string ids of their
// labels. The box itself is a presenter installed by the user interface; until one is installed
// (tests, the headless hub, a host without windows) the answer is the cancel button, else the
// default button, else -1, and the message is written to standard error.
//
// User-interface thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/window/WinTypes.h"

// Standard button labels (string ids of the module).
enum MessageBoxButtonIds : uint32_t {
  kButtonOk = 1198,
  kButtonCancel = 1199,
  kButtonYes = 1200,
  kButtonNo = 1201,
  kButtonRetry = 1202,
  kButtonHelp = 1203,
  kButtonSearch = 1204,
  kButtonOverwrite = 1205,
  kButtonNewName = 1206,
};
// Flags of a button word (bits 0-15 are the id).
inline constexpr uint32_t kButtonDefault = 0x10000;
inline constexpr uint32_t kButtonIsCancel = 0x20000;

// Predefined icons.
inline constexpr int kIconError = 32513;
inline constexpr int kIconQuestion = 32514;
inline constexpr int kIconWarning = 32515;
inline constexpr int kIconInformation = 32516;

struct RvxMessage {
  std::u16string text;
  int iconResource = 0;
  int systemIcon = 0;
  std::vector<uint32_t> buttons;  // button words in screen order
  int DefaultId() const;          // -1 when no button is the default
  int CancelId() const;           // -1 when no button is the cancel button
  // The text without rich-text control words and groups (for logs and tests).
  std::u16string PlainText() const;
};

// Shows the message and returns the id of the button that ended it (-1: none).
using RvxMessagePresenter = std::function<int(const RvxMessage&)>;
// Installs the presenter (null: the headless answer); returns the previous one.
RvxMessagePresenter SetRvxMessagePresenter(RvxMessagePresenter presenter);

int RvxMsgBox(const std::u16string& text, int iconResource, int systemIcon,
              std::initializer_list<uint32_t> buttons);

// The text of message `id`: the resource of type "RTF" (bytes in Windows-1252 up to a zero byte)
// or, failing that, the string-table string. False (text unchanged) when neither exists.
bool LoadMessageText(HINSTANCE module, uint32_t id, std::u16string& text);

// The messages of the program's own module (installed by whoever owns the message texts).
void SetMessageModule(HINSTANCE module);
HINSTANCE GetMessageModule();
// Further modules whose messages the program shows (a layer with texts of its own adds its module
// once); searched after the message module, in the order added.
void AddMessageModule(HINSTANCE module);
// The text of message `id` from the message module, else from the first added module that has it.
bool LoadProgramMessageText(uint32_t id, std::u16string& text);
// String `id` (a button label) from the message module, else from the first added module that has
// it; empty when none has.
std::u16string LoadProgramString(uint32_t id);

// One button ("OK" and the like) that is also the cancel button.
int ShowRtfMessageOneButton(uint32_t buttonLabelId, uint32_t messageId, int iconId);
// Two buttons; the first is the default, the second the cancel button.
int ShowRtfMessageTwoButtons(uint32_t messageId, int iconId, uint32_t firstLabelId,
                             uint32_t secondLabelId);
// Two buttons given as button words (the label's string id in the low 16 bits, kButtonDefault,
// kButtonIsCancel), shown without a parent window; the id of the button pressed.
int ShowTwoButtonMessage(uint32_t messageId, int iconId, uint32_t firstButton, uint32_t secondButton);

// Puts text into rich text so that it shows as written: `\`, `{` and `}` are escaped and every
// character outside printable ASCII is written as \uN? (N the signed 16-bit code unit).
std::u16string RtfEscape(std::u16string_view text);
// Replaces the printf placeholders of a message text (%s, %d, %ld, %u) in order with the given
// texts (already escaped where they go into rich text); "%%" becomes "%".
std::u16string FormatMessageText(const std::u16string& text,
                                 std::initializer_list<std::u16string> arguments);
