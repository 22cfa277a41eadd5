/*
 * Opens the program's document windows. A template makes a document, asks its factory for a view
 * and wraps that view in a child frame inside the MDI area. The template keeps the document in its
 * list until the frame's closed hook removes it. The title reaches the frame's window title
 * through the TitleChanged signal, so a later SetTitle retitles the window. CloseAllDocuments
 * works on a copy of the list, because each close shrinks the real one.
 */
#include "kzv/ui/kzv_doc.h"

#include <QMdiArea>
#include <QPointer>
#include <algorithm>

#include "kzv/ui/child_frame.h"
#include "kzv/ui/frame_host.h"

CKZVDoc::CKZVDoc(CDocTemplate& doc_template, QObject* parent) : QObject(parent), doc_template_(doc_template) {}

CKZVDoc::~CKZVDoc() = default;

void CKZVDoc::SetTitle(const QString& title) {
  title_ = title;
  emit TitleChanged(title);
}

CDocTemplate::CDocTemplate(unsigned resource_id, std::string name, ViewFactory factory)
    : resource_id_(resource_id), name_(std::move(name)), factory_(std::move(factory)) {}

// The documents belong to their frames, which the main window deletes.
CDocTemplate::~CDocTemplate() = default;

CKZVDoc* CDocTemplate::OpenDocument(CFrameHost& app, QMdiArea* area) {
  if (!factory_ || area == nullptr) return nullptr;
  auto* doc = new CKZVDoc(*this);
  doc->SetTitle(QString::fromStdString(name_));
  documents_.push_back(doc);
  QWidget* view = factory_(app, *doc);
  if (view == nullptr) {
    delete doc;
    return nullptr;
  }
  auto* frame = new CChildFrame(app, doc, view);
  frame->setWindowTitle(doc->title());
  QObject::connect(doc, &CKZVDoc::TitleChanged, frame, &QWidget::setWindowTitle);
  frame->SetClosedHook([this, doc] { RemoveDocument(doc); });
  // With the frame as its Qt parent, the document is deleted along with the frame.
  doc->setParent(frame);
  doc->SetFrame(frame);
  area->addSubWindow(frame);
  frame->show();
  area->setActiveSubWindow(frame);
  return doc;
}

bool CDocTemplate::CloseAllDocuments(bool ask) {
  // Closing a frame deletes its document, which leaves the list.
  const std::vector<CKZVDoc*> docs = documents_;
  bool all = true;
  for (CKZVDoc* doc : docs) {
    if (std::find(documents_.begin(), documents_.end(), doc) == documents_.end()) continue;
    CChildFrame* frame = doc->frame();
    if (frame == nullptr) continue;
    if (!frame->CloseFrame(ask)) all = false;
  }
  return all;
}

void CDocTemplate::RemoveDocument(CKZVDoc* doc) {
  documents_.erase(std::remove(documents_.begin(), documents_.end(), doc), documents_.end());
}
