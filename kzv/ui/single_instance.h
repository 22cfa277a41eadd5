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
  // this user can write ($XDG_RUNTIME_DIR, else a 0700 folder of ours).
  // Empty when no such folder can be had.
  static QString KeyFor(const QString& working_dir);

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
