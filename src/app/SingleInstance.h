// One running program per user: the first start holds a lock file (flock) in the user's private
// runtime folder and listens on a local socket beside it; a later start finds the lock held and
// hands its wish to the running program as a message number over the socket: 11024 (restore and
// bring to the front) or 11025 (exit). The socket accepts only peers of the same user.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace twk {

constexpr int kRestoreMessage = 11024;
constexpr int kExitMessage = 11025;

class TSingleInstance : public QObject {
  Q_OBJECT
public:
  explicit TSingleInstance(QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // Takes the lock; false when another program holds it.
  bool Acquire();
  // Listens for the messages of later starts (after Acquire).
  bool Listen();
  // Sends a message to the running program; false when no one listens (no instance, or a stale
  // socket). Waits at most TimeoutMs.
  static bool Send(int Message, int TimeoutMs = 2000);
  // Whether a program holds the lock now. It probes by taking the lock for a moment: never call it
  // while another program may be starting.
  static bool Running();
  // Whether a program listens on the socket (connects and leaves without a message).
  static bool Answers(int TimeoutMs = 1000);

  static QString LockPath();
  static QString SocketPath();

signals:
  void MessageReceived(int Message);

private:
  void OnConnection();
  int FLockFd = -1;
  QLocalServer* FServer = nullptr;
};

}  // namespace twk
