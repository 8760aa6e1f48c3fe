// Documents and views in the manner of the user-interface framework: a document keeps its views
// and tells them about changes with a hint code and a hint object (UpdateAllViews); a view is told
// through OnUpdate. A view may be a window (CWnd) or not; the document does not own its views.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/WinTypes.h"

// Root of the framework's hint objects.
class CObject {
 public:
  virtual ~CObject() = default;
};

class CDocument;

class CView {
 public:
  virtual ~CView();
  CDocument* GetDocument() const { return m_pDocument; }
  // Called by UpdateAllViews for every view but the sender.
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) = 0;
  // Messages sent to every view (RWM_IDLE_UPDATE and the like); 0 when not handled.
  virtual LRESULT OnDocumentMessage(UINT, WPARAM, LPARAM) { return 0; }

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};

class CDocument : public CObject {
 public:
  CDocument() = default;
  ~CDocument() override;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& Views() const { return views_; }
  void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
  // Sends a message to every view.
  void SendToAllViews(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // The document's file: its path and its title (the path's last component).
  virtual void SetPathName(const std::u16string& path, bool addToRecentFiles = true);
  const std::u16string& GetPathName() const { return pathName_; }
  const std::u16string& GetTitle() const { return title_; }
  void SetTitle(const std::u16string& title) { title_ = title; }

  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) { modified_ = modified; }
  // Before the document closes: true to go on closing.
  virtual bool SaveModified() { return true; }
  virtual void OnIdle() {}

  // The recent-file list of the application (installed by it; none by default).
  static void SetRecentFileList(std::function<void(const std::u16string&)> add);
  static void AddToRecentFileList(const std::u16string& path);

 private:
  std::vector<CView*> views_;
  std::u16string pathName_;
  std::u16string title_;
  bool modified_ = false;
};
