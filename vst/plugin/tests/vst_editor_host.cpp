// A host with windows, for the plug-in's editor under an X server: it loads CalderNova.so through
// the project's test host, makes one instance per bank (each given its bank through a saved
// state), opens each instance's editor in an X window of its own, pumps effEditIdle as a host's
// idle timer does, clicks into the first editor (xdotool), closes the editors, and writes what it
// saw as "name=value" lines on standard output, with the host windows' pictures in OUTDIR. Before
// it looks, it pumps until the editor has settled (handled what the server sent it and painted:
// xsettle, named by $CALDER_XSETTLE, waits for that), never for a fixed time.
//
//   vst_editor_host PLUGIN OUTDIR BANK...
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/Vst2Host.h"

using namespace vst2;

namespace {

std::vector<uint8_t> PathChunk(const std::string& path) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>((path.size() + 1) >> 8),
                                static_cast<uint8_t>((path.size() + 1) & 0xFF)};
  for (char c : path) {  // ASCII paths: one unit a byte
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

int Children(Display* display, Window window, Window* first = nullptr) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return -1;
  if (first) *first = count > 0 ? children[0] : 0;
  if (children) XFree(children);
  return static_cast<int>(count);
}


// The window's pixels as PNG; false when they cannot be read.
bool Shot(Display* display, Window window, const std::string& path, std::vector<uint32_t>* pixels) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  pixels->assign(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height), 0);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const auto pixel = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = pixel;
      (*pixels)[static_cast<size_t>(y) * static_cast<size_t>(attributes.width) + static_cast<size_t>(x)] = pixel;
    }
  cairo_surface_mark_dirty(surface);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return written;
}

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
  return count;
}

// What the process has installed for the signals a plug-in must leave alone.
std::vector<void*> SignalHandlers() {
  std::vector<void*> handlers;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGPIPE}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    handlers.push_back(reinterpret_cast<void*>(action.sa_handler));
  }
  handlers.push_back(reinterpret_cast<void*>(std::get_terminate()));
  return handlers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vst_editor_host PLUGIN OUTDIR BANK...\n");
    return 2;
  }
  const std::string outdir = argv[2];
  const std::vector<void*> handlersBefore = SignalHandlers();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vst_editor_host: no display\n");
    return 1;
  }
  std::string error;
  std::unique_ptr<Vst2Library> library = Vst2Library::Load(argv[1], &error);
  if (!library) {
    std::fprintf(stderr, "vst_editor_host: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::unique_ptr<Vst2Instance>> instances;
  std::vector<Window> windows;
  const char* settle = std::getenv("CALDER_XSETTLE");
  // Pumps the editors as a host's idle timer does while xsettle waits for the plug-in's window
  // `editor` to settle; false when it is gone or does not settle (xsettle's bound).
  auto pumpUntilSettled = [&](Window editor) {
    if (!editor || !settle) return false;
    const std::string id = std::to_string(editor);
    const pid_t child = fork();
    if (child == 0) {
      execl(settle, settle, id.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
      for (auto& instance : instances)
        if (instance && *instance) instance->Dispatch(effEditIdle);
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  for (int i = 3; i < argc; ++i) {
    const int n = i - 3;
    auto instance = std::make_unique<Vst2Instance>(*library);
    if (!*instance) {
      std::fprintf(stderr, "vst_editor_host: the plug-in made no instance\n");
      return 1;
    }
    std::printf("hasEditor%d=%d\n", n, (instance->Effect()->flags & kFlagHasEditor) ? 1 : 0);
    instance->Start(44100.0f, 256);
    instance->SetChunk(PathChunk(argv[i]));
    ERect* rect = nullptr;
    instance->Dispatch(effEditGetRect, 0, 0, &rect);
    const int width = rect ? rect->right - rect->left : 0;
    const int height = rect ? rect->bottom - rect->top : 0;
    std::printf("rect%d=%dx%d\n", n, width, height);
    // Side by side, so that neither covers the other.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + n * (std::max(width, 1) + 20), 10,
                                              static_cast<unsigned>(std::max(width, 1)),
                                              static_cast<unsigned>(std::max(height, 1)), 0, 0, 0);
    XStoreName(display, window, ("host " + std::to_string(n)).c_str());
    XMapWindow(display, window);
    XSync(display, False);
    windows.push_back(window);
    std::printf("open%d=%d\n", n,
                static_cast<int>(instance->Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window))));
    instances.push_back(std::move(instance));
  }
  std::vector<Window> editors(windows.size(), 0);
  for (size_t n = 0; n < windows.size(); ++n) {
    Children(display, windows[n], &editors[n]);
    pumpUntilSettled(editors[n]);
  }
  std::vector<std::vector<uint32_t>> pictures(windows.size());
  for (size_t n = 0; n < windows.size(); ++n) {
    XSync(display, False);
    std::printf("children%zu=%d\n", n, Children(display, windows[n]));
    std::printf("shot%zu=%d\n", n,
                Shot(display, windows[n], outdir + "/editor" + std::to_string(n) + ".png", &pictures[n]) ? 1 : 0);
  }
  if (pictures.size() >= 2) std::printf("instancesDiffer=%zu\n", Differing(pictures[0], pictures[1]));
  // A click on the first editor's "Strips" tab (the mixer page's upper edge) while the host pumps.
  if (!windows.empty()) {
    const int x = std::atoi(std::getenv("CALDER_CLICK_X") ? std::getenv("CALDER_CLICK_X") : "383");
    const int y = std::atoi(std::getenv("CALDER_CLICK_Y") ? std::getenv("CALDER_CLICK_Y") : "70");
    XWindowAttributes attributes;
    XGetWindowAttributes(display, windows[0], &attributes);
    const int clickY = y > 0 ? y : attributes.height / 2;
    const std::string command = "xdotool mousemove --window " + std::to_string(windows[0]) + " " +
                                std::to_string(x) + " " + std::to_string(clickY) + " click 1";
    std::printf("click=%d\n", std::system(command.c_str()) == 0 ? 1 : 0);
    for (Window editor : editors) pumpUntilSettled(editor);
    std::vector<uint32_t> after;
    Shot(display, windows[0], outdir + "/editor0-clicked.png", &after);
    std::printf("clickChanged=%zu\n", Differing(pictures[0], after));
    if (windows.size() > 1) {
      Shot(display, windows[1], outdir + "/editor1-clicked.png", &after);
      std::printf("otherChanged=%zu\n", Differing(pictures[1], after));
    }
  }
  for (auto& instance : instances) instance->Dispatch(effEditClose);
  // The editors have let go of the host's windows once they have settled (their requests in order).
  for (Window editor : editors) pumpUntilSettled(editor);
  for (size_t n = 0; n < windows.size(); ++n) {
    XSync(display, False);
    std::printf("childrenAfterClose%zu=%d\n", n, Children(display, windows[n]));
  }
  // Opened again, the same frame comes back.
  if (!instances.empty()) {
    std::printf("reopen=%d\n", static_cast<int>(instances[0]->Dispatch(effEditOpen, 0, 0,
                                                                       reinterpret_cast<void*>(windows[0]))));
    pumpUntilSettled(editors[0]);
    std::printf("childrenReopened=%d\n", Children(display, windows[0]));
    instances[0]->Dispatch(effEditClose);
    pumpUntilSettled(editors[0]);
  }
  std::printf("handlersKept=%d\n", SignalHandlers() == handlersBefore ? 1 : 0);
  std::fflush(stdout);
  for (auto& instance : instances) instance->Close();
  instances.clear();
  library.reset();
  for (Window window : windows) XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
