// The undo history, nested and chained commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/RvxMsgBox.h"
#include "hub/Command.h"
#include "hub/TesselHubStrings.h"
#include "platform/PlatformText.h"

namespace {

// The "document": one integer per slot; a command sets a slot from one value to another.
struct Doc {
  int value[4] = {};
  int deleted = 0;  // commands destroyed
  std::vector<std::string> hints;
};

// A command that is also its own subscriber, so the reports sent for it end up in the document. It
// counts its own destruction there, which lets the tests check ownership; the document must
// therefore outlive whatever owns the command.
class SetCommand : public Command, public CommandUpdateSubscriber {
 public:
  SetCommand(Doc& doc, int slot, int from, int to, int32_t nameId = 16384)
      : Command(nameId, true, true), doc_(doc), slot_(slot), from_(from), to_(to) {
    subscriber = this;
    doHint.tag = undoHint.tag = slot;
    doHint.kind = kHintChanged;
    undoHint.kind = kHintChanged;
  }
  ~SetCommand() override { ++doc_.deleted; }
  bool Do() override {
    // A failing command leaves the document untouched, so the slot values show exactly which
    // commands ran.
    if (failDo) return false;
    doc_.value[slot_] = to_;
    return true;
  }
  bool Undo() override {
    if (failUndo) return false;
    doc_.value[slot_] = from_;
    return true;
  }
  void Update(CommandUpdateHint* hint) override {
    // The direction is told by the address of the hint, not by its content, since both hints carry
    // the same tag and kind. A first run on slot 0 gives "do0p", and its undo gives "undo0".
    doc_.hints.push_back(std::string(hint == &doHint ? "do" : "undo") + std::to_string(slot_) +
                         (hint->pending ? "p" : ""));
  }
  bool failDo = false;
  bool failUndo = false;

