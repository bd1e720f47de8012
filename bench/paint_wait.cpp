// Waits until the page is drawn on the X display: a large share of the
// screen in the page's background colour (#F2F6FC). Used by the benchmark
// for the client and the bare window alike.
//
//   bench-paint-wait run -- PROGRAM ARGS...   start PROGRAM, wait for the page,
//                                             print the seconds taken, then end
//                                             PROGRAM and everything it started
//   bench-paint-wait wait                     only wait for the page
//
// Exit code 0 when the page was drawn, 1 after 60 s without it, 2 for usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kPageBackground = 0xF2F6FC;
constexpr double kShareNeeded = 0.25;  // of the sampled screen
constexpr int kStep = 4;               // sample every 4th pixel each way

bool page_drawn(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  // XDestroyImage is a macro, not a function.
  const auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap),
      destroy);
  if (!image) return false;
  long matching = 0;
  long sampled = 0;
  for (int y = 0; y < attributes.height; y += kStep) {
    for (int x = 0; x < attributes.width; x += kStep) {
      ++sampled;
      if ((XGetPixel(image.get(), x, y) & 0xFFFFFF) == kPageBackground) ++matching;
    }
  }
  return sampled > 0 &&
         static_cast<double>(matching) / static_cast<double>(sampled) >= kShareNeeded;
}

bool wait_for_page(Display* display, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (page_drawn(display)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return found;
  while (dirent* entry = readdir(proc.get())) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // One line; a process that ends before the read leaves it empty (the
    // stream, unlike reading its buffer directly, turns that error into a
    // failed read).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.push_back(pid);
  }
  return found;
}

// Ends `root` and every process below it, by their ids. Orphans come to this
// process (a subreaper), so that every one of them is reaped.
void end_tree(pid_t root) {
  std::set<pid_t> tree{root};
  std::vector<pid_t> queue{root};
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    for (pid_t child : children_of(pid)) {
      if (tree.insert(child).second) queue.push_back(child);
    }
  }
  for (pid_t pid : tree) kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < deadline) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (children_of(getpid()).empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t pid : children_of(getpid())) kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool run = mode == "run" && argc > 3 && std::strcmp(argv[2], "--") == 0;
  if (!run && mode != "wait") {
    std::fprintf(stderr,
                 "usage: bench-paint-wait run -- PROGRAM ARGS... | bench-paint-wait wait\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bench-paint-wait: no X display\n");
    return 2;
  }
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(60);
  if (!run) return wait_for_page(display, deadline) ? 0 : 1;

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    std::perror("bench-paint-wait: exec");
    _exit(127);
  }
  const bool drawn = wait_for_page(display, deadline);
  const std::chrono::duration<double> taken = Clock::now() - start;
  end_tree(child);
  // The screen must be clear again for the next run.
  XCloseDisplay(display);
  if (!drawn) {
    std::fprintf(stderr, "bench-paint-wait: the page was not drawn within 60 s\n");
    return 1;
  }
  std::printf("%.3f\n", taken.count());
  return 0;
}
