// User-interface thread only.
#include "hub/Command.h"

#include <iterator>

#include "controls/RvxMsgBox.h"
#include "hub/TesselHubStrings.h"

// Runs undoable commands, groups them and keeps the history that undo and redo walk through. A
// command changes the data in Do or Undo, and whoever ran it then passes its doHint or undoHint to
// the subscriber. The `pending` flag is still 1 at the first report and is cleared right after it,
// so a redo reports with 0. The history is one list cut in two by `next_`: commands before it are
// done, those from it onwards wait for a redo. Groups and history hold raw pointers and delete
// what they hold, so a command may have only one owner.
void Command::EnableHints(bool on) { doHint.pending = undoHint.pending = on ? 1 : 0; }

void Command::GetName(std::u16string& name) const {
  name = nameId != 0 ? TesselHubString(static_cast<uint32_t>(nameId)) : std::u16string();
  if (name.size() > 255) name.resize(255);
}

void Command::SendDoHint() {
  if (subscriber) subscriber->Update(&doHint);
}

void Command::SendUndoHint() {
  if (subscriber) subscriber->Update(&undoHint);
}

// ---- NestedCommand ------------------------------------------------------------------------------

NestedCommand::NestedCommand(int32_t nameId, std::vector<Command*>& children, bool undoable)
    : Command(nameId, undoable, false) {
  children_.swap(children);
  children.clear();
  // A group marks the bank modified as soon as one child would. Null entries are allowed in the
  // list and passed over by the loops.
  for (const Command* child : children_)
    if (child && child->marksModified) marksModified = true;
}

NestedCommand::~NestedCommand() {
  for (Command* child : children_) delete child;
}

// Runs the children in order. After a failure the ordinary ones are skipped, while those with
// RunsAfterFailure still run and their results do not count. With ordinary children A, B, C where
// B fails, C is skipped, `succeeded` is 1 and the user decides: yes keeps A and returns true, no
// rolls back and returns false. If A itself fails, `succeeded` is 0 and there is just the warning.
bool NestedCommand::Do() {
  if (children_.empty()) return true;
  TesselHubModule();  // the message texts
  bool allSucceeded = true;
  int succeeded = 0;
  for (Command* child : children_) {
    if (!child) continue;
    // Reset before the skip test below, so a child passed over in this run is not undone on the
    // strength of an earlier one.
    child->executed = false;
    const bool always = child->RunsAfterFailure();
    if (!always && !allSucceeded) continue;
    const bool result = child->Do();
    child->SendDoHint();
    child->ClearPending();
    child->executed = result;
    // Read again after the run because a child may set the flag while running, as a nested or
    // chained command does.
    if (child->marksModified) marksModified = true;
    if (always) continue;
    if (result)
      ++succeeded;
    else
      allSucceeded = false;
  }
  if (allSucceeded) return true;
  if (succeeded == 0) {
    ShowRtfMessageOneButton(kButtonOk, kMessageCommandFailed, kIconWarning);
    return false;
  }
  if (ShowRtfMessageTwoButtons(kMessageCommandPartial, kIconQuestion, kButtonYes, kButtonNo) ==
      kButtonYes)
    return true;
  // The qualified call bypasses overrides: K8NestedCommand::Undo would open a second bank batch
  // inside the one its Do still holds.
  NestedCommand::Undo();
  return false;
}

// Goes backwards so that a child meets the state it left behind, and skips children whose last Do
// failed or never ran. After a failed undo only the RunsAfterFailure children are still undone.
bool NestedCommand::Undo() {
  TesselHubModule();
  bool result = true;
  bool failed = false;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Command* child = *it;
    if (!child || !child->executed) continue;
    if (failed && !child->RunsAfterFailure()) continue;
    result = child->Undo();
    if (result) {
      child->SendUndoHint();
    } else {
      failed = true;
      ShowRtfMessageOneButton(kButtonOk, kMessageUndoFailed, kIconWarning);
    }
  }
  return result;
}

void NestedCommand::EnableHints(bool on) {
  Command::EnableHints(on);
  for (Command* child : children_)
    if (child) child->EnableHints(on);
}

// ---- ChainedCommand -----------------------------------------------------------------------------

ChainedCommand::ChainedCommand(bool undoable) : Command(0, undoable, false) {}

ChainedCommand::~ChainedCommand() {
  for (Command* child : children_) delete child;
}

// The null and class tests come before Do, so a refused command has changed nothing. typeid on the
// references compares the dynamic classes.
ChainedCommand::AppendResult ChainedCommand::Append(Command* command) {
  if (!command) return AppendResult::kRefused;
  if (!children_.empty()) {
    const Command& first = *children_.front();
    const Command& next = *command;
    if (typeid(first) != typeid(next)) return AppendResult::kRefused;
  }
  if (!command->Do()) {
    delete command;
    return AppendResult::kFailed;
  }
  command->EnableHints(true);
  children_.push_back(command);
  // The chain starts with name id 0, which has no text, and takes the name of its latest edit.
  nameId = command->nameId;
  if (command->marksModified) marksModified = true;
  return AppendResult::kAppended;
}

