/*
 * Keeps one running client per user and identifier. The first launch takes an exclusive flock on a
 * lock file in the user runtime folder and listens on a Unix socket beside it. A later launch
 * fails to take the lock and instead connects to that socket, which makes the first instance run
 * its on_second_launch callback. The held lock keeps the descriptor open and the socket service
 * running until it is destroyed.
 */
#include "platform/linux/gui/instance_lock.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/gui/gobject_ptr.h"

namespace dpz::gtk {
namespace {

class HeldLock : public InstanceLock {
 public:
  HeldLock(int fd, std::function<void()> on_second_launch) : fd_(fd), on_second_launch_(std::move(on_second_launch)) {}
  // The handler is disconnected before the service stops, so on_incoming never runs on a destroyed
  // object; closing fd_ releases the flock.
  ~HeldLock() override {
    if (service_) {
      g_signal_handler_disconnect(service_.get(), handler_);
      g_socket_service_stop(service_.get());
    }
    if (fd_ >= 0) ::close(fd_);
  }

  bool listen(const std::string& socket_path) {
    ::unlink(socket_path.c_str());  // left by a client that ended without cleaning up
    service_.reset(g_socket_service_new());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
      return false;
    }
    handler_ = g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return true;
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
    // What the later launch sends (its arguments) is not used.
    auto* self = static_cast<HeldLock*>(data);
    if (self->on_second_launch_) self->on_second_launch_();
    // Nothing is read from the connection; returning FALSE leaves it to any other handler.
    return FALSE;
  }

  int fd_;
  std::function<void()> on_second_launch_;
  GObjectPtr<GSocketService> service_;
  gulong handler_ = 0;
};

// Returns false when nothing listens yet or the socket file is missing, so acquire can try again.
bool knock(const std::string& socket_path) {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
  if (!connection) return false;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  return true;
}

}  // namespace

InstanceLock::Outcome InstanceLock::acquire(const std::string& identifier, std::function<void()> on_second_launch,
                                            std::unique_ptr<InstanceLock>& held) {
  const std::string base = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  // O_CLOEXEC keeps the descriptor, and so the lock, out of programs the client starts.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::Unavailable;
  // LOCK_NB makes a held lock fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    auto lock = std::make_unique<HeldLock>(fd, std::move(on_second_launch));
    lock->listen(socket_path);
    held = std::move(lock);
    return Outcome::Primary;
  }
  ::close(fd);
  // Another client holds the lock; it may still be starting to listen.
  for (int attempt = 0; attempt < 40 && !knock(socket_path); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Outcome::Forwarded;
}

}  // namespace dpz::gtk
