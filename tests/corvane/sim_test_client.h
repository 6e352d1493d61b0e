// End-to-end helpers for the simulator program: start `corvane` under a private
// Xvfb, speak the robot packet protocol to it, and read its window.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net.h"
#include "process.h"
#include "test_env.h"
#include "xvfb.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline int checksum(const Bytes& p) {
  unsigned sum = 0;
  size_t i = 0;
  for (; i + 1 < p.size(); i += 2) sum = (sum + ((p[i] << 8) | p[i + 1])) & 0xFFFF;
  if (i < p.size()) sum ^= p[i];
  return static_cast<int>(sum);
}

inline Bytes frame(const Bytes& payload) {
  Bytes f;
  f.reserve(payload.size() + 5);
  f.push_back(0xFA);
  f.push_back(0xFB);
  f.push_back(static_cast<uint8_t>(payload.size() + 2));
  for (uint8_t b : payload) f.push_back(b);
  int c = checksum(payload);
  f.push_back(static_cast<uint8_t>(c >> 8));
  f.push_back(static_cast<uint8_t>(c & 0xFF));
  return f;
}

inline int sint(const Bytes& p, size_t off) {
  int v = p[off] | (p[off + 1] << 8);
  return v >= 0x8000 ? v - 0x10000 : v;
}
inline unsigned usint(const Bytes& p, size_t off) { return p[off] | (p[off + 1] << 8); }
inline int32_t word(const Bytes& p, size_t off) {
  return static_cast<int32_t>(p[off] | (p[off + 1] << 8) | (p[off + 2] << 16) |
                              (static_cast<uint32_t>(p[off + 3]) << 24));
}

// One client connection: frames out, packets in (checksums verified).
class SimClient {
 public:
  explicit SimClient(int fd) : fd_(fd) {}
  ~SimClient() { close_now(); }
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool raw(const Bytes& b) { return testsupport::write_all(fd_, b.data(), static_cast<int>(b.size())); }
  bool send(const Bytes& payload) { return raw(frame(payload)); }
  bool cmd(int c) { return send({static_cast<uint8_t>(c)}); }
  bool cmd_int(int c, int v) {
    uint8_t type = 0x3B;
    if (v < 0) {
      type = 0x1B;
      v = -v;
    }
    return send({static_cast<uint8_t>(c), type, static_cast<uint8_t>(v & 0xFF),
                 static_cast<uint8_t>((v >> 8) & 0xFF)});
  }
  bool cmd_str(int c, const std::string& s) {
    Bytes p = {static_cast<uint8_t>(c), 0x2B, static_cast<uint8_t>(s.size())};
    p.insert(p.end(), s.begin(), s.end());
    return send(p);
  }

  // The next packet's payload (without checksum); nullopt on timeout or end of
  // stream. A frame with a wrong checksum fails the test.
  std::optional<Bytes> packet(int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Find 0xFA 0xFB, the count and the whole frame in the buffer.
      size_t start = 0;
      while (start + 1 < buf_.size() && !(buf_[start] == 0xFA && buf_[start + 1] == 0xFB)) ++start;
      if (start > 0) buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(start));
      if (buf_.size() >= 3 && buf_.size() >= static_cast<size_t>(buf_[2]) + 3) {
        size_t n = buf_[2];
        Bytes payload(buf_.begin() + 3, buf_.begin() + 3 + static_cast<long>(n) - 2);
        int c = (buf_[n + 1] << 8) | buf_[n + 2];
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(n) + 3);
        EXPECT_EQ(c, checksum(payload)) << "bad checksum from the simulator";
        return payload;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return std::nullopt;
      uint8_t tmp[4096];
      ssize_t r = read(fd_, tmp, sizeof tmp);
      if (r <= 0) return std::nullopt;
      buf_.insert(buf_.end(), tmp, tmp + r);
    }
  }

  // The next packet whose type byte is `type`, skipping others.
  std::optional<Bytes> packet_of(std::initializer_list<int> types, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return std::nullopt;
      auto p = packet(left);
      if (!p) return std::nullopt;
      for (int t : types)
        if (!p->empty() && (*p)[0] == t) return p;
    }
  }
  std::optional<Bytes> status(int timeout_ms = 10000) { return packet_of({0x32, 0x33}, timeout_ms); }

  // Drops everything received so far and whatever arrives within ms.
  void drain(int ms = 0) {
    buf_.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left > 0 ? left : 0) <= 0) return;
      uint8_t tmp[4096];
      if (read(fd_, tmp, sizeof tmp) <= 0) return;
    }
  }

  // SYNC 0, 1, 2; true when each was echoed.
  bool sync() {
    for (int i = 0; i < 3; ++i) {
      if (!cmd(i)) return false;
      auto p = packet(15000);
      if (!p || p->empty() || (*p)[0] != i) return false;
    }
    return true;
  }
  // SYNC, then OPEN: the robot stopped, odometry zero, sonar polling on.
  bool open() { return sync() && cmd(1); }

 private:
  int fd_;
  Bytes buf_;
};

// A private Xvfb shared by all tests of one program.
inline testsupport::XvfbServer& xvfb() {
  static testsupport::XvfbServer server;
  return server;
}

inline std::string sim_path() { return testsupport::bin_dir() + "/corvane"; }

// The simulator as a child process on its own display, with TOLVEX at the repo's data.
struct Sim {
  int port = 0;
  std::unique_ptr<testsupport::ChildProcess> proc;

