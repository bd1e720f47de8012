/*
 * Ties a page view to the client. Navigation is limited to the client's origin, and each load gets
 * the bridge script with the token of that load. Requests are served from the configured page
 * files. Messages go to the shared call handling together with their origin, local or remote, and
 * the answers are posted back under the id of the call. open binds a view and starts a new
 * generation, and detach unbinds it; until a view is bound, posting and events do nothing.
 */
#include "platform/windows/gui/page_host.h"

#include "config/assets.h"
#include "platform/windows/gui/bridge_script.h"

namespace dpz::win {

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin) &&
         (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

PageHost::PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog)
    : config_(config), calls_(config, commands, std::move(dialog)) {}

PageViewEvents PageHost::events() {
  // Every callback captures this, so the host must outlive any view holding them.
  return {
      .message = [this](const std::string& source,
                        const std::string& json) { on_message(source, json); },
      .request = [this](const std::string& uri) { return on_request(uri); },
      .navigation_starting = [this](const std::string& uri) { return on_navigation_starting(uri); },
      .content_loading = [this] { tokens_.load_committed(); },
  };
}

std::string PageHost::script() const {
  return fill_script(bridge_script(), "__TOKEN__", tokens_.loading());
}

void PageHost::open(PageView& view) {
  view_ = &view;
  // Replacing the generation expires the weak copies held by calls from an earlier view, so their
  // answers are dropped.
  generation_ = std::make_shared<int>(0);
  // The script is set before navigating; on_navigation_starting sets it again with the token of
  // the load it starts.
  view.set_document_script(script());
  view.navigate(kPageUri);
}

// Only the client's own page may be shown; each load of it gets a script
// with a fresh token.
bool PageHost::on_navigation_starting(const std::string& uri) {
  if (!is_own_page(uri)) return false;
  // load_started comes first so that script() fills in the new load's token.
  tokens_.load_started();
  if (view_) view_->set_document_script(script());
  return true;
}

// Local only for the client's own page whose message carries a token of
// its load; the view reports only the top frame's messages.
void PageHost::on_message(const std::string& source, const std::string& json) {
  // Parsing with exceptions off gives a discarded value for malformed text, which is no object, so
  // the call goes on as remote and without an id.
  const Json message = Json::parse(json, nullptr, false);
  const CallOrigin origin =
      is_own_page(source) && tokens_.carried_by(message) ? CallOrigin::local : CallOrigin::remote;
  Json id = nullptr;
  // The id is echoed as it stands, whatever its JSON type, or as null when absent.
  if (message.is_object() && message.contains("id")) id = message["id"];
  std::weak_ptr<int> generation = generation_;
  calls_.handle(message, origin, config_.window.label, [this, id, generation](Result<Json> result) {
    if (generation.expired() || !view_) return;
    Json answer = Json{{"id", id}};
    answer.update(answer_json(result));
    // The answer is dumped with non-ASCII characters escaped.
    view_->post_json(answer.dump(-1, ' ', true));
  });
}

std::optional<PageResponse> PageHost::on_request(const std::string& uri) const {
  if (!is_own_page(uri)) return std::nullopt;
  std::string_view path = std::string_view(uri).substr(kPageOrigin.size());
  // The query and fragment are cut off; the bare origin's empty path becomes "/".
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = resolve_asset(config_.page_files, path.empty() ? "/" : path);
  if (!asset) return std::nullopt;
  return PageResponse{.content_type = asset->content_type, .body = std::move(asset->body)};
}

void PageHost::emit_event(std::string_view name, const std::string& payload_json) {
  if (!view_) return;
  // Both values enter the script as JSON, never as raw text.
  view_->evaluate("window.dispatchEvent(new CustomEvent(" +
                  Json(std::string(name)).dump(-1, ' ', true) + ", { detail: JSON.parse(" +
                  Json(payload_json).dump(-1, ' ', true) + ") }));");
}

}  // namespace dpz::win
