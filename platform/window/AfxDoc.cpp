// User-interface thread only.
#include "platform/window/AfxDoc.h"

#include <algorithm>
#include <utility>

#include "platform/window/AfxApp.h"
#include "platform/window/Dialog.h"
#include "platform/window/detail/ScrollBars.h"

namespace {

// Handing out a reference to the function-local static lets SetRecentFileList replace the function
// and AddToRecentFileList call it. It starts empty, and while it is empty the application's own
// list is used.
std::function<void(const std::u16string&)>& RecentFiles() {
  static std::function<void(const std::u16string&)> add;
  return add;
}

// Folds just A to Z; other letters pass through unchanged, so an accented capital still differs
// from its small form.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

}  // namespace

// ================================================================ CView

CView::~CView() {
  // RemoveView takes this view out of the document's list, so later updates can't reach a deleted
  // view.
  if (m_pDocument) m_pDocument->RemoveView(this);
  if (m_hWnd) {
    if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetActiveView() == this) frame->SetActiveView(nullptr, FALSE);
  }
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
  if (m_hWnd) Invalidate(TRUE);
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnActivateView(BOOL activate, CView* activateView, CView*) {
  // The focus stays where it is when the view or one of its children already has it; otherwise
  // activating a view would pull the caret out of a control inside it.
  if (activate && activateView == this && m_hWnd && ::GetFocus() != m_hWnd && !::IsChild(m_hWnd, ::GetFocus()))
    ::SetFocus(m_hWnd);
}

LRESULT CView::OnDocumentMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? SendMessage(message, wParam, lParam) : 0;
}

// Commands are offered to the view's own map first, then to the targets in m_commandChain in their
// order, then to the document, which passes them on to its template. The first one that returns
// TRUE ends the search, so an earlier target hides later handlers of the same id.
BOOL CView::OnCmdMsg(UINT id, int code, void* extra) {
  if (CWnd::OnCmdMsg(id, code, extra)) return TRUE;
  for (CCmdTarget* target : m_commandChain)
    if (target && target->OnCmdMsg(id, code, extra)) return TRUE;
  return m_pDocument && m_pDocument->OnCmdMsg(id, code, extra);
}

BOOL CView::PreCreateWindow(CREATESTRUCTW& cs) {
  // The default class has no background brush, which fits WM_ERASEBKGND below: nothing is erased
  // before OnDraw.
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), nullptr);
  cs.style |= WS_CLIPSIBLINGS;
  return TRUE;
}

LRESULT CView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The creation parameter is cast without a check, so whoever creates a view window must pass
      // a CCreateContext or null here.
      const auto* context = cs ? static_cast<const CCreateContext*>(cs->lpCreateParams) : nullptr;
      if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
      break;
    }
    case WM_INITIALUPDATE:
      OnInitialUpdate();
      return 0;
    case WM_PAINT: {
      CPaintDC dc(this);
      // Comes before OnDraw so that a derived view can shift the origin and set the clip;
      // CScrollView relies on this.
      OnPrepareDC(dc);
      OnDraw(dc);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // OnDraw paints the whole view
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_SETFOCUS:
      // A click or the focus makes this the frame's active view.
      if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetActiveView() != this) frame->SetActiveView(this);
      break;
    case WM_DESTROY:
      // Done while the window still exists and its parent frame can be found, so the frame doesn't
      // keep pointing at a view that is going away.
      if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetActiveView() == this) frame->SetActiveView(nullptr, FALSE);
      break;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CView::PostNcDestroy() {
  // With m_bAutoDelete set the view must have been made with new, and nothing may touch it after
  // this call. The destructor then leaves the document.
  if (m_bAutoDelete) delete this;
}

// ================================================================ CScrollView

void CScrollView::SetScrollSizes(int, SIZE total, SIZE page, SIZE line) {
  // The mapping mode is ignored: the sizes are compared directly with client pixels. Calling this
  // before the window exists is fine, because the values are kept and UpdateBars returns early.
  total_ = total;
  page_ = page;
  line_ = line;
  UpdateBars();
}

RECT CScrollView::ContentRect() const {
  RECT r;
  GetClientRect(&r);
  if (vbar_ && ::IsWindowVisible(vbar_)) r.right -= controls::kScrollBarWidth;
  if (hbar_ && ::IsWindowVisible(hbar_)) r.bottom -= controls::kScrollBarWidth;
  return r;
}

