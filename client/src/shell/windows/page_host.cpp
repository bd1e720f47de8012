#include "shell/windows/page_host.h"

#include <utility>

#include "config/assets.h"
#include "shell/windows/bridge_script.h"

namespace dpz::win {

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin) &&
         (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

PageHost::PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog)
    : config_(config), calls_(config, commands, std::move(dialog)) {}

PageViewEvents PageHost::events() {
  return {
      .message = [this](const std::string& source,
                        const std::string& json) { on_message(source, json); },
      .request = [this](const std::string& uri) { return on_request(uri); },
      .navigation_starting = [this](const std::string& uri) { return on_navigation_starting(uri); },
      .content_loading = [this] { tokens_.load_committed(); },
      .process_failed = nullptr,
  };
}

std::string PageHost::script() const {
  return fill_script(bridge_script(), "__TOKEN__", tokens_.loading());
}

void PageHost::open(PageView& view) {
  view_ = &view;
  generation_ = std::make_shared<int>(0);
  armed_ = false;
  load(kPageUri);
}

void PageHost::detach() {
  view_ = nullptr;
  armed_ = false;
}

void PageHost::reload() { load(page_uri_); }

// A load gets a fresh token in a script of its own, which the view adds
// asynchronously; only once it is in place does the navigation start, so
// the new document cannot miss it or run the previous one.
void PageHost::load(std::string uri) {
  if (!view_) return;
  tokens_.load_started();
  const std::uint64_t preparation = ++prepared_;
  view_->set_document_script(script(), [this, preparation, uri = std::move(uri)](Status added) {
    if (preparation != prepared_ || !view_) return;
    if (!added && log_) log_("the page's bridge script could not be added: " + added.error());
    armed_ = true;
    page_uri_ = uri;
    view_->navigate(uri);
  });
}

// Only the client's own page may be shown, and only a load prepared here:
// one the page starts itself (a reload, a link) is stopped and made again
// as a prepared one.
bool PageHost::on_navigation_starting(const std::string& uri) {
  if (!is_own_page(uri)) return false;
  if (std::exchange(armed_, false)) return true;
  load(uri);
  return false;
}

// Local only for the client's own page whose message carries a token of
// its load; the view reports only the top frame's messages.
void PageHost::on_message(const std::string& source, const std::string& json) {
  const Json message = Json::parse(json, nullptr, false);
  const CallOrigin origin =
      is_own_page(source) && tokens_.carried_by(message) ? CallOrigin::local : CallOrigin::remote;
  Json id = nullptr;
  if (message.is_object() && message.contains("id")) id = message["id"];
  std::weak_ptr<int> generation = generation_;
  calls_.handle(message, origin, config_.window.label, [this, id, generation](Result<Json> result) {
    if (generation.expired() || !view_) return;
    Json answer = Json{{"id", id}};
    answer.update(answer_json(result));
    view_->post_json(answer.dump(-1, ' ', true));
  });
}

std::optional<PageResponse> PageHost::on_request(const std::string& uri) const {
  if (!is_own_page(uri)) return std::nullopt;
  std::string_view path = std::string_view(uri).substr(kPageOrigin.size());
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
