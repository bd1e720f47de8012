#include "core/page_host.h"

#include <utility>

#include "config/assets.h"
#include "core/page_script.h"

namespace dpz {

bool is_on_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

PageHost::PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog,
                   std::string origin, PostToMain post)
    : config_(config),
      origin_(std::move(origin)),
      page_uri_(origin_ + "/" + config.window.page),
      calls_(config, commands, std::move(dialog)),
      post_(std::move(post)),
      loading_uri_(page_uri_) {}

PageViewEvents PageHost::events() {
  return {
      .message = [this](const std::string& source, const std::string& json,
                        PageAnswer answer) { on_message(source, json, std::move(answer)); },
      .request = [this](const std::string& uri) { return on_request(uri); },
      .may_show = [this](const std::string& uri) { return is_own_page(uri); },
      .navigation_starting = [this](const std::string& uri) { return on_navigation_starting(uri); },
      .load_started = [this] { on_load_started(); },
      .content_loading = [this] { tokens_.load_committed(); },
  };
}

std::string PageHost::script() const {
  if (!view_) return {};
  return fill_script(view_->transport_script() + kPageApiScript, "__TOKEN__", tokens_.loading());
}

void PageHost::open(PageView& view) {
  view_ = &view;
  generation_ = std::make_shared<int>(0);
  armed_ = false;
  load(page_uri_);
}

void PageHost::detach() {
  view_ = nullptr;
  armed_ = false;
}

void PageHost::reload() { load(loading_uri_); }

void PageHost::script_added(const Status& added) {
  if (!added && log_) log_("the page's bridge script could not be added: " + added.error());
}

// A load gets a fresh token in a script of its own, which a view may add
// asynchronously; only once it is in place does the navigation start, so
// the new document cannot miss it or run the previous one.
void PageHost::load(std::string uri) {
  if (!view_) return;
  tokens_.load_started();
  const std::uint64_t preparation = ++prepared_;
  view_->set_document_script(script(), [this, preparation, uri = std::move(uri)](Status added) {
    if (preparation != prepared_ || !view_) return;
    script_added(added);
    armed_ = true;
    loading_uri_ = uri;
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

// A view that replaces its script at once gets the next document's, with a
// fresh token, as each load starts; the page on show keeps its own token
// until the new one commits, and a load that never commits leaves it in
// force.
void PageHost::on_load_started() {
  if (!view_) return;
  armed_ = false;
  ++prepared_;
  tokens_.load_started();
  view_->set_document_script(script(), [this](Status added) { script_added(added); });
}

// Local only for the client's own page whose message carries a token of
// its load; views report only the top frame's messages. The answer keeps
// the message's id, by which a view's transport matches it.
void PageHost::on_message(const std::string& source, const std::string& json, PageAnswer answer) {
  const Json message = Json::parse(json, nullptr, false);
  const CallOrigin origin =
      is_own_page(source) && tokens_.carried_by(message) ? CallOrigin::local : CallOrigin::remote;
  std::optional<Json> id;
  if (message.is_object() && message.contains("id")) id = message["id"];
  std::weak_ptr<int> generation = generation_;
  calls_.handle(message, origin,
                view_ ? std::string_view(config_.window.label) : std::string_view(),
                [this, id, generation, answer = std::move(answer)](Result<Json> result) {
                  if (generation.expired() || !view_) return;
                  Json reply = id ? Json{{"id", *id}} : Json::object();
                  reply.update(answer_json(result));
                  answer(reply.dump(-1, ' ', true));
                });
}

std::optional<PageResponse> PageHost::on_request(const std::string& uri) const {
  if (!is_own_page(uri)) return std::nullopt;
  std::string_view path = std::string_view(uri).substr(origin_.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = resolve_asset(config_.page_files, path.empty() ? "/" : path);
  if (!asset) return std::nullopt;
  return PageResponse{.content_type = asset->content_type, .body = std::move(asset->body)};
}

void PageHost::emit_event(std::string_view name, const std::string& payload_json) {
  // Both values enter the script as JSON, never as raw text.
  std::string script = "window.dispatchEvent(new CustomEvent(" +
                       Json(std::string(name)).dump(-1, ' ', true) + ", { detail: JSON.parse(" +
                       Json(payload_json).dump(-1, ' ', true) + ") }));";
  post_([this, script = std::move(script)] {
    if (view_) view_->evaluate(script);
  });
}

}  // namespace dpz
