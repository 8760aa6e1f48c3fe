/*
 * Keeps model objects by position in a growable array of pointers held by storage_, with count_ as
 * the number of slots, null ones included. Additions go through Grow, which makes room and nulls
 * the new slots before a pointer is stored. Ownership depends on the call: SetAt, ReplaceAt and
 * DeleteAll destroy what they displace, while DetachAt, RemoveAt and DetachAll only let go of it.
 * TakeAll and MergeFrom empty their source from the front and place each element again through
 * InsertAt or SetAt.
 */
#include "model/TesselList.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "model/TesselHandle.h"

CTesselList::CTesselList() : storage_(new CTesselPtrHandle(CTesselPtrHandle::kDefaultGranularity, 0, nullptr, true)) {}

CTesselList::~CTesselList() {
    DeleteAll();
    delete storage_;
}

CTesselObject* CTesselList::CreateFromStream(CTesselStream&) { return nullptr; }
CTesselObject* CTesselList::CreateCopy(const CTesselObject&) { return nullptr; }
void CTesselList::WriteElements(CTesselStream&) {}
int CTesselList::FirstFreeIndex() const { return FindFreeSlot(0); }

CTesselObject** CTesselList::Slots() const {
    return static_cast<CTesselObject**>(storage_->GetData());
}

CTesselObject* CTesselList::GetAt(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    return Slots()[index];
}

int CTesselList::IndexOf(const CTesselObject* element) const {
    if (!element) return -1;
    for (int i = 0; i < count_; ++i)
        if (Slots()[i] == element) return i;
    return -1;
}

bool CTesselList::Grow(int newCount) {
    // With 8-byte pointers this is 268435455 slots or 2147483640 bytes, so the size given to
    // SetSize fits 32 bits and room * 2 fits an int.
    constexpr int kMaxSlots = static_cast<int>(UINT32_MAX / sizeof(CTesselObject*) / 2);
    if (newCount < 0 || newCount > kMaxSlots) return false;
    const int old = count_;
    const int room = static_cast<int>(storage_->GetSize() / sizeof(CTesselObject*));
    if (newCount > room) {
        // The room at least doubles: a list filled one element at a time copies each slot a
        // bounded number of times, however long it grows.
        const int grown = std::min(kMaxSlots, std::max(newCount, room * 2));
        if (!storage_->SetSize(static_cast<uint32_t>(grown) * sizeof(CTesselObject*))) {
            count_ = 0;  // the handle lost its storage; the elements it held are unreachable
            return false;
        }
        for (int i = room; i < grown; ++i) Slots()[i] = nullptr;
    }
    // Needed even when no storage was added: after RemoveAt turns A B C into B C, slot 2 still
    // holds C, and growing again must not bring that pointer back.
    for (int i = old; i < newCount; ++i) Slots()[i] = nullptr;
    count_ = newCount;
    return true;
}

bool CTesselList::InsertAt(CTesselObject* element, int index) {
    if (index < 0) return false;
    if (index >= count_) {
        if (!Grow(index + 1)) return false;
        Slots()[index] = element;
        return true;
    }
    if (!Grow(count_ + 1)) return false;
    CTesselObject** s = Slots();
    // count_ already includes the new slot: inserting at 1 in a list of 4 makes it 5 and moves 5 -
    // 1 - 1 = 3 pointers.
    std::memmove(s + index + 1, s + index, static_cast<size_t>(count_ - 1 - index) * sizeof(CTesselObject*));
    s[index] = element;
    return true;
}

bool CTesselList::SetAt(int index, CTesselObject* element) {
    if (index < 0) return false;
    if (index < count_) {
        CTesselObject* old = Slots()[index];
        if (old == element) return true;  // already there: deleting it would leave a dangling slot
        // The new pointer is stored before the old element is destroyed, so the slot never refers
        // to a deleted object.
        Slots()[index] = element;
        delete old;
        return true;
    }
    return InsertAt(element, index);
}

void CTesselList::ReplaceAt(int index, CTesselObject* element) {
    if (index < 0 || index >= count_) return;
    CTesselObject* old = Slots()[index];
    Slots()[index] = element;
    if (old != element) delete old;
}

CTesselObject* CTesselList::DetachAt(int index) {
    if (index < 0 || index >= count_) return nullptr;
    CTesselObject* old = Slots()[index];
    Slots()[index] = nullptr;
    return old;
}

CTesselObject* CTesselList::RemoveAt(int index) {
    if (index < 0 || index >= count_) return nullptr;
    CTesselObject** s = Slots();
    CTesselObject* old = s[index];
    std::memmove(s + index, s + index + 1, static_cast<size_t>(count_ - 1 - index) * sizeof(CTesselObject*));
    // With a smaller count Grow only lowers count_; the storage keeps its size.
    Grow(count_ - 1);
    return old;
}

void CTesselList::DeleteAll() {
    for (int i = 0; i < count_; ++i) {
        delete Slots()[i];
        Slots()[i] = nullptr;
    }
    DetachAll();
}

void CTesselList::DetachAll() {
    storage_->SetSize(0);
    count_ = 0;
}

int CTesselList::CountUsed() const {
    int n = 0;
    for (int i = 0; i < count_; ++i) n += Slots()[i] != nullptr;
    return n;
}

int CTesselList::FindFreeSlot(int from) const {
    // A start past the end is returned as it is: 7 in a list of 3 gives 7, and SetAt then pads
    // slots 3 to 6 with nulls.
    if (from >= count_) return from;
    for (int i = from < 0 ? 0 : from; i < count_; ++i)
        if (!Slots()[i]) return i;
    return count_;
}

int CTesselList::FindUsedSlot(int from) const {
    for (int i = from < 0 ? 0 : from; i < count_; ++i)
        if (Slots()[i]) return i;
    return -1;
}

void CTesselList::CopyInto(CTesselList& destination) const {
    for (int i = 0; i < count_; ++i) {
        CTesselObject* e = Slots()[i];
        destination.InsertAt(e ? destination.CreateCopy(*e) : nullptr, destination.Count());
    }
}

void CTesselList::ShareInto(CTesselList& destination) const {
    for (int i = 0; i < count_; ++i) destination.InsertAt(Slots()[i], destination.Count());
}

void CTesselList::TakeAll(CTesselList& source) {
    // Taking from itself would move slot 0 to the end forever.
    if (&source == this) return;
    while (source.Count() > 0) {
        CTesselObject* e = source.RemoveAt(0);
        if (!InsertAt(e, count_)) delete e;
    }
}

void CTesselList::MergeFrom(CTesselList& source, int start) {
    if (&source == this) return;
    while (source.Count() > 0) {
        CTesselObject* e = source.RemoveAt(0);
        if (!e) continue;
        int position;
        if (start < 0) {
            position = count_;
        } else if (start >= count_) {
            // Reached while the list is still too short. With start 5 and 2 slots, the first
            // element goes to 5 and the next, finding no hole, to 6.
            position = start;
        } else {
            position = FindFreeSlot(start);
        }
        if (!SetAt(position, e)) delete e;
    }
}

void CTesselList::PutInFreeSlot(CTesselObject* element) {
    // The list takes charge of the element even on failure, when it is deleted here.
    if (!SetAt(FindFreeSlot(0), element)) delete element;
}

void CTesselList::DetachMissing(const CTesselList& reference) {
    // Slots are nulled and not removed, so the remaining elements keep their numbers.
    for (int i = 0; i < count_; ++i) {
        if (Slots()[i] && reference.IndexOf(Slots()[i]) < 0) Slots()[i] = nullptr;
    }
}
