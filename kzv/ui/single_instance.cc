#include "kzv/ui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kzv {
namespace {
constexpr char kRaise[] = "RAISE\n";
constexpr char kAnswer[] = "OK\n";
constexpr int kConnectMs = 2000;

constexpr char kSiteLockFolder[] = ".programmsperre";

// A folder nobody else can have made or can put a socket into: a real
// folder (no link), ours, closed to group and others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The folder inside the site: made 0700 when missing, closed when ours but
// open; one that is not ours (or no folder) is left alone and not used.
std::string SiteLockFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return IsPrivateFolder(folder) ? folder : std::string();
}

}  // namespace

QString SingleInstance::FolderFor(const QString& working_dir) {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && *d == '/' && IsPrivateFolder(d)) {
    return QString::fromLocal8Bit(d);
  }
  if (working_dir.isEmpty()) return {};
  return QString::fromStdString(SiteLockFolder(SiteFolder(working_dir).toStdString()));
}

QString SingleInstance::SiteFolder(const QString& working_dir) {
  return QDir(working_dir).absolutePath() + QStringLiteral("/") + QString::fromLatin1(kSiteLockFolder);
}

namespace {

bool PeerIsThisUser(qintptr descriptor) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

QString SingleInstance::KeyFor(const QString& working_dir) {
  const QString folder = FolderFor(working_dir);
  if (folder.isEmpty()) return {};
  const QByteArray id =
      QByteArray::number(static_cast<qulonglong>(::getuid())) + '\0' + QDir(working_dir).canonicalPath().toUtf8();
  const QString key = folder + QStringLiteral("/KZVClass-") +
                      QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(24));
  // A socket's path has room for 107 bytes.
  if (key.toLocal8Bit().size() >= static_cast<int>(sizeof(sockaddr_un::sun_path))) return {};
  return key;
}

SingleInstance::SingleInstance(QString key) : key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOverToRunning() {
  if (key_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  if (!PeerIsThisUser(socket.socketDescriptor())) return false;
  socket.write(kRaise);
  socket.waitForBytesWritten(kConnectMs);
  // Handed over only once the running instance says it has come forward;
  // a socket that merely accepts is not a running KZV.
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < 16 && socket.waitForReadyRead(kConnectMs)) {
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  return answer.startsWith(kAnswer);
}

bool SingleInstance::Listen() {
  if (key_.isEmpty()) return false;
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
    if (!PeerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      const QByteArray request = socket->readAll();
      if (!request.startsWith("RAISE")) return;
      if (raise_) raise_();
      socket->write(kAnswer);
      socket->flush();
    });
  }
}

}  // namespace kzv