// The one place where the scroll position is brought into range, the children are moved and the
// bars are set. Code that changes pos_, the sizes or the window size must end here.
void CScrollView::UpdateBars() {
  if (!m_hWnd) return;
  // Both bars are made together on first use, so testing vbar_ is enough for both. They start
  // hidden and without size until they are laid out below.
  if (!vbar_) {
    vbar_ = CreateWindowExW(0, WC_SCROLLBARW, u"", WS_CHILD | SBS_VERT, 0, 0, 0, 0, m_hWnd, nullptr, nullptr, nullptr);
    hbar_ = CreateWindowExW(0, WC_SCROLLBARW, u"", WS_CHILD | SBS_HORZ, 0, 0, 0, 0, m_hWnd, nullptr, nullptr, nullptr);
  }
  RECT client;
  GetClientRect(&client);
  const int w = controls::kScrollBarWidth;
  // A bar is needed when the content is larger than what shows; one bar may make the other needed.
  bool needV = total_.cy > RectHeight(client);
  bool needH = total_.cx > RectWidth(client) - (needV ? w : 0);
  // Checked again because the horizontal bar takes height. With a 100 by 100 client, bars 10 wide
  // and content 200 by 95, needV is false at first (95 > 100), needH becomes true (200 > 100), and
  // now needV is true too (95 > 90).
  needV = total_.cy > RectHeight(client) - (needH ? w : 0);
  const int viewW = RectWidth(client) - (needV ? w : 0);
  const int viewH = RectHeight(client) - (needH ? w : 0);
  // The inner max keeps the upper bound from going below 0 when the content is smaller than the
  // view, as clamp needs ordered bounds; the position is then 0. For content 500 and view 100 the
  // range is 0 to 400.
  pos_.x = std::clamp<LONG>(pos_.x, 0, std::max<LONG>(0, total_.cx - viewW));
  pos_.y = std::clamp<LONG>(pos_.y, 0, std::max<LONG>(0, total_.cy - viewH));
  auto set = [](HWND bar, bool need, int total, int page, int pos) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    // nMax is inclusive. For a total of 500 it is 499, and with a page of 100 the bar's last
    // position is 499 - 100 + 1 = 400, the same limit as the clamp above.
    si.nMax = std::max(0, total - 1);
    si.nPage = static_cast<UINT>(std::max(1, page));
    si.nPos = pos;
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    ::ShowWindow(bar, need ? SW_SHOWNA : SW_HIDE);
  };
  // Must follow the clamp, so the children move by the distance really scrolled and not by the one
  // asked for.
  MoveChildren();
  ::MoveWindow(vbar_, client.right - w, 0, w, viewH, TRUE);
  ::MoveWindow(hbar_, 0, client.bottom - w, viewW, w, TRUE);
  set(vbar_, needV, total_.cy, viewH, pos_.y);
  set(hbar_, needH, total_.cx, viewW, pos_.x);
  Invalidate(TRUE);
}

