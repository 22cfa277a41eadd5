// The document of every KZV window (it holds no data of its own) and the
// templates that open a document with its view in a child frame.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class CFrameHost;
class CChildFrame;
class CDocTemplate;
class QMdiArea;
class QWidget;

class CKZVDoc : public QObject {
  Q_OBJECT
 public:
  CKZVDoc(CDocTemplate& doc_template, QObject* parent = nullptr);
  ~CKZVDoc() override;

  CDocTemplate& doc_template() const { return doc_template_; }
  const QString& title() const { return title_; }
  void SetTitle(const QString& title);
  CChildFrame* frame() const { return frame_; }
  void SetFrame(CChildFrame* frame) { frame_ = frame; }

 signals:
  void TitleChanged(const QString& title);

 private:
  CDocTemplate& doc_template_;
  QString title_;
  CChildFrame* frame_ = nullptr;
};

class CDocTemplate {
 public:
  // Makes the view of a new document; null when the view cannot be made.
  using ViewFactory = std::function<QWidget*(CFrameHost& app, CKZVDoc& doc)>;

  CDocTemplate(unsigned resource_id, std::string name, ViewFactory factory);
  ~CDocTemplate();

  unsigned resource_id() const { return resource_id_; }
  const std::string& name() const { return name_; }
  // Whether this build has the template's view.
  bool available() const { return static_cast<bool>(factory_); }

  // A new document with its view in a new child frame of `area`; null when
  // the template has no view.
  CKZVDoc* OpenDocument(CFrameHost& app, QMdiArea* area);
  // Closes every window of the template; `ask` lets the forms ask first.
  // False when a form kept its window open.
  bool CloseAllDocuments(bool ask);
  const std::vector<CKZVDoc*>& documents() const { return documents_; }
  void RemoveDocument(CKZVDoc* doc);

 private:
  const unsigned resource_id_;
  const std::string name_;
  ViewFactory factory_;
  std::vector<CKZVDoc*> documents_;
};
