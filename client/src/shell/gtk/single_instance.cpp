/*
 * Keeps to one client per user using a lock file and a Unix socket in the user runtime directory,
 * both named after the identifier. acquire first opens and flocks the lock file. The process that
 * gets the lock keeps a HeldLock, which holds the fd and listens on the socket, calling
 * on_second_launch for each connection. A process that cannot lock it knocks on the socket
 * instead, retrying, and returns Forwarded or Unreachable. The lock lasts as long as the HeldLock
 * keeps its fd open.
 */
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {
namespace {

// How long a later launch keeps knocking while the running client may still
// be starting to listen: 40 knocks, 50 ms apart.
constexpr int kKnocks = 40;
// With 40 knocks the wait is about 2 s (40 × 50 ms) before a launch gives up.
constexpr auto kKnockPause = std::chrono::milliseconds(50);

class HeldLock : public InstanceLock {
 public:
  HeldLock(int fd, std::function<void()> on_second_launch)
      : fd_(fd), on_second_launch_(std::move(on_second_launch)) {}
  // The handler is disconnected before the service stops, so no connection reaches a destroyed
  // object; closing the fd releases the flock.
  ~HeldLock() override {
    if (service_) {
      g_signal_handler_disconnect(service_.get(), handler_);
      g_socket_service_stop(service_.get());
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Empty on success, else why later launches cannot knock.
  std::string listen(const std::string& socket_path) {
    ::unlink(socket_path.c_str());  // left by a client that ended without cleaning up
    service_.reset(g_socket_service_new());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    GError* raw_error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, &raw_error)) {
      GErrorPtr error(raw_error);
      // On failure the service is dropped, so no listener is left half set up; the lock itself
      // stays held.
      service_.reset();
      return error ? error->message : "cannot listen on " + socket_path;
    }
    // handler_ is kept so the destructor can disconnect exactly this handler.
    handler_ = g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
    // What the later launch sends (its arguments) is not used.
    auto* self = static_cast<HeldLock*>(data);
    if (self->on_second_launch_) self->on_second_launch_();
    // FALSE lets other handlers of the signal run; the connection is neither read nor kept here.
    return FALSE;
  }

  int fd_;
  std::function<void()> on_second_launch_;
  GObjectPtr<GSocketService> service_;
  gulong handler_ = 0;
};

// Empty when the running client took the knock, else the reason.
std::string knock(const std::string& socket_path) {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  GError* raw_error = nullptr;
  GObjectPtr<GSocketConnection> connection(g_socket_client_connect(
      client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &raw_error));
  if (!connection) {
    GErrorPtr error(raw_error);
    return error ? error->message : "cannot connect to " + socket_path;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  // Five bytes, the whole of "show\n"; the receiver does not read them.
  const bool sent = g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  // The connection is closed whether or not the write succeeded.
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  if (!sent) return error ? error->message : "cannot write to " + socket_path;
  return {};
}

}  // namespace

InstanceLock::Acquired InstanceLock::acquire(const std::string& identifier,
                                             std::function<void()> on_second_launch,
                                             std::unique_ptr<InstanceLock>& held) {
  // An identifier "id" gives "<runtime dir>/id.lock" and "<runtime dir>/id.sock".
  const std::string base = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  // O_CLOEXEC keeps child processes from inheriting the descriptor and so the lock.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A lock file that cannot be opened gives Unavailable with no reason.
  if (fd < 0) return {Outcome::Unavailable, {}};
  // LOCK_NB makes the call fail at once when another process holds the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    auto lock = std::make_unique<HeldLock>(fd, std::move(on_second_launch));
    std::string not_listening = lock->listen(socket_path);
    // The lock is kept even when listening failed; the reason then goes back as the detail of
    // Primary.
    held = std::move(lock);
    return {Outcome::Primary, std::move(not_listening)};
  }
  ::close(fd);
  // Another client holds the lock; it may still be starting to listen.
  std::string refused;
  for (int attempt = 0; attempt < kKnocks; ++attempt) {
    // Only the reason from the last refused knock is kept and returned.
    refused = knock(socket_path);
    if (refused.empty()) return {Outcome::Forwarded, {}};
    std::this_thread::sleep_for(kKnockPause);
  }
  return {Outcome::Unreachable, std::move(refused)};
}

}  // namespace dpz::gtk
