#pragma once
// Intrusive linked lists of the real-time side.
//
// The link fields live inside the element, so putting an element on a list or taking it off never
// allocates: voices, sample zones, effect slots, streamed samples and streaming buffers are made once
// and only relinked afterwards. A list owns its elements: destroying or clearing it deletes every
// element through the element's virtual destructor. An element sits on at most one list of each
// membership at a time; the second membership ("vertical" links, a separate base sub-object) lets
// one object be on two lists at once.
//
// Threads: no locks. Each list is used by one thread at a time (the execution core's lists by the
// audio thread, which the user-interface thread pauses before it rebuilds them; the streaming lists
// under the stream manager's locks). PushBack, Unlink and PrevOf on a double list are constant-time
// and allocation-free.

#include <cassert>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Element bases

class CTesselSingleLinkObject {
 public:
  virtual ~CTesselSingleLinkObject() = default;
  CTesselSingleLinkObject* next = nullptr;
};

class CTesselDoubleLinkObject : public CTesselSingleLinkObject {
 public:
  CTesselDoubleLinkObject* prev = nullptr;
};

// The second, independent pair of links.
class CTsVerticalSingleLinkObject {
 public:
  virtual ~CTsVerticalSingleLinkObject() = default;
  CTsVerticalSingleLinkObject* verticalNext = nullptr;
};

class CTsVerticalDoubleLinkObject : public CTsVerticalSingleLinkObject {
 public:
  CTsVerticalDoubleLinkObject* verticalPrev = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Lists on the plain links

class CTesselSingleLinkList {
 public:
  CTesselSingleLinkList() = default;
  CTesselSingleLinkList(const CTesselSingleLinkList&) = delete;
  CTesselSingleLinkList& operator=(const CTesselSingleLinkList&) = delete;
  virtual ~CTesselSingleLinkList() { DeleteAll(); }

  // The element whose next is the given one: null for the head, the tail for an element that is
  // not on the list. Linear on a single list.
  virtual CTesselSingleLinkObject* PrevOf(CTesselSingleLinkObject* element) const {
    if (element == head) return nullptr;
    CTesselSingleLinkObject* p = head;
    while (p != nullptr && p->next != element) p = p->next;
    return p != nullptr ? p : tail;
  }

  // Deletes every element from the head on, then empties the list.
  void DeleteAll() {
    CTesselSingleLinkObject* e = head;
    while (e != nullptr) {
      CTesselSingleLinkObject* following = e->next;  // read before the element goes
      delete e;
      e = following;
    }
    count = 0;
    head = tail = nullptr;
  }

  int count = 0;
  CTesselSingleLinkObject* head = nullptr;
  CTesselSingleLinkObject* tail = nullptr;
};

class CTesselDoubleLinkList : public CTesselSingleLinkList {
 public:
  CTesselSingleLinkObject* PrevOf(CTesselSingleLinkObject* element) const override {
    return static_cast<CTesselDoubleLinkObject*>(element)->prev;
  }

  void PushBack(CTesselDoubleLinkObject* element) {
    assert(element->next == nullptr && element->prev == nullptr && element != head);
    element->prev = static_cast<CTesselDoubleLinkObject*>(tail);
    element->next = nullptr;
    if (tail != nullptr) {
      tail->next = element;
    } else {
      head = element;
    }
    tail = element;
    ++count;
  }

  // Takes the element off the list without deleting it; the caller owns it again.
  void Unlink(CTesselDoubleLinkObject* element) {
    assert(count > 0);
    if (element->next != nullptr) {
      static_cast<CTesselDoubleLinkObject*>(element->next)->prev = element->prev;
    }
    CTesselSingleLinkObject* p = PrevOf(element);
    if (element == head) {
      head = element->next;
    } else {
      p->next = element->next;
    }
    if (element == tail) tail = p;
    element->next = nullptr;
    --count;
    element->prev = nullptr;
  }
};

// The real-time lists: double lists of their element kind, nothing added.
class CTesselRTVoiceList : public CTesselDoubleLinkList {};
class CTesselRTSampleZoneList : public CTesselDoubleLinkList {};
class CTesselRTEffectList : public CTesselDoubleLinkList {};
class CTsRTStreamSampleList : public CTesselDoubleLinkList {};

// ---------------------------------------------------------------------------------------------
// Lists on the vertical links

class CTsVerticalSingleLinkList {
 public:
  CTsVerticalSingleLinkList() = default;
  CTsVerticalSingleLinkList(const CTsVerticalSingleLinkList&) = delete;
  CTsVerticalSingleLinkList& operator=(const CTsVerticalSingleLinkList&) = delete;
  virtual ~CTsVerticalSingleLinkList() { DeleteAllVertical(); }