 private:
  Doc& doc_;
  int slot_, from_, to_;
};

// Differs from its base in type alone.
class OtherCommand : public SetCommand {
 public:
  using SetCommand::SetCommand;
};

// Answers the message box with a scripted button and keeps the plain texts shown.
struct ScriptedBox {
  // The presenter captures this, so the box must stay where it is while installed. The destructor
  // puts the earlier presenter back, also when an assertion leaves the test early.
  explicit ScriptedBox(int answer) {
    previous = SetRvxMessagePresenter([this, answer](const RvxMessage& message) {
      shown.push_back(calder::platform::WideToUtf8(message.PlainText()));
      return answer;
    });
  }
  ~ScriptedBox() { SetRvxMessagePresenter(previous); }
  RvxMessagePresenter previous;
  std::vector<std::string> shown;
};

TEST(CommandProcessor, HistorySemantics) {
  // Each row runs on a fresh processor of depth 3 after submitting A (slot 0: 0->1),
  // B (slot 1: 0->1) and C (slot 2: 0->1), and checks what is left.
  struct Row {
    const char* what;
    std::function<bool(CommandProcessor&, Doc&)> act;
    bool result;
    // The first number is how many commands the history holds, the second how many of them are
    // done and can be undone. The difference is what can be redone.
    int history, done;
    std::vector<int> values;  // slots 0..3 afterwards
    int deleted;
  };
  const std::vector<Row> rows = {
      {"undo", [](CommandProcessor& p, Doc&) { return p.Undo(); }, true, 3, 2, {1, 1, 0, 0}, 0},
      {"undo all, then undo at the start fails",
       [](CommandProcessor& p, Doc&) { return p.Undo() && p.Undo() && p.Undo() && !p.Undo(); },
       true, 3, 0, {0, 0, 0, 0}, 0},
      {"redo with nothing after the position fails",
       [](CommandProcessor& p, Doc&) { return p.Redo(); }, false, 3, 3, {1, 1, 1, 0}, 0},
      {"undo then redo", [](CommandProcessor& p, Doc&) { return p.Undo() && p.Redo(); }, true, 3,
       3, {1, 1, 1, 0}, 0},
      {"submit unrecorded: runs, history unchanged, deleted",
       [](CommandProcessor& p, Doc& d) { return p.Submit(new SetCommand(d, 3, 0, 5), false); },
       true, 3, 3, {1, 1, 1, 5}, 1},
      {"submit a failing command: deleted, not recorded",
       [](CommandProcessor& p, Doc& d) {
         auto* c = new SetCommand(d, 3, 0, 5);
         c->failDo = true;
         return p.Submit(c, true);
       },
       false, 3, 3, {1, 1, 1, 0}, 1},
      {"submit after undo at full depth drops the oldest, then cuts the redo tail",
       [](CommandProcessor& p, Doc& d) {
         // The position is at B with C to redo. The history is full, so A is dropped first and
         // then C is cut, leaving B and the new command: two entries and two deletions. A's value
         // stays in the document but can no longer be undone.
         return p.Undo() && p.Submit(new SetCommand(d, 3, 0, 5), true);
       },
       true, 2, 2, {1, 1, 0, 5}, 2},
      {"submit at the start discards the whole history",
       [](CommandProcessor& p, Doc& d) {
         // With nothing done, A, B and C are all redo entries, so the new command replaces the
         // three of them.
         return p.Undo() && p.Undo() && p.Undo() && p.Submit(new SetCommand(d, 3, 0, 5), true);
       },
       true, 1, 1, {0, 0, 0, 5}, 3},
      {"submit at full depth drops the oldest",
       [](CommandProcessor& p, Doc& d) { return p.Submit(new SetCommand(d, 3, 0, 5), true); },
       true, 3, 3, {1, 1, 1, 5}, 1},
      {"oldest is the position: the position goes to the start, then the tail is cut",
       [](CommandProcessor& p, Doc& d) {
         // The position is at A, which is also the oldest. Dropping it moves the position to the
         // start, then B and C are cut as the redo tail. Slot 0 keeps its 1.
         return p.Undo() && p.Undo() && p.Submit(new SetCommand(d, 3, 0, 5), true);
       },
       true, 1, 1, {1, 0, 0, 5}, 3},
      {"failed undo drops the command and the redo side",
       [](CommandProcessor& p, Doc&) {
         static_cast<SetCommand*>(p.UndoCommand())->failUndo = true;
         // The first Undo fails and removes C, whose value stays 1. The second undoes B, so the
         // middle term is false and the result comes from CanRedo, which is true because B can be
         // redone.
         return p.Undo() || p.Undo() != true || p.CanRedo();
       },
       true, 2, 1, {1, 0, 1, 0}, 1},
      {"failed redo leaves the position",
       [](CommandProcessor& p, Doc&) {
         // C is undone and its redo then fails. It stays in the history after the position, so
         // nothing is deleted and a later attempt remains possible.
         p.Undo();
         static_cast<SetCommand*>(p.RedoCommand())->failDo = true;
         return p.Redo();
       },
       false, 3, 2, {1, 1, 0, 0}, 0},
      {"set depth 1 keeps the newest", [](CommandProcessor& p, Doc&) {
         // Lowering the depth deletes A and B from the old end without undoing them, so their
         // slots keep the value 1.
         p.SetDepth(1);
         return p.CanUndo();
       },
       true, 1, 1, {1, 1, 1, 0}, 2},
      {"set depth 0 empties", [](CommandProcessor& p, Doc&) {
         p.SetDepth(0);
         return p.CanUndo() || p.CanRedo();
       },
       false, 0, 0, {1, 1, 1, 0}, 3},
      {"set depth below the position after undo", [](CommandProcessor& p, Doc&) {
         p.Undo();
         p.Undo();
         // One command is done at this point. Losing it brings the done count to 0, and the redo
         // of B brings it back to 1.
         p.SetDepth(2);  // A (the position) goes: start, B and C remain to redo
         return !p.CanUndo() && p.CanRedo() && p.Redo();
       },
       true, 2, 1, {1, 1, 0, 0}, 1},
  };
  for (const Row& row : rows) {
    // Declared outside the inner block because the commands still count their deletion here while
    // the processor is being destroyed.
    Doc doc;
    {
      CommandProcessor processor;
      processor.SetDepth(3);
      for (int slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(processor.Submit(new SetCommand(doc, slot, 0, 1), true));
      EXPECT_EQ(row.act(processor, doc), row.result) << row.what;
      EXPECT_EQ(processor.HistoryCount(), row.history) << row.what;
      EXPECT_EQ(processor.DoneCount(), row.done) << row.what;
      EXPECT_EQ(std::vector<int>(doc.value, doc.value + 4), row.values) << row.what;
      EXPECT_EQ(doc.deleted, row.deleted) << row.what;
    }
    EXPECT_EQ(doc.deleted, row.deleted + row.history) << row.what << ": the rest goes with it";
  }
}

TEST(CommandProcessor, HintsArePendingOnlyOnTheFirstReport) {
  Doc doc;
  CommandProcessor processor;
  processor.Submit(new SetCommand(doc, 0, 0, 1), true);
  processor.Undo();
  processor.Redo();
  // An unrecorded command reports like a recorded one, and the report arrives before the command
  // is deleted.
  processor.Submit(new SetCommand(doc, 1, 0, 1), false);
  EXPECT_EQ(doc.hints, (std::vector<std::string>{"do0p", "undo0", "do0", "do1p"}));
}

TEST(CommandProcessor, DefaultDepthIsOneHundred) {
  Doc doc;
  CommandProcessor processor;
  // The 101st submission pushes out the first one, so one command is deleted and 100 remain.
  for (int i = 0; i < 101; ++i) processor.Submit(new SetCommand(doc, 0, i, i + 1), true);
  EXPECT_EQ(processor.HistoryCount(), 100);
  EXPECT_EQ(doc.deleted, 1);
  std::u16string name;
  processor.UndoCommand()->GetName(name);
  EXPECT_EQ(name, u"Rename");
}

struct NestedCase {
  const char* what;
  std::vector<bool> fails;  // per child
  int answer;
  bool result;
  std::vector<int> values;
  std::vector<std::string> shown;  // first words of the messages
};

// A failure after some children succeeded asks whether to keep that part: yes keeps it and counts
// as success, no undoes it and fails. If the first child fails there is nothing to keep, so
// another message appears. Children after the failing one are not run.
TEST(NestedCommand, PartialAndTotalFailure) {
  const std::vector<NestedCase> cases = {
      {"all succeed", {false, false, false}, kButtonYes, true, {1, 1, 1}, {}},
      {"second fails, keep", {false, true, false}, kButtonYes, true, {1, 0, 0}, {"Only part"}},
      {"second fails, do not keep", {false, true, false}, kButtonNo, false, {0, 0, 0},
       {"Only part"}},
      {"first fails", {true, false, false}, kButtonOk, false, {0, 0, 0},
       {"The command could not"}},
  };
  for (const NestedCase& c : cases) {
    ScriptedBox box(c.answer);
    Doc doc;
    std::vector<Command*> children;
    for (int i = 0; i < 3; ++i) {
      auto* child = new SetCommand(doc, i, 0, 1);
      child->failDo = c.fails[static_cast<size_t>(i)];
      children.push_back(child);
    }
    {
      NestedCommand nested(0, children, true);
      // The constructor takes over the children and empties the caller's vector, so there is one
      // owner for each of them.
      EXPECT_TRUE(children.empty());
      EXPECT_TRUE(nested.marksModified);
      EXPECT_EQ(nested.Do(), c.result) << c.what;
      EXPECT_EQ(std::vector<int>(doc.value, doc.value + 3), c.values) << c.what;
      ASSERT_EQ(box.shown.size(), c.shown.size()) << c.what;
      // Searching backwards from position 0 can match at the start alone, so this checks the
      // beginning of the message.
      for (size_t i = 0; i < c.shown.size(); ++i)
        EXPECT_EQ(box.shown[i].rfind(c.shown[i], 0), 0u) << c.what << ": " << box.shown[i];
    }
    // Children that never ran are deleted with the nested command as well.
    EXPECT_EQ(doc.deleted, 3);
  }
}

TEST(NestedCommand, FailedUndoOfAChildReportsIt) {
  ScriptedBox box(kButtonOk);
  Doc doc;
  std::vector<Command*> children = {new SetCommand(doc, 0, 0, 1), new SetCommand(doc, 1, 0, 1)};
  // The last child is made to fail because undo goes backwards through the children. It fails
  // first, and child 0 is never reached.
  static_cast<SetCommand*>(children[1])->failUndo = true;
  NestedCommand nested(0, children, true);
  ASSERT_TRUE(nested.Do());
  EXPECT_FALSE(nested.Undo());
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0],
            "The Undo command could not be completed.\n\nPlease restart the application.\n");
  EXPECT_EQ(doc.value[0], 1) << "after a failure the earlier children are left alone";
}