// childrenAt_ holds the scroll position the child windows are currently placed for, so just the
// difference is applied. If it is 0 and pos_.y becomes 40, a child at client y 100 goes to 60. The
// scroll bars are children too and are skipped, since they stay at the edges.
void CScrollView::MoveChildren() {
  const int dx = pos_.x - childrenAt_.x;
  const int dy = pos_.y - childrenAt_.y;
  if (dx == 0 && dy == 0) return;
  childrenAt_ = pos_;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (child == vbar_ || child == hbar_) continue;
    RECT r;
    ::GetWindowRect(child, &r);
    // GetWindowRect answers in screen coordinates while a child is placed in its parent's client
    // coordinates, hence the conversion.
    POINT at{r.left, r.top};
    ::ScreenToClient(m_hWnd, &at);
    ::SetWindowPos(child, nullptr, at.x - dx, at.y - dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// A position outside the content is accepted, as UpdateBars clamps it. Without a window it is
// stored and clamped by the first update that has one.
void CScrollView::ScrollToPosition(POINT p) {
  pos_ = p;
  UpdateBars();
}

void CScrollView::OnPrepareDC(HDC dc) {
  // Lets OnDraw work in content coordinates: at pos_.y 40, something drawn at y 100 appears at
  // client y 60, in step with the child windows.
  SetWindowOrgEx(dc, pos_.x, pos_.y, nullptr);
  const RECT content = ContentRect();
  // The clip region is in device units, so the origin set above doesn't shift it. SelectClipRgn
  // takes a copy, which is why the region can be deleted at once.
  HRGN clip = CreateRectRgn(content.left, content.top, content.right, content.bottom);
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
}

void CScrollView::OnScroll(int bar, int code) {
  const RECT content = ContentRect();
  const bool vertical = bar == SB_VERT;
  const int view = vertical ? RectHeight(content) : RectWidth(content);
  // A page or line size of zero or less means a default: nine tenths of the view for a page and a
  // tenth of the page for a line. A view 200 high gives 180 and 18; the max keeps a tiny view
  // moving by at least 1.
  const int page = (vertical ? page_.cy : page_.cx) > 0 ? (vertical ? page_.cy : page_.cx) : std::max(1, view * 9 / 10);
  const int line = (vertical ? line_.cy : line_.cx) > 0 ? (vertical ? line_.cy : line_.cx) : std::max(1, page / 10);
  // A reference into pos_, so the cases below change the real position. They may overshoot either
  // end, as SB_BOTTOM does by going to the full size; UpdateBars pulls it back.
  LONG& pos = vertical ? pos_.y : pos_.x;
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(vertical ? vbar_ : hbar_, SB_CTL, &si);
  switch (code) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = vertical ? total_.cy : total_.cx; break;
    // Other codes, such as the end of a scroll, change nothing and skip the repaint that
    // UpdateBars causes.
    default: return;
  }
  UpdateBars();
}

LRESULT CScrollView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      const LRESULT r = CView::WindowProc(message, wParam, lParam);
      UpdateBars();
      return r;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      OnScroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_MOUSEWHEEL: {
      // One wheel notch scrolls three lines, and a positive delta scrolls up. A delta of -240
      // makes -2 steps and so six SB_LINEDOWN calls.
      const int steps = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      for (int i = 0; i < std::abs(steps) * 3; ++i) OnScroll(SB_VERT, steps > 0 ? SB_LINEUP : SB_LINEDOWN);
      return 0;
    }
    default: return CView::WindowProc(message, wParam, lParam);
  }
}

// ================================================================ CFormView

BOOL CFormView::Create(LPCWSTR, LPCWSTR, DWORD style, const RECT& rect, CWnd* parent, UINT id, void* param) {
  // Works on a copy, so the style changes below don't alter the stored template_. Without a stored
  // template the one with templateId_ is loaded, and a failure there ends the creation.
  DialogTemplate dialog = template_;
  if (!hasTemplate_ && !LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(templateId_), &dialog)) return FALSE;
  // A child dialog without a caption or border, at the place and size the frame gives.
  dialog.style = (dialog.style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) |
                 WS_CHILD | DS_CONTROL | (style & WS_VISIBLE);
  // Lets keyboard navigation in an enclosing dialog step into the form's controls.
  dialog.exStyle |= WS_EX_CONTROLPARENT;
  if (!CreateDlgIndirect(dialog, parent, nullptr)) return FALSE;
  // CreateDlgIndirect takes no control id, so the id the frame gave is set once the window exists.
  SetWindowLongPtrW(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(id));
  MoveWindow(rect, FALSE);
  // What a view's WM_CREATE does: join the document of the create context.
  const auto* context = static_cast<const CCreateContext*>(param);
  if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
  return TRUE;
}

BOOL CFormView::PreTranslateMessage(MSG* msg) {
  // The form's own keyboard navigation (Tab, arrows, mnemonics) for messages to its controls.
  if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSCHAR && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

LRESULT CFormView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // CView would call OnDraw and suppress erasing, so these two messages go around it. The rest
  // still pass through CView, so a click or the focus activates the form.
  if (message == WM_PAINT || message == WM_ERASEBKGND) return CWnd::WindowProc(message, wParam, lParam);  // the dialog paints
  return CView::WindowProc(message, wParam, lParam);
}

// ================================================================ CDocument

