#include "platform/ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace ui {

namespace {

bool IsPathName(const std::string& name) { return !name.empty() && name.front() == '/'; }

QLocalSocket::SocketOptions SocketOptionsFor(const std::string& name) {
  return IsPathName(name) ? QLocalSocket::NoOptions : QLocalSocket::AbstractNamespaceOption;
}

// Whether the process at the other end of a connected local socket runs as
// this user: an abstract socket is open to every local user.
bool PeerIsThisUser(qintptr descriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return false;
  }
  return peer.uid == ::getuid();
}

// A connection to the running instance, its owner checked; null when none.
std::unique_ptr<QLocalSocket> Connect(const std::string& name, int waitMs) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->setSocketOptions(SocketOptionsFor(name));
  socket->connectToServer(QString::fromStdString(name));
  if (!socket->waitForConnected(waitMs) || !PeerIsThisUser(socket->socketDescriptor())) return nullptr;
  return socket;
}

// 64-bit FNV-1a: a short, stable digest of the app root for the name.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

struct SingleInstance::Impl {
  std::unique_ptr<QLocalServer> server;
  std::function<void()> onShow;
};

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}
SingleInstance::~SingleInstance() = default;

std::string SingleInstance::DefaultName(const std::filesystem::path& appRoot) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(appRoot, ec), ec);
  if (ec) root = appRoot.lexically_normal();
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  char digest[17] = {};
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(text)));
  return "Vistrel-" + std::to_string(::getuid()) + "-" + digest;
}

bool SingleInstance::IsAnotherRunning() const {
  std::unique_ptr<QLocalSocket> socket = Connect(name_, 500);
  if (socket) socket->abort();
  return socket != nullptr;
}

bool SingleInstance::AskToShow(long* processId) const {
  std::unique_ptr<QLocalSocket> socket = Connect(name_, 1000);
  if (!socket) return false;
  socket->write("show\n");
  if (!socket->waitForBytesWritten(1000)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket->waitForReadyRead(2000)) answer += socket->readAll();
  socket->disconnectFromServer();
  if (!answer.startsWith("ok")) return false;
  // "ok PID": older answers carry no process id.
  if (processId != nullptr) {
    const QByteArray rest = answer.mid(2).trimmed();
    long pid = 0;
    const auto [end, error] = std::from_chars(rest.constData(), rest.constData() + rest.size(), pid);
    *processId = error == std::errc() ? pid : 0;
  }
  return true;
}

bool SingleInstance::Listen(std::function<void()> onShow) {
  // Qt puts a socket with access options in place by renaming it over the
  // name, which would take the name from a running instance: ask first.
  if (IsAnotherRunning()) return false;
  impl_->onShow = std::move(onShow);
  impl_->server = std::make_unique<QLocalServer>();
  impl_->server->setSocketOptions(IsPathName(name_) ? QLocalServer::UserAccessOption
                                                    : QLocalServer::AbstractNamespaceOption);
  if (!impl_->server->listen(QString::fromStdString(name_))) {
    // A socket file left by an instance that died: nobody answers on it.
    if (IsPathName(name_)) QLocalServer::removeServer(QString::fromStdString(name_));
    if (!IsPathName(name_) || !impl_->server->listen(QString::fromStdString(name_))) {
      impl_->server.reset();
      return false;
    }
  }
  Impl* impl = impl_.get();
  QObject::connect(impl_->server.get(), &QLocalServer::newConnection, [impl] {
    while (QLocalSocket* socket = impl->server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!PeerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        continue;
      }
      QObject::connect(socket, &QLocalSocket::readyRead, [impl, socket] {
        const QByteArray request = socket->readAll();
        if (request.startsWith("show")) {
          socket->write("ok " + QByteArray::number(static_cast<qlonglong>(::getpid())) + "\n");
          socket->flush();
          if (impl->onShow) impl->onShow();
        }
      });
    }
  });
  return true;
}

void SingleInstance::StopListening() {
  if (!impl_->server) return;
  impl_->server->close();
  impl_->server.reset();
  impl_->onShow = nullptr;
}

bool SingleInstance::IsListening() const { return impl_->server != nullptr; }

}  // namespace ui
