#include "core/commands.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/text.h"
#include "core/app.h"
#include "core/backup.h"
#include "core/data_folder.h"
#include "core/engine.h"
#include "core/engine_log.h"
#include "core/folders.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/update/update_commands.h"
#include "platform/paths.h"

namespace dpz {

namespace {

constexpr std::size_t kLogTailCharacters = 6000;

// How the JSON reader words a value of the wrong type.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + Json(quoted_input(value.get_ref<const std::string&>())).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Checks the call's arguments in table order; the first failure is the answer.
Status check_args(const CommandSpec& spec, const Json& args) {
  for (const ArgSpec& arg : spec.args) {
    const std::string key(arg.name);
    if (!args.is_object() || !args.contains(key)) {
      return fail("command " + std::string(spec.name) + " missing required key " + key);
    }
    const Json& value = args.at(key);
    const bool wants_boolean = arg.type == ArgType::Boolean;
    const std::string invalid =
        "invalid args `" + key + "` for command `" + std::string(spec.name) + "`: ";
    if (wants_boolean ? !value.is_boolean() : !value.is_string()) {
      const char* expected = wants_boolean ? "a boolean" : "a string";
      return fail(invalid + "invalid type: " + describe_value(value) + ", expected " + expected);
    }
    if (arg.type == ArgType::Path && value.get_ref<const std::string&>().contains('\0')) {
      return fail(invalid + "a path cannot contain a NUL character");
    }
  }
  return {};
}

void app_version(App& app, const Json&, Reply reply) { reply(Json(app.config.identity.version)); }

void engine_port(App& app, const Json&, Reply reply) { reply(Json(app.engine.port())); }

void data_dir_info(App& app, const Json&, Reply reply) {
  const LauncherSettings settings = load_settings(app.config.identity);
  const auto folder = app.data_dir.path();
  Json info = Json::object();
  info["path"] = platform::path_text(folder);
  info["configured"] = !trim_unicode(settings.data_dir).empty();
  info["hasData"] = folder_has_data(folder);
  reply(std::move(info));
}

void read_engine_log(App& app, const Json&, Reply reply) {
  reply(Json(read_log_tail(engine_log_path(app.data_dir), kLogTailCharacters)
                 .value_or("No engine log yet.")));
}

void stop_engine_now(App& app, const Json&, Reply reply) {
  quit(app, 0);
  reply(Json(nullptr));
}

// A dialog's answer: the chosen path as text, or null after a cancel.
Result<Json> path_or_null(Result<std::optional<std::string>> chosen) {
  if (!chosen) return fail(chosen.error());
  return *chosen ? Json(**chosen) : Json(nullptr);
}

void choose_data_dir_command(App& app, const Json&, Reply reply) {
  reply(path_or_null(choose_data_dir(app)));
}

void set_data_dir_command(App& app, const Json& args, Reply reply) {
  auto folder =
      set_data_dir(app, args.at("path").get<std::string>(), args.at("copyExisting").get<bool>());
  reply(folder ? Result<Json>(Json(*folder)) : fail(folder.error()));
}

void choose_backup_file_command(App& app, const Json&, Reply reply) {
  reply(path_or_null(choose_backup_file(app)));
}

void export_data_backup_command(App& app, const Json& args, Reply reply) {
  auto exported = export_data_backup(app, args.at("path").get<std::string>());
  reply(exported ? Result<Json>(Json(nullptr)) : fail(exported.error()));
}

void check_update_command(App& app, const Json&, Reply reply) { reply(check_update(app)); }

void install_update_command(App& app, const Json&, Reply reply) {
  auto installed = install_update(app);
  reply(installed ? Result<Json>(Json(nullptr)) : fail(installed.error()));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + quoted_input(name) + " not found";
}

std::vector<CommandSpec> client_commands() {
  using enum RunMode;
  const ArgSpec path{"path", ArgType::Path};
  const ArgSpec copy_existing{"copyExisting", ArgType::Boolean};
  return {
      {"app_version", {}, AtOnce, app_version},
      {"engine_port", {}, AtOnce, engine_port},
      {"data_dir_info", {}, AtOnce, data_dir_info},
      {"choose_data_dir", {}, Task, choose_data_dir_command},
      {"set_data_dir", {path, copy_existing}, AtOnce, set_data_dir_command},
      {"read_engine_log", {}, AtOnce, read_engine_log},
      {"stop_engine_now", {}, AtOnce, stop_engine_now},
      {"choose_backup_file", {}, Task, choose_backup_file_command},
      {"export_data_backup", {path}, AtOnce, export_data_backup_command},
      {"check_update", {}, SharedTask, check_update_command},
      {"install_update", {}, Task, install_update_command},
  };
}

namespace {

std::string command_failed(std::string_view name, std::string_view reason) {
  return "Command " + std::string(name) + " failed: " + std::string(reason);
}

// Runs a command so that nothing it throws leaves the table: a throw rejects
// the call with its text, unless the command answered already.
void run_guarded(const CommandSpec& spec, App& app, const Json& args, Reply reply) {
  auto answered = std::make_shared<bool>(false);
  Reply once = [answered, reply = std::move(reply)](Result<Json> answer) {
    if (std::exchange(*answered, true)) return;
    reply(std::move(answer));
  };
  try {
    spec.run(app, args, once);
  } catch (const std::exception& error) {
    once(fail(command_failed(spec.name, error.what())));
  } catch (...) {
    once(fail(command_failed(spec.name, "an unknown error")));
  }
}

// The page's side of a task command. The reply is used and released on the
// main thread only: the answer is posted there, and so is the holder's last
// release, which rejects a call that the task ended without answering.
class TaskAnswer {
 public:
  TaskAnswer(Shell& shell, std::string_view name, Reply reply)
      : shell_(shell), name_(name), reply_(std::make_shared<Reply>(std::move(reply))) {}
  TaskAnswer(const TaskAnswer&) = delete;
  TaskAnswer& operator=(const TaskAnswer&) = delete;
  ~TaskAnswer() {
    if (answered_) {
      shell_.post_to_main([reply = std::move(reply_)] {});
      return;
    }
    shell_.post_to_main([reply = std::move(reply_), name = std::move(name_)] {
      (*reply)(fail(command_failed(name, "it ended without an answer")));
    });
  }

