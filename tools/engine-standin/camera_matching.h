// Per-camera face matching state of the stand-in: a calibration run with its
// questions and answers, and the hand-set tuning values. Kept in StandinState
// by camera id; the camera's cutoff itself lives in the status document.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace standin {

// The match cutoff of a camera without a calibrated or hand-set one, percent.
inline constexpr int kDefaultCutoff = 62;

struct CalibrationCandidate {
  std::string worker_id;
  std::string name;
  double score = 0;
};

struct CalibrationQuestion {
  std::string id;
  std::string image;           // a data URL, or empty for a face without a picture
  std::string true_worker_id;  // who the face really is (never sent)
  double stranger_score = 0;   // the best wrong name's score when nobody fits
  std::vector<CalibrationCandidate> candidates;
};

// One answered question, as the tuning preview reads it back.
struct CalibrationAnswer {
  bool yes = false;
  std::string worker_id;        // the confirmed worker for a yes
  std::string first_candidate;  // name of the camera's first guess; empty without candidates
  double score = 0;             // the confirmed worker's score, or the best wrong name's
  std::vector<double> others;   // scores of the other, wrong names
};

struct CalibrationRun {
  bool active = false;
  int next_question = 1;
  std::chrono::steady_clock::time_point next_face_at{};
  std::vector<CalibrationQuestion> questions;
  std::vector<CalibrationAnswer> answers;
};

struct TuningValues {
  int lead = 15;
  int confirm_frames = 2;
  int min_face = 48;
  std::string detail = "standard";
};

}  // namespace standin
