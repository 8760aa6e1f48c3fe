// Documents and views in the manner of the user-interface framework: a document keeps its views
// and tells them about changes with a hint code and a hint object (UpdateAllViews); a view is told
// through OnUpdate. Views are windows (a view object without a window may still watch a
// document). Document templates describe a kind of document (its strings: title, file filter,
// extension) and make documents, frames and views from their run-time classes.
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/Afx.h"

class CDocument;
class CDocTemplate;
class CFrameWnd;
class CView;

// Sent to a frame's descendants once the frame and its views exist (OnInitialUpdate).
constexpr UINT WM_INITIALUPDATE = 0x0364;
// Idle update pass of bars and views (wParam: disable items without a handler).
constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;

// What a frame needs to make its client views (the lpCreateParams of a frame's creation).
struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  CDocTemplate* m_pNewDocTemplate = nullptr;
  CView* m_pLastView = nullptr;
  CFrameWnd* m_pCurrentFrame = nullptr;
};

class CView : public CWnd {
 public:
  ~CView() override;
  CDocument* GetDocument() const { return m_pDocument; }
  // Called by UpdateAllViews for every view but the sender; by default the view repaints.
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
  // Once, after the frame made its views (WM_INITIALUPDATE); by default OnUpdate(null, 0, null).
  virtual void OnInitialUpdate();
  // The view became (activate) or stopped being the frame's active view.
  virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);
  // Messages sent to every view of a document (an idle update and the like): the view window gets
  // them; 0 when not handled.
  virtual LRESULT OnDocumentMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Painting: OnPrepareDC sets up the DC (a scroll view moves the origin), OnDraw draws.
  virtual void OnPrepareDC(HDC) {}
  virtual void OnDraw(HDC) {}

  // Commands go to the view, then to the further targets in order, then to the document.
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  std::vector<CCmdTarget*> m_commandChain;

  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Views made by the framework delete themselves with their window; a view living elsewhere
  // (a member, the stack) clears this.
  bool m_bAutoDelete = true;

 protected:
  void PostNcDestroy() override;

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};

// A view whose content is larger than its window: scroll bars on the right and at the bottom
// (child scroll bar controls), the drawing origin moved by the scroll position, and the view's
// other child windows moved with the content when it scrolls (they are placed in content
// coordinates less the scroll position).
class CScrollView : public CView {
 public:
  // Logical units are pixels (the only mapping mode kept); zero page or line sizes take a tenth
  // of the total and a tenth of the page.
  void SetScrollSizes(int mapMode, SIZE total, SIZE page = SIZE{0, 0}, SIZE line = SIZE{0, 0});
  SIZE GetTotalSize() const { return total_; }
  POINT GetScrollPosition() const { return pos_; }
  void ScrollToPosition(POINT p);
  void OnPrepareDC(HDC dc) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The part of the client area the content shows in (without the scroll bars).
  RECT ContentRect() const;

 private:
  void UpdateBars();
  void OnScroll(int bar, int code);
  // Moves the child windows (not the bars) from where the last position put them.
  void MoveChildren();
  SIZE total_{0, 0};
  SIZE page_{0, 0};
  SIZE line_{0, 0};
  POINT pos_{0, 0};
  POINT childrenAt_{0, 0};
  HWND vbar_ = nullptr;
  HWND hbar_ = nullptr;
};
constexpr int MM_TEXT = 1;

// A view laid out from a dialog template: its controls are children, with dialog keyboard
// navigation; their notifications reach the view's command map.
class CFormView : public CView {
 public:
  explicit CFormView(UINT templateId = 0) : templateId_(templateId) {}
  // Uses this template instead of the resource named by the id.
  void SetTemplate(const DialogTemplate& dialog) { template_ = dialog; hasTemplate_ = true; }
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* param = nullptr) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT templateId_;
  DialogTemplate template_;
  bool hasTemplate_ = false;
};

class CDocument : public CCmdTarget {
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
  // Also retitles the frames showing the document.
  virtual void SetTitle(const std::u16string& title);

  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) { modified_ = modified; }
  // Before the document closes: true to go on closing.
  virtual bool SaveModified() { return true; }
  virtual void OnIdle() {}

  // File commands; the defaults keep the path and clear the modified flag.
  virtual BOOL OnNewDocument();
  virtual BOOL OnOpenDocument(const std::u16string& path);
  virtual BOOL OnSaveDocument(const std::u16string& path);
  // Closes every frame showing the document (its views go with them), then deletes the document
  // when m_bAutoDelete is set.
  virtual void OnCloseDocument();
  bool m_bAutoDelete = true;

  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  // Commands go to the document, then to its template.
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

  // The recent-file list of the application (installed by it; none by default).
  static void SetRecentFileList(std::function<void(const std::u16string&)> add);
  static void AddToRecentFileList(const std::u16string& path);

 private:
  friend class CDocTemplate;
  CDocTemplate* m_pDocTemplate = nullptr;
  std::vector<CView*> views_;
  std::u16string pathName_;
  std::u16string title_;
  bool modified_ = false;
};

// A kind of document: its strings (a resource string or text of seven parts separated by '\n':
// window title, document name, new-file name, filter name, filter extension, file type id, file
// type name) and the run-time classes of its document, frame and view.
class CDocTemplate : public CCmdTarget {
 public:
  enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
  enum Confidence { noAttempt, maybeAttemptForeign, maybeAttemptNative, yesAttemptForeign, yesAttemptNative, yesAlreadyOpen };

  CDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
               const CRuntimeClass* viewClass);
  ~CDocTemplate() override;
  void SetDocStrings(const std::u16string& text);
  BOOL GetDocString(std::u16string& out, DocStringIndex index) const;
  // The open/save dialog filter of this kind ("Banks (*.kvb)|*.kvb|"), empty without one.
  std::u16string FileFilter() const;

  const std::vector<CDocument*>& Documents() const { return documents_; }
  virtual void AddDocument(CDocument* doc);
  virtual void RemoveDocument(CDocument* doc);
  virtual CDocument* CreateNewDocument();
  // A frame (from the frame class, or null without one) holding a view of the document.
  virtual CFrameWnd* CreateNewFrame(CDocument* doc, CFrameWnd* other);
  virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE);
  // Opens a file (null: a new document); null on failure.
  virtual CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) = 0;
  // How well a file suits this kind (by extension), and the document when it is open already.
  virtual Confidence MatchDocType(const std::u16string& path, CDocument** match) const;
  virtual void CloseAllDocuments(BOOL endSession);
  virtual BOOL SaveAllModified();

 protected:
  UINT resourceId_;
  const CRuntimeClass* docClass_;
  const CRuntimeClass* frameClass_;
  const CRuntimeClass* viewClass_;
  std::u16string strings_;
  std::vector<CDocument*> documents_;
};

// Any number of open documents.
class CMultiDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
};

// One document at a time: opening another reuses it.
class CSingleDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
};
