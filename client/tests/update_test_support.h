// Shared pieces of the update tests: a certificate authority and minisign
// keys made at test time, packages, and an HTTPS update server on 127.0.0.1.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/update/minisign.h"
#include "test_support.h"

namespace dpz::test {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command line; true when it ends with status 0.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// A certificate authority and a server certificate for 127.0.0.1 that it
// issued, made with openssl in a temporary folder.
class TestCertificates {
 public:
  TestCertificates() {
    const auto q = [this](const char* name) { return shell_quote((dir_.path() / name).string()); };
    write_file(dir_.path() / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    ok_ = run_quietly(
              "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
              "-subj "
              "'/CN=DPZ update test authority' -keyout " +
              q("ca.key") + " -out " + q("ca.pem")) &&
          run_quietly(
              "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
              "/CN=127.0.0.1 -keyout " +
              q("server.key") + " -out " + q("server.csr")) &&
          run_quietly("openssl x509 -req -days 2 -in " + q("server.csr") + " -CA " + q("ca.pem") +
                      " -CAkey " + q("ca.key") + " -CAcreateserial -extfile " + q("san.ext") +
                      " -out " + q("server.pem"));
  }
  bool ok() const { return ok_; }
  fs::path ca_file() const { return dir_.path() / "ca.pem"; }
  fs::path server_cert() const { return dir_.path() / "server.pem"; }
  fs::path server_key() const { return dir_.path() / "server.key"; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The trusted comment of a release's signature, as the release script writes it.
inline std::string release_comment(const std::string& version) {
  return "dpz-attendance " + version + " linux-x86_64";
}

// A minisign key pair made with Debian's minisign.
class TestKey {
 public:
  TestKey() {
    ok_ = run_quietly("minisign -G -W -f -p " + shell_quote(pub().string()) + " -s " +
                      shell_quote(sec().string()));
  }
  bool ok() const { return ok_; }
  // The public-key file, Base64-encoded as a whole, as the client carries it.
  std::string pubkey() const { return base64(read_file(pub())); }

  // The signature file of `content`, with the trusted comment that a
  // release of `comment`'s version writes; `legacy` makes an "Ed" signature.
  std::string sign(std::string_view content, bool legacy = false,
                   const std::string& comment = release_comment("1.5.28")) const {
    const fs::path file = dir_.path() / "content";
    write_file(file, content);
    std::string command =
        "minisign -S -s " + shell_quote(sec().string()) + " -m " + shell_quote(file.string());
    if (legacy) command += " -l";
    if (!comment.empty()) command += " -t " + shell_quote(comment);
    if (!run_quietly(command)) return {};
    return read_file(file.string() + ".minisig");
  }

 private:
  fs::path pub() const { return dir_.path() / "key.pub"; }
  fs::path sec() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
  bool ok_ = false;
};

// An HTTPS server on 127.0.0.1 that serves a manifest at
// "/downloads/attendance/updates/latest.json" and a package at "/package.tar.gz".
class UpdateServer {
 public:
  static constexpr const char* kManifestPath = "/downloads/attendance/updates/latest.json";

  explicit UpdateServer(const TestCertificates& certificates)
      : server_(certificates.server_cert().c_str(), certificates.server_key().c_str()) {
    server_.Get(kManifestPath, [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.status = manifest_status_;
      if (manifest_mode_ == Mode::endless)
        return serve_endlessly(response, "{\"version\": \"1.5.28\", \"notes\": \"");
      if (manifest_mode_ == Mode::trickling) return serve_trickling(response);
      response.set_content(manifest_, "application/json");
    });
    server_.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.status = package_status_;
      if (package_mode_ == Mode::endless) return serve_endlessly(response, "");
      if (package_mode_ == Mode::trickling) return serve_trickling(response);
      if (announce_length_) {
        response.set_content(package_, "application/gzip");
        return;
      }
      auto body = std::make_shared<std::string>(package_);
      response.set_chunked_content_provider(
          "application/gzip", [body](std::size_t offset, httplib::DataSink& sink) {
            // Small pieces, so that the download reports more than one.
            const std::size_t n = std::min<std::size_t>(4096, body->size() - offset);
            if (n > 0) sink.write(body->data() + offset, n);
            if (offset + n >= body->size()) sink.done();
            return true;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be missed, and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string manifest_url() const { return url(kManifestPath); }
  std::string package_url() const { return url("/package.tar.gz"); }

  void set_manifest(std::string text, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(text);
    manifest_status_ = status;
    manifest_mode_ = Mode::whole;
  }
  void set_package(std::string bytes, bool announce_length = true, int status = 200) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    announce_length_ = announce_length;
    package_status_ = status;
    package_mode_ = Mode::whole;
  }
  // Answers that never end: `start`, then blanks for as long as the client reads.
  void set_endless_manifest() { serve_manifest(Mode::endless); }
  void set_endless_package() { serve_package(Mode::endless); }
  // Answers that announce 100,000 bytes more than they send, one byte every
  // half second: above any rate floor, and never whole.
  void set_trickling_manifest() { serve_manifest(Mode::trickling); }
  void set_trickling_package() { serve_package(Mode::trickling); }

  // A manifest offering `version` for linux-x86_64 with this server's package.
  std::string manifest_for(const std::string& version, const std::string& signature_file) const {
    nlohmann::ordered_json manifest = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", package_url()}, {"signature", base64(signature_file)}}}}}};
    return manifest.dump();
  }

 private:
  enum class Mode { whole, endless, trickling };

  void serve_manifest(Mode mode) {
    std::lock_guard lock(mutex_);
    manifest_status_ = 200;
    manifest_mode_ = mode;
  }
  void serve_package(Mode mode) {
    std::lock_guard lock(mutex_);
    package_status_ = 200;
    package_mode_ = mode;
  }

  // Until the client goes away (or the server stops).
  void serve_trickling(httplib::Response& response) {
    response.set_content_provider(100000, "application/octet-stream",
                                  [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                    return !stopping_ && sink.write("{", 1);
                                  });
  }

  static void serve_endlessly(httplib::Response& response, std::string start) {
    auto sent_start = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [start = std::move(start), sent_start](std::size_t, httplib::DataSink& sink) {
          static const std::string blanks(64 * 1024, ' ');
          if (!std::exchange(*sent_start, true) && !sink.write(start.data(), start.size()))
            return false;
          return sink.write(blanks.data(), blanks.size());
        });
  }

  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string package_;
  bool announce_length_ = true;
  int package_status_ = 200;
  Mode manifest_mode_ = Mode::whole;
  Mode package_mode_ = Mode::whole;
  std::atomic<bool> stopping_ = false;
};

// A server on 127.0.0.1 that accepts connections and holds them without a
// word until it is released: a request to it stays in flight until then.
class HoldingServer {
 public:
  HoldingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (connection < 0 || released_) {
          if (connection >= 0) ::close(connection);
          return;
        }
        held_.push_back(connection);
      }
    });
  }
  ~HoldingServer() { release(); }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }
  int accepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  // Closes every held connection and stops accepting.
  void release() {
    {
      std::lock_guard lock(mutex_);
      if (released_) return;
      released_ = true;
      for (const int connection : held_) ::close(connection);
    }
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
  bool released_ = false;
};

// Points an application's updater at a test server, key and authority.
inline void use_test_updater(AppConfig& config, const std::string& endpoint, const TestKey& key,
                             const TestCertificates& certificates) {
  config.updater.endpoints = {endpoint};
  config.updater.pubkey = key.pubkey();
  config.updater.ca_file = certificates.ca_file().string();
  config.updater.stall_timeout_seconds = 2;
  config.updater.connect_timeout_seconds = 5;
}

// A .tar.gz of `folder`'s content, made with tar.
inline std::string tar_gz_of(const fs::path& folder) {
  const fs::path archive = folder.string() + ".tar.gz";
  if (!run_quietly("tar -czf " + shell_quote(archive.string()) + " -C " +
                   shell_quote(folder.string()) + " ."))
    return {};
  return read_file(archive);
}

}  // namespace dpz::test