  void answer(Result<Json> result) {
    if (std::exchange(answered_, true)) return;
    shell_.post_to_main(
        [reply = reply_, result = std::move(result)]() mutable { (*reply)(std::move(result)); });
  }

 private:
  Shell& shell_;
  std::string name_;
  std::shared_ptr<Reply> reply_;
  bool answered_ = false;  // touched by the task's worker only
};

}  // namespace

// The calls waiting on each shared task that runs, by command name; a name
// is here exactly while its run goes on.
struct CommandTable::SharedRuns {
  std::mutex mutex;
  std::map<std::string, std::vector<std::shared_ptr<TaskAnswer>>, std::less<>> waiting;
};

CommandTable::CommandTable(App& app, std::vector<CommandSpec> commands)
    : app_(app), commands_(std::move(commands)), shared_runs_(std::make_shared<SharedRuns>()) {}

bool CommandTable::invoke(std::string_view name, const Json& args, Reply reply) {
  const CommandSpec* spec = nullptr;
  for (const auto& candidate : commands_) {
    if (candidate.name == name) spec = &candidate;
  }
  if (!spec) return false;

  if (auto checked = check_args(*spec, args); !checked) {
    reply(fail(checked.error()));
    return true;
  }
  if (spec->mode == RunMode::AtOnce) {
    run_guarded(*spec, app_, args, std::move(reply));
    return true;
  }
  // A task answers from its worker; the answer is handed to the main thread.
  // The task holds only what outlives it: the application and a copy of the
  // command, not this table.
  auto pending = std::make_shared<TaskAnswer>(app_.shell, spec->name, std::move(reply));
  if (spec->mode == RunMode::SharedTask) {
    std::lock_guard lock(shared_runs_->mutex);
    auto& waiting = shared_runs_->waiting[std::string(spec->name)];
    waiting.push_back(std::move(pending));
    if (waiting.size() > 1) return true;  // it joins the run under way
    app_.tasks.spawn([&app = app_, command = *spec, args, runs = shared_runs_] {
      auto result = std::make_shared<std::optional<Result<Json>>>();
      run_guarded(command, app, args,
                  [result](Result<Json> answer) { *result = std::move(answer); });
      std::vector<std::shared_ptr<TaskAnswer>> answers;
      {
        std::lock_guard lock(runs->mutex);
        const auto run = runs->waiting.find(command.name);
        answers = std::move(run->second);
        runs->waiting.erase(run);
      }
      // Without an answer, each holder's release rejects its call.
      if (*result) {
        for (const auto& answer : answers) answer->answer(**result);
      }
    });
    return true;
  }
  app_.tasks.spawn([&app = app_, command = *spec, args, pending]() mutable {
    run_guarded(command, app, args,
                [pending](Result<Json> answer) { pending->answer(std::move(answer)); });
    // Whatever the command still holds of `pending` goes with it; the
    // holder's release is posted to the main thread.
    pending.reset();
  });
  return true;
}

}  // namespace dpz
