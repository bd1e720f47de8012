/*
 * Backs the two update commands with the shared App. check_update stores the server's offer in
 * app.pending_update under its mutex; install_update takes it out, downloads and verifies it while
 * emitting update-progress events, stops the engine, waits for its processes to end and installs.
 * An install needs an offer stored by a previous check.
 */
#include "core/update/update_commands.h"

#include <chrono>
#include <thread>

#include "base/text.h"
#include "core/app.h"
#include "core/engine.h"
#include "core/engine_log.h"
#include "platform/installer.h"
#include "platform/process.h"

namespace dpz {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kEnginePoll = std::chrono::milliseconds(250);
constexpr long kEngineWaitSeconds = 11;  // a poll later than this gives up
constexpr const char* kEngineStillRunning =
    "The attendance engine is still running and could not be stopped. Close the app and retry the "
    "update.";

void emit_progress(App& app, const char* event, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total) {
  // The payload is an object of event, downloaded and total, with total null when the server gave
  // no length; it is dumped compactly with non-ASCII characters escaped.
  Json payload = Json::object();
  payload["event"] = event;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? Json(*total) : Json(nullptr);
  app.shell.emit_event(kUpdateProgressEvent, payload.dump(-1, ' ', true));
}

// Polls until no engine process of this user is left; false when one still
// is at the first poll that starts after the limit.
bool wait_until_no_engine(std::chrono::steady_clock::time_point stopped_at) {
  for (;;) {
    // Elapsed time is taken before counting, so a poll past the limit still counts once. Whole
    // seconds truncate, so 11.9 s reads as 11 and polling continues; giving up needs at least 12
    // s.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - stopped_at)
                             .count();
    if (platform::count_engine_processes() == 0) return true;
    if (elapsed > kEngineWaitSeconds) return false;
    std::this_thread::sleep_for(kEnginePoll);
  }
}

Status install_package(const platform::StagedPackage& package, std::uint64_t max_unpacked_bytes) {
  auto dir = platform::installed_client_dir();
  if (!dir) return fail(dir.error());
  return platform::install_package(package, *dir, platform::current_pid(), max_unpacked_bytes);
}

}  // namespace

Result<Json> check_update(App& app) {
  auto found = check_for_update(app.config.updater, app.config.identity.version);
  if (!found) return fail(found.error());
  // Null tells the caller nothing newer was offered.
  Json answer(nullptr);
  if (*found) {
    answer = Json::object();
    // The offered version is the server's text: quoted, never whole.
    answer["version"] = quoted_input((*found)->version);
    answer["currentVersion"] = (*found)->current_version;
  }
  std::lock_guard lock(app.pending_update.mutex);
  // Each successful check replaces the pending offer, so one that finds nothing clears an older
  // offer; a failed check returns above and leaves it unchanged.
  app.pending_update.update = std::move(*found);
  return answer;
}

Status install_update(App& app) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(app.pending_update.mutex);
    // Swapping takes the offer out, so a concurrent second install finds none, and a failed
    // install needs a new check.
    offer.swap(app.pending_update.update);
  }
  if (!offer) return fail("No update is ready to install.");

  // Keeps the last reported count so the later stage events carry it.
  std::uint64_t downloaded = 0;
  auto package = download_update(
      app.config.updater, app.config.identity.package_name, *offer,
      [&app, &downloaded](std::uint64_t received, std::optional<std::uint64_t> total) {
        downloaded = received;
        emit_progress(app, "progress", received, total);
      });
  // A failure up to here leaves the engine untouched.
  if (!package) return fail("Update download failed: " + package.error());

  emit_progress(app, "stopping-engine", downloaded, std::nullopt);
  append_engine_log(app.data_dir, "stopping engine before update installation");
  app.engine.stop();
  if (!wait_until_no_engine(std::chrono::steady_clock::now())) {
    append_engine_log(app.data_dir, std::string("update aborted: ") + kEngineStillRunning);
    // Restarting after the timeout brings the engine back before the failure is returned.
    app.engine.restart();
    return fail(kEngineStillRunning);
  }

  emit_progress(app, "installing", downloaded, std::nullopt);
  append_engine_log(app.data_dir, "engine stopped; installing update");
  if (auto installed = install_package(*package, app.config.updater.max_unpacked_bytes);
      !installed) {
    append_engine_log(app.data_dir, "update installation failed: " + installed.error());
    app.engine.restart();
    return fail("Update could not replace the attendance engine: " + installed.error() +
                ". The engine was restarted.");
  }
  // The exit belongs to the main thread's loop; the new client starts once it has ended.
  app.shell.post_to_main([&app] { app.shell.request_exit(0); });
  return {};
}

}  // namespace dpz