// The children already ran in Append, so only the last is repeated. A drag that set 10, 20 and 30
// sets 30 again here, and Undo lets the first edit restore what preceded 10. This needs edits that
// store absolute old and new values, not steps.
bool ChainedCommand::Do() {
  bool result = true;
  if (!children_.empty()) {
    Command* last = children_.back();
    result = last->Do();
    last->SendDoHint();
    last->ClearPending();
    if (last->marksModified) marksModified = true;
  }
  // ClearPending above reached only the last child. This also clears the first one, whose undo
  // hint is the one Undo sends.
  EnableHints(false);
  return result;
}

bool ChainedCommand::Undo() {
  if (children_.empty()) return true;
  Command* first = children_.front();
  const bool result = first->Undo();
  if (result) first->SendUndoHint();
  return result;
}

void ChainedCommand::EnableHints(bool on) {
  Command::EnableHints(on);
  for (Command* child : children_) child->EnableHints(on);
}

// ---- CommandProcessor ---------------------------------------------------------------------------

CommandProcessor::~CommandProcessor() { Clear(); }

// pop_front invalidates only the iterator to the front element, so a caller whose `next_` stands
// there must set it again.
void CommandProcessor::DropOldest() {
  if (history_.empty()) return;
  // When the oldest is the position (the only command done), the position becomes the start:
  // `next_` then points at what followed it, which is the new first element.
  Command* oldest = history_.front();
  history_.pop_front();
  delete oldest;
}

bool CommandProcessor::Submit(Command* command, bool record) {
  if (!command) return false;
  const bool result = command->Do();
  command->SendDoHint();
  command->ClearPending();
  if (!result || !record || !command->undoable) {
    delete command;
    return result;
  }
  // With depth 0 the command cannot be kept, but it did run, so the result is still true.
  if (depth_ <= 0) {
    Clear();
    delete command;
    return true;
  }
  if (static_cast<int>(history_.size()) >= depth_) {
    // Tested before the drop, because afterwards an iterator to the old front may no longer be
    // compared. At depth 3 with A, B, C all done, A goes and D is appended, leaving B, C, D.
    const bool oldestIsNext = next_ == history_.begin();
    DropOldest();
    if (oldestIsNext) next_ = history_.begin();
  }
  while (next_ != history_.end()) {
    delete *next_;
    next_ = history_.erase(next_);
  }
  history_.push_back(command);
  next_ = history_.end();
  return true;
}

bool CommandProcessor::CanUndo() const {
  if (next_ == history_.begin()) return false;
  const Command* command = *std::prev(History::const_iterator(next_));
  return command && command->undoable;
}

bool CommandProcessor::CanRedo() const { return next_ != history_.end(); }

Command* CommandProcessor::UndoCommand() const {
  return next_ == history_.begin() ? nullptr : *std::prev(History::const_iterator(next_));
}

Command* CommandProcessor::RedoCommand() const {
  return next_ == history_.end() ? nullptr : *next_;
}

int CommandProcessor::DoneCount() const {
  return static_cast<int>(std::distance(history_.begin(), History::const_iterator(next_)));
}

bool CommandProcessor::Undo() {
  if (!CanUndo()) return false;
  auto at = std::prev(next_);
  Command* command = *at;
  const bool result = command->Undo();
  if (result) command->SendUndoHint();
  // The position steps back even when the undo failed, so the loop below starts at the failed
  // command. If C is already undone and undoing B fails, B and C are deleted and A stays.
  next_ = at;
  if (!result) {
    // The failed command and everything after it go.
    while (next_ != history_.end()) {
      delete *next_;
      next_ = history_.erase(next_);
    }
  }
  return result;
}

bool CommandProcessor::Redo() {
  if (next_ == history_.end()) return false;
  Command* command = *next_;
  const bool result = command->Do();
  command->SendDoHint();
  command->ClearPending();
  if (result) ++next_;
  return result;
}

void CommandProcessor::Clear() {
  for (Command* command : history_) delete command;
  history_.clear();
  // Clearing the list invalidated the old position. In an empty list end equals begin, so neither
  // undo nor redo is possible.
  next_ = history_.end();
}

void CommandProcessor::SetDepth(int depth) {
  if (depth < 0) depth = 0;
  while (static_cast<int>(history_.size()) > depth) {
    const bool oldestIsNext = next_ == history_.begin();
    DropOldest();
    if (oldestIsNext) next_ = history_.begin();
  }
  depth_ = depth;
}
