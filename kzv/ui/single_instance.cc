#include "kzv/ui/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace kzv {
namespace {
constexpr char kRaise[] = "RAISE\n";
constexpr int kConnectMs = 2000;
}  // namespace

QString SingleInstance::KeyFor(const QString& working_dir) {
  const QByteArray id = QByteArray::number(static_cast<qulonglong>(::getuid())) + '\0' +
                        QDir(working_dir).canonicalPath().toUtf8();
  return QStringLiteral("KZVClass-") +
         QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(24));
}

SingleInstance::SingleInstance(QString key) : key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOverToRunning() {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(kRaise);
  socket.waitForBytesWritten(kConnectMs);
  // The running instance answers once it has handled the request.
  socket.waitForReadyRead(kConnectMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::Listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // A socket file left by a crashed instance: nobody answered above.
    QLocalServer::removeServer(key_);
    if (!server_->listen(key_)) return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  return true;
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      const QByteArray request = socket->readAll();
      if (request.startsWith("RAISE") && raise_) raise_();
      socket->write("OK\n");
      socket->flush();
    });
  }
}

}  // namespace kzv
