// User-interface thread only.
#include "platform/window/AfxDoc.h"

#include <algorithm>
#include <utility>

namespace {

std::function<void(const std::u16string&)>& RecentFiles() {
  static std::function<void(const std::u16string&)> add;
  return add;
}

}  // namespace

CView::~CView() {
  if (m_pDocument) m_pDocument->RemoveView(this);
}

CDocument::~CDocument() {
  for (CView* view : views_) view->m_pDocument = nullptr;
}

void CDocument::AddView(CView* view) {
  if (!view || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  if (view->m_pDocument) view->m_pDocument->RemoveView(view);
  views_.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  const auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  // A view may add or remove views while it is told: work on a copy.
  const std::vector<CView*> views = views_;
  for (CView* view : views)
    if (view != sender && std::find(views_.begin(), views_.end(), view) != views_.end())
      view->OnUpdate(sender, hint, hintObject);
}

void CDocument::SendToAllViews(UINT message, WPARAM wParam, LPARAM lParam) {
  const std::vector<CView*> views = views_;
  for (CView* view : views) view->OnDocumentMessage(message, wParam, lParam);
}

void CDocument::SetPathName(const std::u16string& path, bool addToRecentFiles) {
  pathName_ = path;
  const size_t slash = path.find_last_of(u"/\\");
  title_ = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (addToRecentFiles) AddToRecentFileList(path);
}

void CDocument::SetRecentFileList(std::function<void(const std::u16string&)> add) {
  RecentFiles() = std::move(add);
}

void CDocument::AddToRecentFileList(const std::u16string& path) {
  if (RecentFiles()) RecentFiles()(path);
}
