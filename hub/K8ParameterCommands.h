#pragma once
// The commands through which the editor pages read and change parameters in batches: the engine's
// global (system) parameters, the parameters and controller labels of one preset, and the
// parameters of the current multisetup, which lives in the engine; and the two commands that make
// a stored multisetup current and store the current one into the bank.
//
// A "get" command is never recorded: a view submits it without recording and reads the values back
// from its records. A "set" command keeps the values before and after; built with the same array
// for both it runs once and is not recorded.
//
// Multisetup scope: 0 the multisetup as a whole, n >= 1 part n - 1.
//
// User-interface thread.

#include <cstdint>
#include <string>
#include <vector>

#include "hub/K8Command.h"
#include "model/TesselValue.h"

class CTesselMultiSetup;

struct TesselParameterRecord {
  int32_t id = 0;
  TesselValue value;
};

class K8GetSystemParametersCommand : public K8ObjCommand {
 public:
  K8GetSystemParametersCommand(TesselNexus* hub, int count, TesselParameterRecord* records);
  bool Do() override;
  bool Undo() override { return false; }

 private:
  int count_;
  TesselParameterRecord* records_;
};

class K8SetSystemParametersCommand : public K8ObjCommand {
 public:
  K8SetSystemParametersCommand(TesselNexus* hub, int count, const TesselParameterRecord* oldRecords,
                               const TesselParameterRecord* newRecords);
  bool Do() override { return Write(new_); }
  bool Undo() override { return Write(old_); }

 private:
  bool Write(const std::vector<TesselParameterRecord>& records);
  std::vector<TesselParameterRecord> old_;
  std::vector<TesselParameterRecord> new_;
};

class K8GetPresetParametersCommand : public K8ObjCommand {
 public:
  K8GetPresetParametersCommand(TesselNexus* hub, int preset, int count, TesselParameterRecord* records);
  // False when a record names a parameter the preset does not have (its kind stays 0).
  bool Do() override;
  bool Undo() override { return false; }

 private:
  int count_;
  TesselParameterRecord* records_;
};

class K8SetPresetParametersCommand : public K8ObjCommand {
 public:
  K8SetPresetParametersCommand(TesselNexus* hub, int preset, int count,
                               const TesselParameterRecord* oldRecords,
                               const TesselParameterRecord* newRecords);
  bool Do() override { return Write(new_); }
  bool Undo() override { return Write(old_); }

 private:
  bool Write(const std::vector<TesselParameterRecord>& records);
  std::vector<TesselParameterRecord> old_;
  std::vector<TesselParameterRecord> new_;
};

class K8GetPresetControllerLabelCommand : public K8ObjCommand {
 public:
  K8GetPresetControllerLabelCommand(TesselNexus* hub, int preset, int controller, std::u16string* label);
  bool Do() override;
  bool Undo() override { return false; }

 private:
  std::u16string* label_;
};

class K8SetPresetControllerLabelCommand : public K8ObjCommand {
 public:
  K8SetPresetControllerLabelCommand(TesselNexus* hub, int preset, int controller,
                                    const std::u16string& label);
  bool Do() override;
  bool Undo() override;

 private:
  std::u16string new_;
  std::u16string old_;
};

class K8GetMultisetupParametersCommand : public K8ObjCommand {
 public:
  K8GetMultisetupParametersCommand(TesselNexus* hub, int scope, int count, TesselParameterRecord* records);
  bool Do() override;
  bool Undo() override { return false; }

 private:
  int count_;
  TesselParameterRecord* records_;
};

class K8SetMultisetupParametersCommand : public K8ObjCommand {
 public:
  K8SetMultisetupParametersCommand(TesselNexus* hub, int scope, int count,
                                   const TesselParameterRecord* oldRecords,
                                   const TesselParameterRecord* newRecords);
  bool Do() override { return Write(new_); }
  bool Undo() override { return Write(old_); }

 private:
  bool Write(const std::vector<TesselParameterRecord>& records);
  std::vector<TesselParameterRecord> old_;
  std::vector<TesselParameterRecord> new_;
};

class K8LoadMultisetupCommand : public K8ObjCommand {
 public:
  K8LoadMultisetupCommand(TesselNexus* hub, int multisetup);
  ~K8LoadMultisetupCommand() override;
  bool Do() override;
  bool Undo() override;

 private:
  CTesselMultiSetup* saved_ = nullptr;  // the engine's state before the load
};

class K8WriteMultisetupCommand : public K8ObjCommand {
 public:
  K8WriteMultisetupCommand(TesselNexus* hub, int slot, const std::u16string& name);
  ~K8WriteMultisetupCommand() override;
  bool Do() override;
  bool Undo() override;

 private:
  std::u16string name_;
  CTesselMultiSetup* replaced_ = nullptr;
};
