// Camera frames drawn by the stand-in: a PNG that differs on every call.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// The frame numbered `frame` of camera `camera_id`, `width` pixels wide
// (kept between 64 and 1920) at 16:9, as PNG bytes. A band sweeps across and
// a box (where a face would be) drifts with the frame number, and the
// colours follow the camera id, so consecutive frames never match.
std::string draw_frame_png(int width, std::int64_t camera_id, std::int64_t frame);

}  // namespace standin
