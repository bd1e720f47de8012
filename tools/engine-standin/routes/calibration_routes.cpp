// Calibration of one camera's match cutoff: "Who is this?" questions that
// arrive while the camera runs, the answers, and the recommended cutoff.
//
// Made up, but shaped like the engine's: a camera that is online sees a new
// face about every second (at most three open at a time). Every fourth face
// has no picture, every fifth no candidates, every sixth is a stranger, and
// every fourth candidate list puts the first worker of the roster above the
// right one. A cutoff is offered after 5 different workers and 8 confirmed
// faces.
#include "feature_routes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "../cameras.h"
#include "../http_common.h"
#include "../scenarios.h"

namespace standin {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// summary_of reports ready only when both counts are met: at least this many different confirmed
// workers and at least kNeedYes yes answers.
constexpr int kNeedWorkers = 5;
constexpr int kNeedYes = 8;
// advance stops adding faces once this many questions are open.
constexpr std::size_t kOpenQuestions = 3;
// The first face comes 300 ms after a start, then one face per second while there is room.
constexpr auto kFaceEvery = std::chrono::milliseconds(1000);
constexpr auto kFirstFaceAfter = std::chrono::milliseconds(300);

// The camera id group in kCameraIdPattern becomes req.matches[1], which camera_id_of reads.
const std::string kCameraRoute = std::string("/api/cameras/") + kCameraIdPattern + "/calibration";

struct Worker {
  std::string id;
  std::string name;
};

// The gallery's workers with face data, then enough of the stand-in's own
// so that a calibration can always reach its worker count.
std::vector<Worker> roster(const StandinState& state) {
  std::vector<Worker> out;
  const json& gallery = state.document.value("gallery", json::object());
  for (const auto& w : gallery.value("status", json::array())) {
    // Only gallery entries that are objects with hasFaceData true and a dpzWorkerId are counted.
    if (w.is_object() && w.value("hasFaceData", false) && w.contains("dpzWorkerId")) {
      out.push_back({w.value("dpzWorkerId", ""), w.value("name", "")});
    }
  }
  static const Worker extra[] = {{"W-2101", "Farhan Qureshi"}, {"W-2102", "Lakshmi Nair"},
                                 {"W-2103", "Deepak Rao"},     {"W-2104", "Sunita Pillai"},
                                 {"W-2105", "Imran Sheikh"},   {"W-2106", "Kavita Menon"}};
  // An extra worker is added only when its id is not already present, so a gallery worker with the
  // same id keeps its gallery name. All six extra ids always end up in the list, so the roster has
  // at least six workers and the modulo in make_question never divides by zero.
  for (const auto& w : extra) {
    if (std::none_of(out.begin(), out.end(), [&](const Worker& o) { return o.id == w.id; })) {
      out.push_back(w);
    }
  }
  return out;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // Only these characters are escaped, as two uppercase hex digits; for example a space becomes
    // %20. Everything else, including the single quotes in the SVG, passes through unchanged.
    if (c == '%' || c == '<' || c == '>' || c == '#' || c == '"' || c == ' ' || c < 0x20) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string face_picture(int n) {
  // The hue steps by 47 degrees per face; for example face 8 gets 376 % 360 = 16.
  const std::string hue = std::to_string((n * 47) % 360);
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='170' viewBox='0 0 160 170'>"
      "<rect width='160' height='170' fill='#1E293B'/>"
      "<circle cx='80' cy='76' r='44' fill='hsl(" +
      hue +
      ",45%,62%)'/>"
      "<circle cx='64' cy='68' r='5' fill='#111'/><circle cx='96' cy='68' r='5' fill='#111'/>"
      "<path d='M62 98 Q80 112 98 98' stroke='#111' stroke-width='4' fill='none'/>"
      "<text x='80' y='158' font-size='13' text-anchor='middle' fill='#CBD5E1'>face " +
      std::to_string(n) + "</text></svg>";
  return "data:image/svg+xml," + percent_encoded(svg);
}

CalibrationQuestion make_question(int n, const std::vector<Worker>& people) {
  CalibrationQuestion q;
  q.id = "q-" + std::to_string(n);
  if (n % 4 != 0) {
    q.image = face_picture(n);
  }
  const bool stranger = n % 6 == 0;
  // The true worker is people[(n-1) % size], so the faces go through the roster in order.
  const Worker& truth = people[static_cast<std::size_t>(n - 1) % people.size()];
  const Worker& other = people[static_cast<std::size_t>(n + 1) % people.size()];
  const Worker& third = people[static_cast<std::size_t>(n + 2) % people.size()];
  // The right worker scores between 0.58 and 0.76 in steps of 0.02, while stranger_score below
  // ranges from 0.30 to 0.42.
  const double right = 0.58 + ((n * 7) % 10) * 0.02;
  q.stranger_score = 0.30 + (n % 4) * 0.04;
  if (!stranger) {
    q.true_worker_id = truth.id;
  }
  // This check comes before the stranger case, so a face such as n = 24 is a stranger with no
  // candidates at all.
  if (n % 5 == 4) {
    return q;  // the camera could not suggest anybody
  }
  if (stranger) {
    q.candidates = {{other.id, other.name, q.stranger_score}, {third.id, third.name, 0.25}};
    return q;
  }
  q.candidates = {{truth.id, truth.name, right}, {other.id, other.name, q.stranger_score}};
  // For n = 3, the right worker scores 0.60 and the first roster worker is added at 0.63, unless
  // that worker is already the truth or the other candidate; the sort then puts the decoy first.
  if (n % 4 == 3 && people.front().id != truth.id && people.front().id != other.id) {
    q.candidates.push_back({people.front().id, people.front().name, right + 0.03});
  }
  // Best score first; equal scores keep their order (an insertion sort of a
  // few entries, which needs no temporary buffer).
  auto& list = q.candidates;
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = i; j > 0 && list[j].score > list[j - 1].score; --j) {
      std::swap(list[j], list[j - 1]);
    }
  }
  return q;
}

