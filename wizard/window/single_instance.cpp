/*
 * Turns a program folder into a local socket name and uses that name to find out whether an
 * earlier start is alive. anotherRuns() tries to connect first and listens only when nobody
 * answers; the object that returned false keeps its server and emits activationRequested() for
 * each later connection.
 */
#include "wizard/window/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace veltra::window {
namespace {

constexpr int kConnectMs = 1000;

}  // namespace

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent) : QObject(parent) {
  QFileInfo info(programFolder);
  // canonicalFilePath() is empty for a path that does not exist, so a missing folder is named by
  // its cleaned absolute path instead.
  QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
  QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
  name_ = QStringLiteral("vsetup-") + QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::askOther() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write("front\n");
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::anotherRuns() {
  if (server_) return false;
  if (askOther()) return true;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // Another start may have begun to listen meanwhile; else the socket is
    // a crashed start's.
    if (askOther()) {
      delete server_;
      server_ = nullptr;
      return true;
    }
    // On Unix a crashed process leaves its socket file behind, and listen() fails on that name
    // until the file is removed.
    QLocalServer::removeServer(name_);
    (void)server_->listen(name_);
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // The connection itself is the request; the bytes askOther() writes are not read.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      Q_EMIT activationRequested();
    }
  });
  return false;
}

}  // namespace veltra::window
