#pragma once
// The commands that change an instrument's bank, each submitted to the instrument's hub. K8Command
// ties a command to its hub (the subscriber of its hints); K8ObjCommand adds the object it acts on
// (a preset, sample or multisetup by its number). This file holds the commands on whole objects:
// rename, set category, delete, add, duplicate, renumber, paste and swap a preset's effects.
//
// User-interface thread. A command that deletes or replaces objects the engine may be playing does
// so with the bank detached from the (silenced) engine.

#include <cstdint>
#include <string>
#include <vector>

#include "hub/Command.h"

class CTesselData;
class CTesselList;
class CTesselObject;
class CTesselPreset;
class CTesselDataManager;
class CTesselSample;
class TesselNexus;

// Four-character codes of the hints' object kinds (first character in the high byte).
constexpr int32_t HintTag(const char (&text)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}
inline constexpr int32_t kTagPreset = HintTag("K8P1");
inline constexpr int32_t kTagSample = HintTag("K7S1");
inline constexpr int32_t kTagMultiSetup = HintTag("K8Ma");
inline constexpr int32_t kTagSystem = HintTag("SYS ");
inline constexpr int32_t kTagCurrentMultiSetup = HintTag("QMS0");
inline constexpr int32_t kTagWholeBank = HintTag("null");

// Name ids of the commands.
enum K8CommandNameId : int32_t {
  kNameRename = 16384,
  kNameDelete = 16385,
  kNameEditPreset = 16387,
  kNameNewObject = 16401,
  kNameEditMultiSetup = 16402,
  kNameLoadMultiSetup = 16403,
  kNameStoreMultiSetup = 16404,
  kNameEditCategory = 16405,
  kNameDuplicate = 16407,
  kNameRenumber = 16408,
  kNamePaste = 16409,
  kNameEditMaster = 16410,
  kNameSwapEffects = 16411,
  kNameMerge = 16413,
};

class K8Command : public Command {
 public:
  K8Command(TesselNexus* hub, int32_t nameId, bool undoable, bool marksModified);

 protected:
  TesselNexus* hub_;
};

// Several bank commands as one undo step (a delete, paste or duplicate of many objects): the engine
// lets go of the bank once for the whole step, not once for every object.
class K8NestedCommand : public NestedCommand {
 public:
  K8NestedCommand(TesselNexus* hub, int32_t nameId, std::vector<Command*>& children, bool undoable);
  bool Do() override;
  bool Undo() override;

 private:
  TesselNexus* hub_;
};

class K8ObjCommand : public K8Command {
 public:
  K8ObjCommand(TesselNexus* hub, int32_t nameId, bool undoable, bool marksModified, int32_t tag,
               int index, int second = 0);

  int32_t GetTag() const { return tag_; }
  int GetIndex() const { return index_; }

 protected:
  CTesselData* Data() const;
  // The bank's list for the tag (presets, samples, multisetups); null when missing.
  CTesselList* List() const;
  // The object at `index` of the tag's list; null when missing.
  CTesselObject* Object(int index) const;
  CTesselPreset* Preset(int index) const;
  // Puts a new sample into the bank at `index` through the data manager; a sample the bank does
  // not end up holding is deleted. True when placed.
  bool PlaceSample(CTesselSample* sample, int index);
  // Sets both hints to (kind do / kind undo, tag, index, second index).
  void SetHints(int32_t doKind, int32_t undoKind, int32_t index, int32_t index2 = -1);

  int32_t tag_;
  CTesselDataManager* dataManager_;
  uint16_t index_;
  int16_t second_;
};

class K8SetObjectNameCommand : public K8ObjCommand {
 public:
  K8SetObjectNameCommand(TesselNexus* hub, int32_t tag, int index, const std::u16string& newName,
                         const std::u16string& oldName);
  bool Do() override { return Apply(newName_); }
  bool Undo() override { return Apply(oldName_); }

 private:
  bool Apply(const std::u16string& name);
  std::u16string newName_;
  std::u16string oldName_;
};

class K8SetObjectCategoryCommand : public K8ObjCommand {
 public:
  K8SetObjectCategoryCommand(TesselNexus* hub, int32_t tag, int index,
                             const std::u16string& newCategory, const std::u16string& oldCategory);
  bool Do() override { return Apply(new_); }
  bool Undo() override { return Apply(old_); }

 private:
  bool Apply(const std::u16string& category);
  std::u16string new_;
  std::u16string old_;
};

class K8DeleteObjectCommand : public K8ObjCommand {
 public:
  K8DeleteObjectCommand(TesselNexus* hub, int32_t tag, int index);
  ~K8DeleteObjectCommand() override;
  bool Do() override;
  // False when a deleted sample can no longer be restored (a save released it).
  bool Undo() override;

 private:
  CTesselObject* removed_ = nullptr;  // a preset or multisetup, owned
  const void* parked_ = nullptr;      // a sample in the deleted-samples list (it may be gone)
};

class K8AddObjectCommand : public K8ObjCommand {
 public:
  K8AddObjectCommand(TesselNexus* hub, int32_t tag, int index, const std::u16string* name = nullptr);
  bool Do() override;
  bool Undo() override;
  int GetCreatedIndex() const { return created_; }

 private:
  std::u16string name_;
  bool hasName_;
  int created_ = -1;
};

class K8DuplicateObjectCommand : public K8ObjCommand {
 public:
  K8DuplicateObjectCommand(TesselNexus* hub, int32_t tag, int index);
  bool Do() override;
  bool Undo() override;
  int GetCreatedIndex() const { return created_; }

 private:
  int created_ = -1;
};

// Moves an object to another number; the references to it follow. A target slot that holds an
// object refuses the move (nothing is overwritten).
class K8RenumberObjectCommand : public K8ObjCommand {
 public:
  K8RenumberObjectCommand(TesselNexus* hub, int32_t tag, int from, int to);
  bool Do() override { return Move(index_, static_cast<uint16_t>(second_)); }
  bool Undo() override { return Move(static_cast<uint16_t>(second_), index_); }

 private:
  bool Move(int from, int to);
};

class K8PasteObjectCommand : public K8ObjCommand {
 public:
  K8PasteObjectCommand(TesselNexus* hub, int32_t tag, CTesselList* clipboard, int clipboardIndex,
                       int target);
  ~K8PasteObjectCommand() override;
  bool Do() override;
  bool Undo() override;

 private:
  CTesselList* clipboard_;  // the list the copy was made by (its CreateCopy makes further ones)
  CTesselObject* copy_ = nullptr;
};

class K8SwapPresetEffectsCommand : public K8ObjCommand {
 public:
  K8SwapPresetEffectsCommand(TesselNexus* hub, int preset);
  bool Do() override { return Swap(); }
  bool Undo() override { return Swap(); }

 private:
  bool Swap();
};