// New faces while the calibration runs on a camera that is online.
void advance(CalibrationRun& run, const json& camera, const std::vector<Worker>& people) {
  const auto now = Clock::now();
  // No faces arrive while the run is inactive or the camera is offline; next_face_at stays where
  // it was.
  if (!run.active || !camera.value("cameraOnline", false)) {
    return;
  }
  while (run.questions.size() < kOpenQuestions && now >= run.next_face_at) {
    run.questions.push_back(make_question(run.next_question++, people));
    // After a long gap the max() pulls the schedule up to one interval before now. Catching up is
    // therefore a burst of at most three faces, not one face for each missed second.
    run.next_face_at = std::max(run.next_face_at + kFaceEvery, now - kFaceEvery);
  }
}

// wrong gathers the scores of candidates the user did not pick, plus the matched score of every
// "no" answer; the highest of these drives the recommendation.
json summary_of(const CalibrationRun& run, const json& camera) {
  std::vector<std::string> workers;
  std::vector<double> wrong;
  std::map<std::string, int> hub_times;
  int yes = 0;
  int no = 0;
  int outranked = 0;
  for (const auto& a : run.answers) {
    wrong.insert(wrong.end(), a.others.begin(), a.others.end());
    if (!a.yes) {
      no += 1;
      wrong.push_back(a.score);
      continue;
    }
    yes += 1;
    if (std::find(workers.begin(), workers.end(), a.worker_id) == workers.end()) {
      workers.push_back(a.worker_id);
    }
    if (!a.first_candidate.empty() && a.first_candidate != a.worker_id) {
      outranked += 1;
      hub_times[a.first_candidate] += 1;
    }
  }
  // The cutoff is stored in percent and compared here as a fraction, so 62 becomes 0.62.
  const double current = camera_cutoff(camera) / 100.0;
  json s = {{"workers", static_cast<int>(workers.size())},
            {"needWorkers", kNeedWorkers},
            {"yes", yes},
            {"no", no},
            {"needYes", kNeedYes},
            {"ready", static_cast<int>(workers.size()) >= kNeedWorkers && yes >= kNeedYes},
            {"currentThreshold", current},
            {"outranked", outranked},
            {"hubs", json::array()}};
  // Only names counted at least twice are listed, in the map's alphabetical order.
  for (const auto& [name, times] : hub_times) {
    if (times >= 2) {
      s["hubs"].push_back({{"name", name}, {"times", times}});
    }
  }
  if (!s["ready"].get<bool>()) {
    return s;
  }
  // The recommendation is the closest wrong score plus 0.05, rounded up to a hundredth and clamped
  // to 0.5..0.9. For example, 0.38 gives 0.43, which is raised to 0.5, and 0.90 gives 0.95, which
  // is cut to 0.9.
  const double closest = wrong.empty() ? 0.0 : *std::max_element(wrong.begin(), wrong.end());
  const double recommended = std::clamp(std::ceil((closest + 0.05) * 100) / 100, 0.5, 0.9);
  int recognised = 0;
  int recognised_now = 0;
  for (const auto& a : run.answers) {
    // Each bool adds 0 or 1, counting the confirmed faces that would pass the recommended cutoff
    // and the current cutoff.
    recognised += a.yes && a.score >= recommended;
    recognised_now += a.yes && a.score >= current;
  }
  s["threshold"] = recommended;
  s["recognised"] = recognised;
  s["recognisedNow"] = recognised_now;
  // The number of wrong scores that the recommended cutoff would still accept.
  s["wrongAccepted"] =
      std::count_if(wrong.begin(), wrong.end(), [&](double w) { return w >= recommended; });
  // The warning appears only when every recorded answer was yes.
  if (no == 0) {
    s["warning"] =
        "No \"None of these\" answers yet: this cutoff has not been checked against strangers.";
  }
  return s;
}

