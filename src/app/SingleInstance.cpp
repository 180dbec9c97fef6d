/*
 * Keeps one program per user by pairing a file lock with a local socket. The lock decides who is
 * first, because the kernel drops it when its holder dies, and the socket only carries messages to
 * that holder. The first start calls Acquire, then Listen, and gets each known number as
 * MessageReceived. A later start uses the static Send and Answers, which need no object.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/DebugLog.h"
#include "platform/Paths.h"

namespace twk {

namespace {

// The GUID the running program is known by.
constexpr const char* kInstanceName = "tarnwick-{5E2C91D4-7A3B-4F60-9D18-B07C4E2A6F35}";

// The kernel supplies the peer's user ID, so the peer does not state it itself. A failed query
// counts as another user.
bool SameUserPeer(qintptr Descriptor) {
  ucred Peer{};
  socklen_t Size = sizeof Peer;
  return getsockopt(static_cast<int>(Descriptor), SOL_SOCKET, SO_PEERCRED, &Peer, &Size) == 0 && Peer.uid == getuid();
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* Parent) : QObject(Parent) {}

TSingleInstance::~TSingleInstance() {
  if (FServer) FServer->close();
  // Closing the descriptor releases the lock; the file itself stays for the next start.
  if (FLockFd >= 0) close(FLockFd);
}

QString TSingleInstance::LockPath() { return QString::fromStdString(UserRuntimeDir()) + QStringLiteral("/tarnwick.lock"); }

QString TSingleInstance::SocketPath() {
  return QString::fromStdString(UserRuntimeDir()) + QLatin1Char('/') + QLatin1String(kInstanceName);
}

bool TSingleInstance::Acquire() {
  if (FLockFd >= 0) return true;
  const int Fd = open(LockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of waiting for its holder to end.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    close(Fd);
    return false;
  }
  FLockFd = Fd;
  return true;
}

bool TSingleInstance::Running() {
  const int Fd = open(LockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  // flock conflicts between two separate opens even within one process, so the holder itself also
  // gets true here.
  const bool Held = flock(Fd, LOCK_EX | LOCK_NB) != 0;
  close(Fd);
  return Held;
}

bool TSingleInstance::Listen() {
  // The lock is ours: a socket left by a program that died is stale and goes.
  QLocalServer::removeServer(SocketPath());
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(SocketPath())) {
    DebugLog("TSingleInstance: cannot listen: " + FServer->errorString().toStdString());
    return false;
  }
  connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::OnConnection);
  return true;
}

void TSingleInstance::OnConnection() {
  while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    if (!SameUserPeer(Socket->socketDescriptor())) {
      DebugLog("TSingleInstance: a peer of another user was refused");
      Socket->abort();
      continue;
    }
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] {
      // Part of a line stays buffered until a later readyRead brings the rest.
      if (!Socket->canReadLine()) return;
      const QByteArray Line = Socket->readLine(16).trimmed();
      // This hang-up is what ends the last wait in Send.
      Socket->disconnectFromServer();
      bool Ok = false;
      const int Message = Line.toInt(&Ok);
      if (Ok && (Message == kRestoreMessage || Message == kExitMessage)) emit MessageReceived(Message);
    });
  }
}

bool TSingleInstance::Answers(int TimeoutMs) {
  QLocalSocket Socket;
  Socket.connectToServer(SocketPath());
  if (!Socket.waitForConnected(TimeoutMs)) return false;
  Socket.disconnectFromServer();
  return true;
}

bool TSingleInstance::Send(int Message, int TimeoutMs) {
  QLocalSocket Socket;
  Socket.connectToServer(SocketPath());
  if (!Socket.waitForConnected(TimeoutMs)) return false;
  // The newline completes the message: 11024 travels as six bytes, and the receiver acts only on a
  // whole line.
  Socket.write(QByteArray::number(Message) + '\n');
  Socket.flush();
  Socket.waitForBytesWritten(TimeoutMs);
  Socket.waitForDisconnected(TimeoutMs);
  return true;
}

}  // namespace twk
