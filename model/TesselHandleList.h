#pragma once
// Memory handles kept in an object list: the instrument hub holds one such list for the blocks it
// shares out (made when it starts). The list owns its handles and deletes them with itself; its
// elements are neither read from a stream nor copied (those slots give null) and it writes
// nothing, as the lists of kinds without a file form.
//
// User-interface thread only, as every object list; never on the audio thread (handles use the
// platform heap).

#include <cstdint>

#include "model/TesselHandle.h"
#include "model/TesselList.h"

// A memory handle that a list can hold: the platform heap's handle as a model object.
class CTsSharedPtrHandle : public CTesselObject, public CTesselPtrHandle {
 public:
  // An owning handle of `size` bytes (contents undefined), growing in steps of 16 bytes.
  explicit CTsSharedPtrHandle(uint32_t size = 0)
      : CTesselPtrHandle(kDefaultGranularity, size, nullptr, true) {}
};

class CTsSharedPtrHandleList : public CTesselTypedList<CTsSharedPtrHandle> {};