// Questions go out without their scores or true worker: only the id, the picture when there is
// one, and the candidates' ids and names.
json calibration_object(const CalibrationRun& run, const json& camera) {
  json questions = json::array();
  for (const auto& q : run.questions) {
    json out = {{"id", q.id}};
    if (!q.image.empty()) {
      out["image"] = q.image;
    }
    if (!q.candidates.empty()) {
      out["candidates"] = json::array();
      for (const auto& c : q.candidates) {
        out["candidates"].push_back({{"workerId", c.worker_id}, {"name", c.name}});
      }
    }
    questions.push_back(std::move(out));
  }
  // A camera without a cutoff object reports calibrated as false.
  const json& cutoff = camera.value("cutoff", json::object());
  return {
      {"active", run.active},
      {"cutoff",
       {{"threshold", camera_cutoff(camera)}, {"calibrated", cutoff.value("calibrated", false)}}},
      {"summary", summary_of(run, camera)},
      {"questions", std::move(questions)}};
}

// Records an answer; answers an error message, empty on success.
std::string record_answer(CalibrationRun& run, const json& body,
                          const std::vector<Worker>& people) {
  // Missing or non-string fields become empty strings, so an unknown question id fails the lookup
  // below.
  const std::string question_id = text_of(body, "questionId");
  const std::string answer = text_of(body, "answer");
  const std::string worker_id = text_of(body, "workerId");
  const auto q = std::find_if(run.questions.begin(), run.questions.end(),
                              [&](const auto& open) { return open.id == question_id; });
  if (q == run.questions.end()) {
    return "This face is no longer waiting for an answer.";
  }
  if (answer != "yes" && answer != "no" && answer != "skip") {
    return "The answer must be yes, no or skip.";
  }
  CalibrationAnswer out;
  if (answer == "yes") {
    if (worker_id.empty()) {
      return "Pick the worker this face belongs to.";
    }
    if (std::none_of(people.begin(), people.end(),
                     [&](const Worker& w) { return w.id == worker_id; })) {
      return "No enrolled worker has the id " + worker_id + ".";
    }
    out.yes = true;
    out.worker_id = worker_id;
    // This default applies when the picked worker is not among the candidates: 0.52 if the pick is
    // the true worker, otherwise 0.30. A picked candidate's own score replaces it, and every other
    // candidate's score goes into others.
    out.score = worker_id == q->true_worker_id ? 0.52 : 0.30;
    for (const auto& c : q->candidates) {
      if (c.worker_id == worker_id) {
        out.score = c.score;
      } else {
        out.others.push_back(c.score);
      }
    }
  } else if (answer == "no") {
    // "No" counts the top candidate's score as a wrong match, or stranger_score when there were no
    // candidates; the remaining candidates also go into others.
    out.score = q->candidates.empty() ? q->stranger_score : q->candidates.front().score;
    for (std::size_t i = 1; i < q->candidates.size(); ++i) {
      out.others.push_back(q->candidates[i].score);
    }
  }
  // The top candidate's name, not its id, is stored as first_candidate.
  if (!q->candidates.empty()) {
    out.first_candidate = q->candidates.front().name;
  }
  // A skip removes the question without recording an answer, so it changes neither the counts nor
  // the scores.
  if (answer != "skip") {
    run.answers.push_back(std::move(out));
  }
  run.questions.erase(q);
  return {};
}

// What each calibration action does to the run and the camera; answers an
// error (status and message) or nothing.
struct Failure {
  int status;
  std::string message;
};
using Action = std::optional<Failure> (*)(CalibrationRun& run, json& camera, const json& body,
                                          const std::vector<Worker>& people);