  virtual CTsVerticalSingleLinkObject* PrevOfVertical(CTsVerticalSingleLinkObject* element) const {
    if (element == verticalHead) return nullptr;
    CTsVerticalSingleLinkObject* p = verticalHead;
    while (p != nullptr && p->verticalNext != element) p = p->verticalNext;
    return p != nullptr ? p : verticalTail;
  }

  void DeleteAllVertical() {
    CTsVerticalSingleLinkObject* e = verticalHead;
    while (e != nullptr) {
      CTsVerticalSingleLinkObject* following = e->verticalNext;
      delete e;
      e = following;
    }
    verticalCount = 0;
    verticalHead = verticalTail = nullptr;
  }

  int verticalCount = 0;
  CTsVerticalSingleLinkObject* verticalHead = nullptr;
  CTsVerticalSingleLinkObject* verticalTail = nullptr;
};

class CTsVerticalDoubleLinkList : public CTsVerticalSingleLinkList {
 public:
  CTsVerticalSingleLinkObject* PrevOfVertical(CTsVerticalSingleLinkObject* element) const override {
    return static_cast<CTsVerticalDoubleLinkObject*>(element)->verticalPrev;
  }

  void PushBackVertical(CTsVerticalDoubleLinkObject* element) {
    assert(element->verticalNext == nullptr && element->verticalPrev == nullptr &&
           element != verticalHead);
    element->verticalPrev = static_cast<CTsVerticalDoubleLinkObject*>(verticalTail);
    element->verticalNext = nullptr;
    if (verticalTail != nullptr) {
      verticalTail->verticalNext = element;
    } else {
      verticalHead = element;
    }
    verticalTail = element;
    ++verticalCount;
  }

  void UnlinkVertical(CTsVerticalDoubleLinkObject* element) {
    assert(verticalCount > 0);
    if (element->verticalNext != nullptr) {
      static_cast<CTsVerticalDoubleLinkObject*>(element->verticalNext)->verticalPrev =
          element->verticalPrev;
    }
    CTsVerticalSingleLinkObject* p = PrevOfVertical(element);
    if (element == verticalHead) {
      verticalHead = element->verticalNext;
    } else {
      p->verticalNext = element->verticalNext;
    }
    if (element == verticalTail) verticalTail = p;
    element->verticalNext = nullptr;
    --verticalCount;
    element->verticalPrev = nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// One object heading two lists of streaming buffers: the plain list through the buffers' plain
// links and the vertical list (the read queue) through their vertical links. `total` sums the
// bytes per sample of the buffers on the vertical list.
//
// Element requirement: T derives from CTesselDoubleLinkObject and CTsVerticalDoubleLinkObject and
// has an integer field `bytesPerSample`. The streaming buffer class is defined with the stream
// manager; the list is a template over it so that this header needs nothing from there.

template <class T>
class CTsRTSampleBufferListOf : public CTesselDoubleLinkList, public CTsVerticalDoubleLinkList {
 public:
  // A buffer can be on both of this object's lists at once. The vertical pass deletes only the
  // buffers that the plain pass will not reach, so such a buffer is deleted exactly once.
  ~CTsRTSampleBufferListOf() override {
    CTsVerticalSingleLinkObject* e = verticalHead;
    while (e != nullptr) {
      CTsVerticalSingleLinkObject* following = e->verticalNext;
      T* buffer = static_cast<T*>(static_cast<CTsVerticalDoubleLinkObject*>(e));
      if (!OnPlainList(buffer)) delete buffer;
      e = following;
    }
    verticalCount = 0;
    verticalHead = verticalTail = nullptr;
    // The plain list's elements go with the CTesselSingleLinkList destructor.
  }

  void AppendVertical(T* buffer) {
    PushBackVertical(buffer);
    total += buffer->bytesPerSample;
  }

  int32_t total = 0;

 private:
  bool OnPlainList(const T* buffer) const {
    for (const CTesselSingleLinkObject* p = head; p != nullptr; p = p->next) {
      if (static_cast<const CTesselSingleLinkObject*>(buffer) == p) return true;
    }
    return false;
  }
};
