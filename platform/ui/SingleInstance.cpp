#include "platform/ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace ui {

struct SingleInstance::Impl {
  std::unique_ptr<QLocalServer> server;
  std::function<void()> onShow;
};

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}
SingleInstance::~SingleInstance() = default;

std::string SingleInstance::DefaultName() { return "Vistrel-" + std::to_string(::getuid()); }

bool SingleInstance::IsAnotherRunning() const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name_));
  const bool connected = socket.waitForConnected(500);
  socket.abort();
  return connected;
}

bool SingleInstance::AskToShow() const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name_));
  if (!socket.waitForConnected(1000)) return false;
  socket.write("show\n");
  if (!socket.waitForBytesWritten(1000)) return false;
  const bool answered = socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
  socket.disconnectFromServer();
  return answered;
}

bool SingleInstance::Listen(std::function<void()> onShow) {
  // Qt puts a socket with access options in place by renaming it over the
  // name, which would take the name from a running instance: ask first.
  if (IsAnotherRunning()) return false;
  impl_->onShow = std::move(onShow);
  impl_->server = std::make_unique<QLocalServer>();
  impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!impl_->server->listen(QString::fromStdString(name_))) {
    // A socket file left by an instance that died: nobody answers on it.
    QLocalServer::removeServer(QString::fromStdString(name_));
    if (!impl_->server->listen(QString::fromStdString(name_))) {
      impl_->server.reset();
      return false;
    }
  }
  Impl* impl = impl_.get();
  QObject::connect(impl_->server.get(), &QLocalServer::newConnection, [impl] {
    while (QLocalSocket* socket = impl->server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, [impl, socket] {
        const QByteArray request = socket->readAll();
        if (request.startsWith("show")) {
          socket->write("ok\n");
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
