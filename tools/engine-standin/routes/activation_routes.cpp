// Activation with a one-time code, and signing out.
#include "../utf8_path.h"
#include "feature_routes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <random>

#include "../http_common.h"
#include "../posix_util.h"
#include "../scenarios.h"

namespace standin {

using nlohmann::json;

namespace {

// Appends 24 hex digits drawn from std::random_device to "act-", giving a 28-character token.
std::string random_token() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device rd;
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string out = "act-";
  for (int i = 0; i < 24; ++i) {
    out.push_back(digits[nibble(rd)]);
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(text.begin(), text.end(), not_space);
  // base() of the reverse iterator points just past the last non-space character; for text of only
  // spaces, begin is text.end() and end is text.begin(), so the result is empty.
  auto end = std::find_if(text.rbegin(), text.rend(), not_space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

bool is_ten_digits(const json& value) {
  if (!value.is_string()) {
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 10 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Keeps the activation in client.json, as the engine does, so that a
// restart (after a move of the data folder, say) comes back activated.
// The caller holds the state's lock.
void remember_activation(StandinState& state) {
  json doc = {{"deviceId", state.device_id},
              {"activated", state.document.value("activated", false)}};
  // The stored site count is the number of entries in the document's sites, or 0 when there are
  // none; restore_activation reads it back.
  if (doc["activated"].get<bool>()) {
    doc["deviceName"] = state.document.value("deviceName", std::string());
    doc["sites"] = state.document.contains("sites") ? state.document["sites"].size() : 0;
  }
  // A failed write is only reported on stderr; the request that caused it still succeeds.
  try {
    write_file_atomic(state.home / "client.json", doc.dump(2) + "\n");
  } catch (const std::exception& e) {
    std::cerr << "standin: could not write client.json: " << e.what() << std::endl;
  }
}

// The activated device of `sites` sites; a name, when given, names the
// device and the source of each of its cameras.
void become_activated(StandinState& state, int sites, const std::string& name) {
  // Replaces the whole document, so any cameras or settings from before are dropped.
  state.document = activated_document(sites, state.device_id, utf8_text(state.home));
  if (name.empty()) {
    return;
  }
  state.document["deviceName"] = name;
  for (auto& cam : state.document["cameras"]) {
    cam["sourceDeviceName"] = name;
  }
}

// Without force the DPZ server must confirm the release, which needs a
// connection; with force the device forgets its activation regardless.
void logout(StandinState& state, const json& body, httplib::Response& res) {
  const bool force = body.value("force", false);
  {
    std::lock_guard lock(state.mutex);
    // Refuses only when the device is activated and DPZ is not connected; a device that is not
    // activated signs out even while offline.
    if (!force && state.document.value("activated", false) &&
        !state.document.value("dpzConnected", false)) {
      send_error(res, 502, "Could not reach DPZ to release this PC.");
      return;
    }
    // The connection flag survives the reset; a document without the flag counts as connected.
    const bool connected = state.document.value("dpzConnected", true);
    state.document = not_activated_document(state.device_id, utf8_text(state.home));
    state.document["dpzConnected"] = connected;
    state.otp_phone.clear();
    state.activation_token.clear();
    remember_activation(state);
  }
  // current_status takes the state's lock itself, so the status is sent only after the scope above
  // has released it.
  send_status(state, res);
}

void request_otp(StandinState& state, const json& body, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  if (state.document.value("activated", false)) {
    send_error(res, 409, "This device is already activated.");
    return;
  }
  // A missing phone becomes a JSON null, which is not a string, so it is rejected here as well.
  if (!is_ten_digits(body.value("phone", json()))) {
    send_error(res, 400, "Enter a valid 10-digit mobile number.");
    return;
  }
  if (!state.document.value("dpzConnected", true)) {
    send_error(res, 502, "DPZ is not reachable. Check the internet connection.");
    return;
  }
  // Remembering the phone and clearing any earlier token means that a fresh request cancels an
  // earlier verification.
  state.otp_phone = text_of(body, "phone");
  state.activation_token.clear();
  send_data(res, {{"sent", true}});
}

void verify_otp(StandinState& state, const json& body, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  // Verification must use the same number as the last OTP request; an empty otp_phone means no
  // request is outstanding.
  if (state.otp_phone.empty() || text_of(body, "phone") != state.otp_phone) {
    send_error(res, 400, "Request an OTP for this number first.");
    return;
  }
  // Only the fixed kTestOtp code is accepted.
  if (text_of(body, "otp") != kTestOtp) {
    send_error(res, 400, "Invalid OTP. Check the code and try again.");
    return;
  }
  // Each successful verification issues a new token, replacing any token issued before.
  state.activation_token = random_token();
  send_data(res, {{"activationToken", state.activation_token}});
}

void complete_activation(StandinState& state, const json& body, httplib::Response& res) {
  {
    std::lock_guard lock(state.mutex);
    const std::string token = text_of(body, "activationToken");
    // The empty check stops a body without a token from matching an empty stored token.
    if (state.activation_token.empty() || token != state.activation_token) {
      send_error(res, 400, "Activation expired. Request a new OTP.");
      return;
    }
    const std::string name = trimmed(text_of(body, "deviceName"));
    if (name.empty()) {
      send_error(res, 400, "Device name is required.");
      return;
    }
    // The number of sites comes from state.sites_after_activation, not from the request.
    become_activated(state, state.sites_after_activation, name);
    state.otp_phone.clear();
    state.activation_token.clear();
    remember_activation(state);
  }
  send_status(state, res);
}

}  // namespace

void restore_activation(StandinState& state) {
  std::ifstream in(state.home / "client.json");
  // Parsing without exceptions means that a missing or malformed file gives a discarded value,
  // which is not an object, so the function returns and leaves the state unchanged.
  const json doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.value("activated", false)) {
    return;
  }
  // Defaults to 1 site when the field is missing or not an integer; the clamp below limits it to
  // 0..2, so a stored 5 restores 2 sites.
  const int sites =
      doc.contains("sites") && doc["sites"].is_number_integer() ? doc["sites"].get<int>() : 1;
  const std::string name = doc.contains("deviceName") && doc["deviceName"].is_string()
                               ? doc["deviceName"].get<std::string>()
                               : "";
  become_activated(state, std::clamp(sites, 0, 2), name);
}

RouteTable activation_routes() {
  return {
      {Method::Post, "/api/logout", with_body<logout>},
      {Method::Post, "/api/activate/request-otp", with_body<request_otp>},
      {Method::Post, "/api/activate/verify-otp", with_body<verify_otp>},
      {Method::Post, "/api/activate/complete", with_body<complete_activation>},
  };
}

}  // namespace standin
