// One KZV per user and working directory: the first start listens on a
// local socket; a second start asks it to come to the front and ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace kzv {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The socket path for this user and working directory, in a folder only
  // this user can have made: $XDG_RUNTIME_DIR when it is ours and 0700,
  // else the 0700 folder ".programmsperre" in the working directory.
  // Empty when neither can be had (a folder of another owner is never
  // used).
  static QString KeyFor(const QString& working_dir);
  static QString FolderFor(const QString& working_dir);
  // The folder inside the site that FolderFor takes when it is the
  // account's own, whether it is or not.
  static QString SiteFolder(const QString& working_dir);

  explicit SingleInstance(QString key);
  ~SingleInstance() override;

  // True only when an instance of this user answered that it came to the
  // front.
  bool HandOverToRunning();
  // Listens for later starts; false when the name cannot be taken.
  bool Listen();
  // Called on the GUI thread when a later start asks to be shown.
  void SetRaiseHandler(std::function<void()> handler) { raise_ = std::move(handler); }

 private:
  void OnConnection();

  const QString key_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};

}  // namespace kzv