CDocument::~CDocument() {
  // Views may outlive the document; clearing their pointers keeps ~CView from calling into a dead
  // one. RemoveView isn't used here because it would change views_ during the loop.
  for (CView* view : views_) view->m_pDocument = nullptr;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

// Keeps both directions of the link in step and a view in at most one document: it leaves its old
// document before it joins this one. Null and a view already listed are ignored.
void CDocument::AddView(CView* view) {
  if (!view || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  if (view->m_pDocument) view->m_pDocument->RemoveView(view);
  views_.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  const auto it = std::find(views_.begin(), views_.end(), view);
  // A view that isn't listed is left alone, so its link to another document isn't cleared by
  // mistake.
  if (it == views_.end()) return;
  views_.erase(it);
  view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  // A view may add or remove views while it is told: work on a copy.
  const std::vector<CView*> views = views_;
  // Each pointer from the copy is looked up in the current list before use, because an earlier
  // OnUpdate may have removed or deleted that view.
  for (CView* view : views)
    if (view != sender && std::find(views_.begin(), views_.end(), view) != views_.end())
      view->OnUpdate(sender, hint, hintObject);
}

void CDocument::SendToAllViews(UINT message, WPARAM wParam, LPARAM lParam) {
  const std::vector<CView*> views = views_;
  for (CView* view : views)
    if (std::find(views_.begin(), views_.end(), view) != views_.end()) view->OnDocumentMessage(message, wParam, lParam);
}

void CDocument::SetPathName(const std::u16string& path, bool addToRecentFiles) {
  // Stored before SetTitle, because SetTitle makes the frames refresh their titles and they may
  // ask for the path. The title is the part after the last slash of either kind: "/data/a.kvb"
  // gives "a.kvb".
  pathName_ = path;
  const size_t slash = path.find_last_of(u"/\\");
  SetTitle(slash == std::u16string::npos ? path : path.substr(slash + 1));
  if (addToRecentFiles) AddToRecentFileList(path);
}

void CDocument::SetTitle(const std::u16string& title) {
  title_ = title;
  // Each frame showing the document once.
  std::vector<CFrameWnd*> frames;
  for (CView* view : views_) {
    if (!view->m_hWnd) continue;
    CFrameWnd* frame = view->GetParentFrame();
    if (frame && std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }
  for (CFrameWnd* frame : frames) frame->OnUpdateFrameTitle(TRUE);
}

BOOL CDocument::OnNewDocument() {
  pathName_.clear();
  modified_ = false;
  return TRUE;
}

// Reads nothing and doesn't store the path; the templates call SetPathName after this has
// succeeded.
BOOL CDocument::OnOpenDocument(const std::u16string&) {
  modified_ = false;
  return TRUE;
}

// Writes no file itself. It takes over the path and clears the modified flag, so calling it before
// the data has been written would mark unsaved work as saved.
BOOL CDocument::OnSaveDocument(const std::u16string& path) {
  SetPathName(path, true);
  modified_ = false;
  return TRUE;
}

void CDocument::OnCloseDocument() {
  // Frames showing a view of this document go (with their views); keep the document alive
  // while they do, and let a frame that shows other documents' views live on.
  const bool autoDelete = m_bAutoDelete;
  m_bAutoDelete = false;
  // The search starts afresh after each frame, because destroying a frame can take several views
  // out of views_. It ends when no view left has both a window and a parent frame.
  for (;;) {
    CFrameWnd* frame = nullptr;
    for (CView* view : views_)
      if (view->m_hWnd && (frame = view->GetParentFrame()) != nullptr) break;
    if (!frame) break;
    frame->DestroyWindow();
  }
  m_bAutoDelete = autoDelete;
  // With auto delete on, the document is gone after this call and the caller must not use its
  // pointer.
  if (m_bAutoDelete) delete this;
}

BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra) {
  if (CCmdTarget::OnCmdMsg(id, code, extra)) return TRUE;
  return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(id, code, extra);
}

// An installed function takes the place of the application's recent list; passing an empty one
// brings that list back into use.
void CDocument::SetRecentFileList(std::function<void(const std::u16string&)> add) { RecentFiles() = std::move(add); }

void CDocument::AddToRecentFileList(const std::u16string& path) {
  if (RecentFiles()) {
    RecentFiles()(path);
  } else if (CWinApp* app = AfxGetApp()) {
    app->AddToRecentFileList(path);
  }
}

// ================================================================ document templates

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : resourceId_(resourceId), docClass_(docClass), frameClass_(frameClass), viewClass_(viewClass) {
  if (resourceId) strings_ = LoadResourceString(nullptr, resourceId);
}

CDocTemplate::~CDocTemplate() {
  // The template doesn't own its documents. Clearing the back pointers keeps ~CDocument from
  // calling RemoveDocument on a template that is gone.
  for (CDocument* doc : documents_) doc->m_pDocTemplate = nullptr;
}

void CDocTemplate::SetDocStrings(const std::u16string& text) { strings_ = text; }

// The strings are fields separated by newlines and counted from 0. In "Main\nDoc\nKV", index 1
// skips one newline, starts at 5 and stops before the newline at 8, giving "Doc". Both a missing
// and an empty field return FALSE with `out` empty.
BOOL CDocTemplate::GetDocString(std::u16string& out, DocStringIndex index) const {
  out.clear();
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = strings_.find(u'\n', start);
    if (start == std::u16string::npos) return FALSE;
    ++start;
  }
  const size_t end = strings_.find(u'\n', start);
  out = strings_.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  return !out.empty();
}

// Name "Tables" with extensions ".kvb;.kvt" gives "Tables|*.kvb;*.kvt|". It ends in a single bar,
// so entries can be joined before the closing bar is added. Without a name or an extension the
// result is empty.
std::u16string CDocTemplate::FileFilter() const {
  std::u16string name;
  std::u16string ext;
  if (!GetDocString(name, filterName) || !GetDocString(ext, filterExt)) return u"";
  // Several extensions are separated by ';' (".kvb;.kvt").
  std::u16string patterns;
  size_t start = 0;
  while (start <= ext.size()) {
    size_t end = ext.find(u';', start);
    if (end == std::u16string::npos) end = ext.size();
    std::u16string one = ext.substr(start, end - start);
    if (!one.empty()) patterns += (patterns.empty() ? u"*" : u";*") + one;
    start = end + 1;
  }
  return name + u"|" + patterns + u"|";
}

void CDocTemplate::AddDocument(CDocument* doc) {
  if (!doc || std::find(documents_.begin(), documents_.end(), doc) != documents_.end()) return;
  // A document belongs to one template at a time, so it leaves the old one first; RemoveDocument
  // also clears its pointer.
  if (doc->m_pDocTemplate && doc->m_pDocTemplate != this) doc->m_pDocTemplate->RemoveDocument(doc);
  documents_.push_back(doc);
  doc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
  const auto it = std::find(documents_.begin(), documents_.end(), doc);
  if (it == documents_.end()) return;
  documents_.erase(it);
  doc->m_pDocTemplate = nullptr;
}

CDocument* CDocTemplate::CreateNewDocument() {
  if (!docClass_) return nullptr;
  auto* doc = dynamic_cast<CDocument*>(docClass_->CreateObject());
  if (doc) AddDocument(doc);
  return doc;
}

// Null means either that there is no frame class or that the creation failed. Callers tell the two
// apart by testing frameClass_ as well.
CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd*) {
  if (!frameClass_) return nullptr;
  CObject* object = frameClass_->CreateObject();
  auto* frame = dynamic_cast<CFrameWnd*>(object);
  if (!frame) {
    delete object;
    return nullptr;
  }
  std::u16string title;
  if (GetDocString(title, windowTitle)) frame->m_strTitle = title;
  // The context lives on this stack frame, so it is valid just while LoadFrame runs and must not
  // be kept. Through it a new view finds its document in WM_CREATE.
  CCreateContext context;
  context.m_pCurrentDoc = doc;
  context.m_pNewViewClass = viewClass_;
  context.m_pNewDocTemplate = this;
  if (!frame->LoadFrame(resourceId_, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
    if (!frame->m_hWnd) delete frame;  // a frame whose window came up deletes itself with it
    return nullptr;
  }
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible) {
  if (frame) frame->InitialUpdateFrame(doc, makeVisible);
}

// An open document wins over an extension match. Its path must be equal to the character, while
// extensions are compared without regard to the case of A to Z.
CDocTemplate::Confidence CDocTemplate::MatchDocType(const std::u16string& path, CDocument** match) const {
  if (match) *match = nullptr;
  for (CDocument* doc : documents_) {
    if (!doc->GetPathName().empty() && doc->GetPathName() == path) {
      if (match) *match = doc;
      return yesAlreadyOpen;
    }
  }
  std::u16string ext;
  if (GetDocString(ext, filterExt)) {
    const std::u16string lowerPath = Lower(path);
    size_t start = 0;
    while (start <= ext.size()) {
      size_t end = ext.find(u';', start);
      if (end == std::u16string::npos) end = ext.size();
      const std::u16string one = Lower(ext.substr(start, end - start));
      // The size test keeps the subtraction from wrapping for short paths. The extension includes
      // its dot and must end the path: "/data/A.KVB" matches ".kvb".
      if (!one.empty() && lowerPath.size() >= one.size() &&
          lowerPath.compare(lowerPath.size() - one.size(), one.size(), one) == 0)
        return yesAttemptNative;
      start = end + 1;
    }
  }
  // An unknown extension isn't refused, merely ranked below the other results.
  return maybeAttemptForeign;
}

void CDocTemplate::CloseAllDocuments(BOOL) {
  while (!documents_.empty()) {
    CDocument* doc = documents_.front();
    // OnCloseDocument may delete the document, whose destructor takes it off the list. Afterwards
    // `doc` is therefore compared as an address and not followed, unless it is still at the front.
    // Each pass has to shorten the list or the loop would not end.
    const size_t before = documents_.size();
    doc->OnCloseDocument();
    // A document that stays (no auto delete) leaves the list all the same.
    if (documents_.size() == before && !documents_.empty() && documents_.front() == doc) RemoveDocument(doc);
  }
}

// Stops at the first document whose SaveModified refuses; those saved before it stay saved.
BOOL CDocTemplate::SaveAllModified() {
  const std::vector<CDocument*> docs = documents_;
  for (CDocument* doc : docs)
    if (doc->IsModified() && !doc->SaveModified()) return FALSE;
  return TRUE;
}

// Makes a new document on each call, even for a path that is already open; MatchDocType is what
// detects that case. The order is document, frame, content, title, first update.
CDocument* CMultiDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
  CDocument* doc = CreateNewDocument();
  if (!doc) return nullptr;
  CFrameWnd* frame = CreateNewFrame(doc, nullptr);
  // A template without a frame class is allowed and gives a document without a window, so a null
  // frame counts as a failure just when a class was set.
  if (frameClass_ && !frame) {
    delete doc;
    return nullptr;
  }
  const BOOL ok = path ? doc->OnOpenDocument(path) : doc->OnNewDocument();
  if (!ok) {
    if (frame) {
      frame->DestroyWindow();
    }
    // Destroying the frame may already have deleted the document. Its destructor removes it from
    // documents_, so finding it there shows that it still exists.
    if (std::find(documents_.begin(), documents_.end(), doc) != documents_.end()) delete doc;
    return nullptr;
  }
  // Set after the load has succeeded, so a file that failed to open doesn't get into the recent
  // list.
  if (path) doc->SetPathName(path, true);
  else doc->SetTitle(u"Untitled");
  // Comes after the load, so the views' first update sees the finished content.
  InitialUpdateFrame(frame, doc, makeVisible);
  return doc;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
  CDocument* doc = documents_.empty() ? nullptr : documents_.front();
  CFrameWnd* frame = nullptr;
  bool created = false;
  if (doc) {
    // The existing document object is used again for the new content, so unsaved changes are dealt
    // with first. A refusal leaves it untouched and returns null.
    if (!doc->SaveModified()) return nullptr;
  } else {
    doc = CreateNewDocument();
    if (!doc) return nullptr;
    created = true;
    frame = CreateNewFrame(doc, nullptr);
    if (frameClass_ && !frame) {
      delete doc;
      return nullptr;
    }
  }
  const BOOL ok = path ? doc->OnOpenDocument(path) : doc->OnNewDocument();
  if (!ok) {
    // A document made by this call is taken down again with its frame; one that was there before
    // stays open with its frame even though the load failed.
    if (created) {
      if (frame) frame->DestroyWindow();
      if (std::find(documents_.begin(), documents_.end(), doc) != documents_.end()) delete doc;
    }
    return nullptr;
  }
  if (path) doc->SetPathName(path, true);
  else doc->SetTitle(u"Untitled");
  // The one frame of a single-document program is its main window.
  if (created && frame)
    if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame;
  // A new frame needs its first update and showing. A reused document already has its views, and
  // the null sender means none of them is left out of the refresh.
  if (created) InitialUpdateFrame(frame, doc, makeVisible);
  else doc->UpdateAllViews(nullptr, 0, nullptr);
  return doc;
}
