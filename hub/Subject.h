#pragma once
// Observer lists: a Subject tells its observers about events of type E. The subject does not own
// its observers; an observer detaches itself before it dies. Notify runs on the thread that calls
// it (the user-interface thread for the hub, the MIDI callback thread for the MIDI sink).

#include <algorithm>
#include <vector>

template <typename S, typename E>
class Observer {
 public:
  virtual void Update(S* subject, E* event) = 0;

 protected:
  ~Observer() = default;
};

template <typename S, typename E>
class Subject {
 public:
  void Attach(Observer<S, E>* observer) { observers_.push_back(observer); }
  void Detach(Observer<S, E>* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }
  void Notify(E* event) {
    for (Observer<S, E>* observer : observers_) observer->Update(static_cast<S*>(this), event);
  }
  int ObserverCount() const { return static_cast<int>(observers_.size()); }

 protected:
  ~Subject() = default;

 private:
  std::vector<Observer<S, E>*> observers_;
};
