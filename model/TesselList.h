#pragma once
// Owning arrays of model objects whose positions are meaningful: a preset's number in a bank, a
// sample's number and a multisetup's number are list positions, and unused numbers are null
// slots. Typed subclasses supply the element factories used when a list is read or copied.
//
// User-interface thread only; the engine reads the model only while it is detached or paused.

#include "model/TesselObject.h"

class CTesselHandle;
class CTesselStream;

class CTesselList : public CTesselObject {
public:
    CTesselList();
    // Deletes every non-null element, then the storage.
    ~CTesselList() override;
    CTesselList(const CTesselList&) = delete;
    CTesselList& operator=(const CTesselList&) = delete;

    // Reads one element of the list's kind; null when the kind cannot be read this way.
    virtual CTesselObject* CreateFromStream(CTesselStream& stream);
    // A new element copied from the given one; null when the kind cannot be copied.
    virtual CTesselObject* CreateCopy(const CTesselObject& element);
    // Writes the elements (most kinds write nothing here: their owner writes them).
    virtual void WriteElements(CTesselStream& stream);
    // The first null slot, or Count() when there is none.
    virtual int FirstFreeIndex() const;

    int Count() const { return count_; }
    CTesselObject* GetAt(int index) const;
    int IndexOf(const CTesselObject* element) const;
    // index < 0: nothing; index >= Count(): padded with null slots up to index, then appended;
    // otherwise inserted with the slots from index on moving up. False when storage failed.
    bool InsertAt(CTesselObject* element, int index);
    // The element ends at index, replacing (and deleting) what was there; a shorter list is padded
    // with nulls. Storing the element that already sits at index changes nothing.
    bool SetAt(int index, CTesselObject* element);
    // Only for 0 <= index < Count(): deletes the old element (unless it is this one) and stores
    // the new pointer in place.
    void ReplaceAt(int index, CTesselObject* element);
    // Sets the slot to null without deleting the element.
    CTesselObject* DetachAt(int index);
    // Removes the slot (the slots behind it move down) and returns its element, not deleted.
    CTesselObject* RemoveAt(int index);
    void DeleteAll();
    // Drops every slot without deleting the elements (their owner is elsewhere).
    void DetachAll();
    int CountUsed() const;
    int FindFreeSlot(int from) const;
    int FindUsedSlot(int from) const;
    // Appends one slot per slot of this list: a copy made by destination's CreateCopy, or null.
    void CopyInto(CTesselList& destination) const;
    // Appends the same pointers; the caller detaches them from one list before either dies.
    void ShareInto(CTesselList& destination) const;
    // Moves every slot of source, null or not, to the end of this list; source ends empty.
    void TakeAll(CTesselList& source);
    // Moves the elements of source into the holes from `start` on (see the .cpp), never
    // displacing an existing element.
    void MergeFrom(CTesselList& source, int start);
    // The first null slot, or appended.
    void PutInFreeSlot(CTesselObject* element);
    // Detaches every element whose pointer does not occur in reference.
    void DetachMissing(const CTesselList& reference);

private:
    CTesselObject** Slots() const;
    bool Grow(int newCount);

    int count_ = 0;
    CTesselHandle* storage_ = nullptr;
};

// A list of one element kind; the accessors return that kind.
template <typename T, typename Base = CTesselList>
class CTesselTypedList : public Base {
public:
    T* At(int index) const { return static_cast<T*>(this->GetAt(index)); }
    bool Append(T* element) { return this->InsertAt(element, this->Count()); }
};
