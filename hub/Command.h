#pragma once
// Undoable commands and the undo history.
//
// Every change the user interface makes to an instrument runs as a Command. After it ran, a command
// reports what changed to its subscriber through a CommandUpdateHint. CommandProcessor keeps the
// undo history (at most `depth` commands and a position: the last command that is done).
// NestedCommand runs several commands as one; ChainedCommand records the many small edits of one
// continuous control drag as one undo step.
//
// Ownership: a command handed to Submit, to a NestedCommand or (accepted) to ChainedCommand::Append
// belongs to the receiver from then on and is deleted through its virtual destructor.
//
// User-interface thread only; no locks.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct TesselParameterRecord;

// Hint kinds.
enum CommandHintKind : int32_t {
  kHintNone = -1,
  kHintAdded = 0,
  kHintDeleted = 1,
  kHintChanged = 2,   // name changed or object replaced in place
  kHintCategory = 3,
  kHintParameters = 4,
  kHintMoved = 6,
  kHintMultiSetupLoaded = 7,
};

// What a command reports after it ran. Every field starts as all bits set (the hint is empty and
// is not forwarded) except `pending`, which is 1 until the hint was first sent, and `params`,
// which starts null.
struct CommandUpdateHint {
  uint8_t pending = 1;
  int32_t kind = -1;
  int32_t tag = -1;  // four-character code of the object kind; -1: empty hint
  int32_t index = -1;
  int32_t index2 = -1;
  const TesselParameterRecord* params = nullptr;  // not owned
  int32_t count = -1;
};

class CommandUpdateSubscriber {
 public:
  virtual void Update(CommandUpdateHint* hint) = 0;

 protected:
  ~CommandUpdateSubscriber() = default;
};

class Command {
 public:
  Command(int32_t nameId, bool undoable, bool marksModified,
          CommandUpdateSubscriber* subscriber = nullptr)
      : nameId(nameId), undoable(undoable), subscriber(subscriber), marksModified(marksModified) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual bool Do() = 0;
  virtual bool Undo() = 0;
  // True for a command that a NestedCommand runs (and undoes) even after a sibling failed.
  virtual bool RunsAfterFailure() { return false; }
  // Sets `pending` of both hints.
  virtual void EnableHints(bool on);

  // The display name: string `nameId` of the string table (at most 255 characters); empty for 0.
  void GetName(std::u16string& name) const;

  // Hand a hint to the subscriber, when there is one.
  void SendDoHint();
  void SendUndoHint();
  // Clears `pending` of both hints (after the first report).
  void ClearPending() { doHint.pending = undoHint.pending = 0; }

  CommandUpdateHint doHint;
  CommandUpdateHint undoHint;
  int32_t nameId;
  bool executed = false;
  bool undoable;
  CommandUpdateSubscriber* subscriber;
  bool marksModified;
};

// Several commands run as one. Partial success asks the user whether to keep it.
class NestedCommand : public Command {
 public:
  // Takes every command of `children` in order; `children` is left empty.
  NestedCommand(int32_t nameId, std::vector<Command*>& children, bool undoable);
  ~NestedCommand() override;

  bool Do() override;
  bool Undo() override;
  void EnableHints(bool on) override;

  const std::vector<Command*>& Children() const { return children_; }

 private:
  std::vector<Command*> children_;
};

// The edits of one control drag: each appended command runs at once; the chain, submitted at the
// end of the drag, redoes the last edit and undoes the first.
class ChainedCommand : public Command {
 public:
  enum class AppendResult {
    kAppended,  // ran, now owned by the chain
    kFailed,    // ran and failed; the chain deleted it
    kRefused,   // null, or another class than the chain's commands: not run, still the caller's
  };

  explicit ChainedCommand(bool undoable);
  ~ChainedCommand() override;

  // Unambiguous ownership: the result says who holds the command afterwards.
  AppendResult Append(Command* command);

  bool Do() override;
  bool Undo() override;
  void EnableHints(bool on) override;

  bool IsEmpty() const { return children_.empty(); }
  int Count() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<Command*> children_;
};

class CommandProcessor {
 public:
  static constexpr int kDefaultDepth = 100;

  CommandProcessor() = default;
  virtual ~CommandProcessor();
  CommandProcessor(const CommandProcessor&) = delete;
  CommandProcessor& operator=(const CommandProcessor&) = delete;

  // Runs the command and, when `record` is set, it succeeded and it is undoable, appends it to the
  // history (dropping the redo side and, at full depth, the oldest command). The processor owns
  // the command from this call on. The result of the command's Do.
  virtual bool Submit(Command* command, bool record);
  virtual bool Undo();
  // A redo that fails leaves the position where it was (the command is not counted as done).
  virtual bool Redo();

  void Clear();
  void SetDepth(int depth);
  int GetDepth() const { return depth_; }

  bool CanUndo() const;
  bool CanRedo() const;
  // The command Undo or Redo would run; null when none.
  Command* UndoCommand() const;
  Command* RedoCommand() const;
  int HistoryCount() const { return static_cast<int>(history_.size()); }
  // Commands that are done: 0 when the position is the start.
  int DoneCount() const;

 private:
  using History = std::list<Command*>;
  // The position as an iterator to the command after the last done one (begin: nothing done).
  History::iterator Next() { return next_; }
  void DropOldest();

  int depth_ = kDefaultDepth;
  History history_;
  History::iterator next_ = history_.end();
};