// Brings the camera's run up to date, applies `action` (when given) and
// answers the calibration object.
void run_calibration(StandinState& state, std::int64_t camera_id, const json& body,
                     httplib::Response& res, Action action) {
  std::lock_guard lock(state.mutex);
  json* camera = camera_or_404(state, camera_id, res);
  if (camera == nullptr) {
    return;
  }
  // operator[] creates an inactive default run the first time a camera is seen.
  auto& run = state.calibrations[camera_id];
  const auto people = roster(state);
  // Advancing before the action makes a face that has become due answerable in the same request.
  advance(run, *camera, people);
  if (action) {
    // On failure, faces that advance has just added stay in the run, but the calibration object is
    // not sent.
    if (auto failure = action(run, *camera, body, people)) {
      send_error(res, failure->status, failure->message);
      return;
    }
  }
  send_data(res, calibration_object(run, *camera));
}

// Parses the body before run_calibration takes the lock; object_body has already answered when the
// body is not an object.
template <Action Act>
void calibration_post(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  if (auto body = object_body(req, res)) {
    run_calibration(state, camera_id_of(req), *body, res, Act);
  }
}

std::optional<Failure> not_running(const CalibrationRun& run) {
  if (!run.active) {
    return Failure{409, "Calibration is not running for this camera."};
  }
  return std::nullopt;
}

void show_calibration(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  // A GET has no body, so it passes an empty object and no action; it still advances the run.
  run_calibration(state, camera_id_of(req), json::object(), res, nullptr);
}

// Lists the roster without touching the camera's run.
void calibration_workers(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  if (camera_or_404(state, camera_id_of(req), res) == nullptr) {
    return;
  }
  json out = json::array();
  for (const auto& w : roster(state)) {
    out.push_back({{"workerId", w.id}, {"name", w.name}});
  }
  send_data(res, out);
}

// A start while one runs keeps it; otherwise it begins afresh.
std::optional<Failure> start_calibration(CalibrationRun& run, json& camera, const json&,
                                         const std::vector<Worker>& people) {
  // Only a configured stream is required; a camera that is offline can start but gets no faces
  // until it is online.
  if (!camera.value("rtspConfigured", false)) {
    return Failure{409, "This camera has no video stream to calibrate with."};
  }
  // A start on a run that is already active keeps its open questions and answers.
  if (!run.active) {
    run = CalibrationRun{};
    run.active = true;
    // The first face is due 300 ms from now, so the advance right after adds nothing; the first
    // face appears on a request made at least 300 ms later.
    run.next_face_at = Clock::now() + kFirstFaceAfter;
    advance(run, camera, people);
  }
  return std::nullopt;
}

std::optional<Failure> answer_question(CalibrationRun& run, json&, const json& body,
                                       const std::vector<Worker>& people) {
  if (auto failure = not_running(run)) {
    return failure;
  }
  if (auto problem = record_answer(run, body, people); !problem.empty()) {
    return Failure{400, problem};
  }
  return std::nullopt;
}

std::optional<Failure> apply_cutoff(CalibrationRun& run, json& camera, const json&,
                                    const std::vector<Worker>&) {
  if (auto failure = not_running(run)) {
    return failure;
  }
  const json s = summary_of(run, camera);
  if (!s.value("ready", false)) {
    return Failure{409, "Not enough answers for a cutoff yet."};
  }
  // Converts the fraction to percent and rounds it, so 0.5 is stored as 50.
  const double threshold = s["threshold"].get<double>() * 100;
  set_camera_cutoff(camera, static_cast<int>(std::lround(threshold)), "calibrated");
  return std::nullopt;
}

std::optional<Failure> stop_calibration(CalibrationRun& run, json&, const json&,
                                        const std::vector<Worker>&) {
  // Answers are kept, so the summary stays visible after a stop; the next start begins a fresh run
  // because this one is inactive.
  run.active = false;
  run.questions.clear();
  return std::nullopt;
}

std::optional<Failure> reset_cutoff(CalibrationRun&, json& camera, const json&,
                                    const std::vector<Worker>&) {
  // Reset works whether or not a run is active and leaves the run itself unchanged.
  set_camera_cutoff(camera, kDefaultCutoff, "default");
  return std::nullopt;
}

}  // namespace

RouteTable calibration_routes() {
  return {
      {Method::Get, kCameraRoute + "/workers", calibration_workers},
      {Method::Get, kCameraRoute, show_calibration},
      {Method::Post, kCameraRoute + "/start", calibration_post<start_calibration>},
      {Method::Post, kCameraRoute + "/answer", calibration_post<answer_question>},
      {Method::Post, kCameraRoute + "/apply", calibration_post<apply_cutoff>},
      {Method::Post, kCameraRoute + "/stop", calibration_post<stop_calibration>},
      {Method::Post, kCameraRoute + "/reset", calibration_post<reset_cutoff>},
  };
}

}  // namespace standin