  static std::unique_ptr<Sim> tcp(std::vector<std::string> extra = {},
                                  std::map<std::string, std::string> env = {}) {
    auto s = std::make_unique<Sim>();
    s->port = testsupport::free_tcp_port();
    std::vector<std::string> argv = {sim_path(), "-p", std::to_string(s->port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    s->start(argv, env);
    return s;
  }
  void start(const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
    env.emplace("DISPLAY", xvfb().display());
    env.emplace("TOLVEX", testsupport::data_dir());
    proc = std::make_unique<testsupport::ChildProcess>(argv, env);
  }
  std::unique_ptr<SimClient> connect(int timeout_ms = 30000) {
    return std::make_unique<SimClient>(testsupport::connect_tcp(port, timeout_ms));
  }
  std::string output() const { return proc->output(); }
};

// ---------------------------------------------------------------- window reading

// The screen as an image, with text search in the labels' font: the simulator's
// labels and menus are drawn with the fixed font "6x13" in black.
class ScreenReader {
 public:
  ScreenReader() {
    dpy_ = XOpenDisplay(xvfb().display().c_str());
    if (!dpy_) return;
    font_ = XLoadQueryFont(dpy_, "6x13");
  }
  ~ScreenReader() {
    if (font_) XFreeFont(dpy_, font_);
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && font_; }
  Display* display() const { return dpy_; }

  // Grabs the region (x, y, w, h) of the root window.
  void grab(int x = 0, int y = 0, int w = 640, int h = 640) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    gx_ = x;
    gy_ = y;
    gw_ = w;
    gh_ = h;
    luma_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 255);
    if (!img) return;
    // The usual 32-bit layout is read straight from the image: a call per pixel
    // makes each look at the screen cost seconds on a loaded machine.
    bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    for (int j = 0; j < h; ++j) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(j) * img->bytes_per_line);
      for (int i = 0; i < w; ++i) {
        unsigned long p = direct ? row[i] : XGetPixel(img, i, j);
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        luma_[static_cast<size_t>(j) * w + i] = static_cast<uint8_t>((r * 3 + g * 6 + b) / 10);
      }
    }
    XDestroyImage(img);
  }
  int luma(int x, int y) const {
    if (x < gx_ || y < gy_ || x >= gx_ + gw_ || y >= gy_ + gh_) return 255;
    return luma_[static_cast<size_t>(y - gy_) * gw_ + (x - gx_)];
  }

  // Where `text` appears in black in the grabbed region: the screen position of
  // its top-left corner, or nullopt.
  std::optional<std::pair<int, int>> find_text(const std::string& text) {
    int w = XTextWidth(font_, text.c_str(), static_cast<int>(text.size()));
    int h = font_->ascent + font_->descent;
    Pixmap pm = XCreatePixmap(dpy_, DefaultRootWindow(dpy_), static_cast<unsigned>(w),
                              static_cast<unsigned>(h), static_cast<unsigned>(DefaultDepth(dpy_, 0)));
    XGCValues v;
    v.font = font_->fid;
    v.foreground = WhitePixel(dpy_, 0);
    GC gc = XCreateGC(dpy_, pm, GCFont | GCForeground, &v);
    XFillRectangle(dpy_, pm, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetForeground(dpy_, gc, BlackPixel(dpy_, 0));
    XDrawString(dpy_, pm, gc, 0, font_->ascent, text.c_str(), static_cast<int>(text.size()));
    XImage* img = XGetImage(dpy_, pm, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    std::vector<std::pair<int, int>> ink, paper;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) (XGetPixel(img, i, j) == BlackPixel(dpy_, 0) ? ink : paper).push_back({i, j});
    XDestroyImage(img);
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, pm);
    if (ink.empty()) return std::nullopt;
    for (int y = gy_; y + h <= gy_ + gh_; ++y)
      for (int x = gx_; x + w <= gx_ + gw_; ++x) {
        // One pixel of each kind first: most places fail on one of them at once.
        if (!paper.empty() && luma(x + paper[0].first, y + paper[0].second) < 110) continue;
        if (luma(x + ink[0].first, y + ink[0].second) > 80) continue;
        bool match = true;
        for (auto& p : ink)
          if (luma(x + p.first, y + p.second) > 80) {
            match = false;
            break;
          }
        if (!match) continue;
        for (auto& p : paper)
          if (luma(x + p.first, y + p.second) < 110) {
            match = false;
            break;
          }
        if (match) return std::make_pair(x, y);
      }
    return std::nullopt;
  }

  // Waits until `text` shows in black; its position or nullopt.
  std::optional<std::pair<int, int>> wait_text(const std::string& text, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      grab();
      auto p = find_text(text);
      if (p || std::chrono::steady_clock::now() > end) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Clicks the centre of `text` with `button`; false when the text is not shown.
  bool click_text(const std::string& text, int button = 1, int timeout_ms = 20000) {
    auto p = wait_text(text, timeout_ms);
    if (!p) return false;
    int w = XTextWidth(font_, text.c_str(), static_cast<int>(text.size()));
    click(p->first + w / 2, p->second + 6, button);
    return true;
  }

  // Press, hold, release: the menu bar's buttons take a hurried click (press and
  // release within a few milliseconds) as the start of keyboard traversal.
  void click(int x, int y, int button = 1) {
    std::string b = std::to_string(button);
    testsupport::run_with_display(xvfb().display(), "xdotool mousemove " + std::to_string(x) + " " +
                                                        std::to_string(y) + " mousedown " + b +
                                                        " sleep 0.25 mouseup " + b);
  }

 private:
  Display* dpy_ = nullptr;
  XFontStruct* font_ = nullptr;
  int gx_ = 0, gy_ = 0, gw_ = 0, gh_ = 0;
  std::vector<uint8_t> luma_;
};

inline void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace simtest
