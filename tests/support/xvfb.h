// A private Xvfb server for one test program, so window tests never touch the
// developer's display and can run side by side.
#pragma once
#include <memory>
#include <string>

namespace testsupport {

class ChildProcess;

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& geometry = "1280x1024x24");
  ~XvfbServer();
  // ":N", ready for DISPLAY.
  const std::string& display() const { return display_; }
  // Saves a PNG of the whole screen; true on success.
  bool screenshot(const std::string& png_path) const;

 private:
  std::unique_ptr<ChildProcess> proc_;
  std::string display_;
};

// Runs a shell command with DISPLAY set; returns its standard output (for xdotool,
// xwininfo and the like).
std::string run_with_display(const std::string& display, const std::string& command,
                             int* exit_status = nullptr);

}  // namespace testsupport
