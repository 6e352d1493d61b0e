// A private Xvfb for the test programs that build FLTK widgets in their own process:
// DISPLAY points at it before the first widget is made.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "xvfb.h"

#include <FL/Fl.H>
#include <FL/x.H>

namespace fltkwin_test {

class DisplayEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = new testsupport::XvfbServer("640x480x24");
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    fl_open_display();
  }
  void TearDown() override {
    delete xvfb_;
    xvfb_ = nullptr;
  }

 private:
  testsupport::XvfbServer* xvfb_ = nullptr;
};

}  // namespace fltkwin_test
