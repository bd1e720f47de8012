#include "core/page_calls.h"

#include <cstdio>
#include <optional>
#include <random>

#include "base/text.h"

namespace dpz {

namespace {

// The one built-in operation this client offers: the message dialog behind
// the page's alert and confirm. Every other admitted operation answers that
// it is not offered; none of them can start, kill or write to a process.
constexpr std::string_view kMessageDialog = "dialog:message";

std::optional<std::string> text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string new_page_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

bool PageTokens::carried_by(const Json& message) const {
  if (!message.is_object()) return false;
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string()) return false;
  const auto& text = token->get_ref<const std::string&>();
  return text == page_ || text == loading_;
}

std::string fill_script(std::string script, std::string_view placeholder, const Json& value) {
  const std::string text = value.dump(-1, ' ', true);
  for (auto at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + text.size())) {
    script.replace(at, placeholder.size(), text);
  }
  return script;
}

Json answer_json(const Result<Json>& result) {
  if (result) return Json{{"ok", true}, {"value", *result}};
  return Json{{"ok", false}, {"error", result.error()}};
}

void PageCalls::handle(const Json& message, CallOrigin origin, std::string_view window,
                       Reply reply) {
  const auto kind = message.is_object() ? text_of(message, "kind") : std::nullopt;
  if (!kind) {
    reply(fail("Malformed call"));
  } else if (*kind == "invoke") {
    // The client's own commands: for window "main" and its own page only.
    if (origin != CallOrigin::local) {
      reply(fail("Calls are accepted only from the client's own page"));
      return;
    }
    const std::string name = text_of(message, "name").value_or("");
    const Json args = message.contains("args") ? message["args"] : Json::object();
    // The table keeps `reply` when it takes the call, and leaves it alone
    // when it does not know the name.
    auto shared = std::make_shared<Reply>(std::move(reply));
    const bool handled = commands_.invoke(
        name, args, [shared](Result<Json> result) { (*shared)(std::move(result)); });
    if (!handled) (*shared)(fail(command_not_found(name)));
  } else if (*kind == "operation") {
    operation(message, origin, window, std::move(reply));
  } else {
    reply(fail("Malformed call"));
  }
}

// A built-in operation: `family`, `command` and `args`; the child-process
// operations name their program in `args.program` (and `args.sidecar` for
// the program shipped beside the client).
void PageCalls::operation(const Json& message, CallOrigin origin, std::string_view window,
                          Reply reply) {
  const auto family = text_of(message, "family");
  const auto command = text_of(message, "command");
  const Json args =
      message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
  if (!family || !command) {
    reply(fail("Malformed call"));
    return;
  }
  const auto program_name = text_of(args, "program");
  std::optional<ScopedProgram> program;
  if (program_name) {
    program = ScopedProgram{*program_name, args.contains("sidecar") && args["sidecar"] == true};
  }
  const OperationCall request{.window = window,
                              .origin = origin,
                              .family = *family,
                              .command = *command,
                              .program = program};
  if (const Status admitted = admit_operation(config_.permissions, request); !admitted) {
    reply(std::unexpected(admitted.error()));
    return;
  }
  const std::string key = *family + ":" + *command;
  if (key != kMessageDialog) {
    reply(fail("Operation " + quoted_input(*family) + ":" + quoted_input(*command) +
               " is not offered by this client"));
    return;
  }
  // The message dialog: an alert answers at once, a confirm when answered.
  const std::string shown = text_of(args, "message").value_or("");
  if (args.contains("confirm") && args["confirm"] == true) {
    dialog_(shown, true, [reply = std::move(reply)](bool ok) { reply(Json(ok)); });
  } else {
    reply(Json(nullptr));
    dialog_(shown, false, nullptr);
  }
}

}  // namespace dpz
