// Workers: the matching source of a worker's face vectors.
#include "feature_routes.h"

#include "../http_common.h"

namespace standin {

using nlohmann::json;

// Looks up a worker by exact dpzWorkerId in the gallery's status array and returns a pointer into
// the document. It returns null when the gallery is not an object, its status is not an array, or
// no entry matches. Entries that are not objects are skipped, and the first match wins.
json* find_worker(json& document, const std::string& worker_id) {
  if (!document.contains("gallery") || !document["gallery"].is_object()) {
    return nullptr;
  }
  json& workers = document["gallery"]["status"];
  if (!workers.is_array()) {
    return nullptr;
  }
  for (json& worker : workers) {
    if (worker.is_object() && worker.value("dpzWorkerId", std::string()) == worker_id) {
      return &worker;
    }
  }
  return nullptr;
}

namespace {

// The body and source are checked before the lock is taken. Then an unknown worker gets 404 before
// a document not marked dpzConnected gets 502, so the source is stored only when both checks pass.
// The answer's counts default to 0 when absent.
void set_face_source(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) {
    return;
  }
  const std::string source = text_of(*body, "source");
  if (source != "MANUAL" && source != "SELF") {
    send_error(res, 400, "source must be MANUAL or SELF.");
    return;
  }
  std::lock_guard lock(state.mutex);
  json* worker = find_worker(state.document, req.matches[1].str());
  if (!worker) {
    send_error(res, 404, "Worker not found.");
    return;
  }
  if (!state.document.value("dpzConnected", false)) {
    send_error(res, 502, "Could not reach DPZ to save the matching source.");
    return;
  }
  (*worker)["matchSource"] = source;
  send_data(res, {{"dpzWorkerId", (*worker)["dpzWorkerId"]},
                  {"matchSource", source},
                  {"manualCount", worker->value("manualCount", 0)},
                  {"selfCount", worker->value("selfCount", 0)}});
}

}  // namespace

RouteTable workers_routes() {
  return {
      // The id arrives URL-encoded and may itself hold a slash.
      {Method::Post, R"(/api/workers/(.+)/face-source)", set_face_source},
  };
}

}  // namespace standin