TEST(ChainedCommand, OneDragIsOneUndoStep) {
  Doc doc;
  CommandProcessor processor;
  auto* chain = new ChainedCommand(true);
  // The steps go 0 to 1, 1 to 2 and 2 to 3. Append runs each one at once, so the document follows
  // the drag before anything is submitted.
  for (int v = 1; v <= 3; ++v)
    ASSERT_EQ(chain->Append(new SetCommand(doc, 0, v - 1, v)), ChainedCommand::AppendResult::kAppended);
  EXPECT_EQ(doc.value[0], 3);
  EXPECT_TRUE(doc.hints.empty()) << "appending sends no hints";
  // The chain takes its name from the commands appended to it, so the undo entry reads like a
  // single edit.
  EXPECT_EQ(chain->nameId, 16384);
  ASSERT_TRUE(processor.Submit(chain, true));
  EXPECT_EQ(doc.hints, (std::vector<std::string>{"do0p"}));
  ASSERT_TRUE(processor.Undo());
  EXPECT_EQ(doc.value[0], 0) << "the first edit restores the value from before the drag";
  ASSERT_TRUE(processor.Redo());
  EXPECT_EQ(doc.value[0], 3) << "the last edit carries the final value";
  EXPECT_EQ(doc.hints, (std::vector<std::string>{"do0p", "undo0", "do0"}));
}

// The result tells who must delete the command. An appended one belongs to the chain, a failed one
// has already been deleted, and a refused one was not run and remains with the caller.
TEST(ChainedCommand, AppendSaysWhoOwnsTheCommand) {
  Doc doc;
  ChainedCommand chain(true);
  EXPECT_EQ(chain.Append(nullptr), ChainedCommand::AppendResult::kRefused);
  auto* failing = new SetCommand(doc, 0, 0, 1);
  failing->failDo = true;
  EXPECT_EQ(chain.Append(failing), ChainedCommand::AppendResult::kFailed);
  EXPECT_EQ(doc.deleted, 1) << "a failed command is deleted by the chain";
  EXPECT_TRUE(chain.IsEmpty()) << "a chain with no successful command is not submitted";
  ASSERT_EQ(chain.Append(new SetCommand(doc, 0, 0, 1)), ChainedCommand::AppendResult::kAppended);
  auto* other = new OtherCommand(doc, 1, 0, 1);
  EXPECT_EQ(chain.Append(other), ChainedCommand::AppendResult::kRefused);
  EXPECT_EQ(doc.value[1], 0) << "a refused command is not run";
  EXPECT_EQ(doc.deleted, 1) << "and stays the caller's";
  delete other;
}

TEST(MessageText, RichTextEscapesEveryCharacterThatWouldEndOrChangeTheText) {
  EXPECT_EQ(RtfEscape(u"C:\\Banks\\{a}b"), u"C:\\\\Banks\\\\\\{a\\}b");
  EXPECT_EQ(RtfEscape(u"Gr\u00FC\u00DFe \u266A"), u"Gr\\u252?\\u223?e \\u9834?");
  EXPECT_EQ(RtfEscape(u"\u8000"), u"\\u-32768?");
  RvxMessage message;
  message.text = u"{\\rtf1 " + RtfEscape(u"a\\b{c}\u00E9\u266A") + u"}";
  // PlainText has to undo the escaping exactly, including the two characters written as numbers.
  EXPECT_EQ(message.PlainText(), u"a\\b{c}\u00E9\u266A");
  // Arguments are passed as text even for %ld, so numbers are converted by the caller. A doubled
  // percent sign gives one and uses up no argument.
  EXPECT_EQ(FormatMessageText(u"%s at %ld Hz, 100%%", {u"x", u"44100"}), u"x at 44100 Hz, 100%");
}

}  // namespace
