// The frame's menu service as the panel plug-ins use it, the status panel's fields
// and the main frame's layout, on frames built in this process (never shown).
#include <gtest/gtest.h>

#include <string>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "flframe.h"
#include "Qv.h"
#include "display_env.h"
#include "flwin.h"

#include <FL/Fl_Menu_Item.H>

namespace {

// The private Xvfb and DISPLAY must exist before the first QvFrame is constructed.
const auto* g_display = ::testing::AddGlobalTestEnvironment(new fltkwin_test::DisplayEnv);

// Two distinct empty callbacks let the lookups tell items apart by callback alone.
void cb_a(Fl_Widget*, void*) {}
void cb_b(Fl_Widget*, void*) {}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Qv::init(); }
};

TEST_F(FrameTest, AddMenuItemMakesSubmenusAndReturnsTheNewItem) {
  QvFrame frame(300, 200, "test");
  frame.end();
  int data = 0;
  // The path is split at '/', so "&Gradient" becomes a submenu title and the returned item is the
  // leaf "Use Sonars".
  Fl_Menu_Item* it = frame.AddMenuItem("&Gradient/Use Sonars", cb_a, 6, &data);
  ASSERT_NE(it, nullptr);
  EXPECT_STREQ(it->label(), "Use Sonars");
  EXPECT_EQ(it->flags, 6);
  EXPECT_EQ(it->callback(), cb_a);
  EXPECT_EQ(it->user_data(), &data);
  EXPECT_EQ(it->shortcut(), 0);
  // The same submenu is reused.
  frame.AddMenuItem("&Gradient/Use LRF", cb_a, 2, &data);
  const Fl_Menu_Item* menu = frame.menubar()->menu();
  int titles = 0;
  // size() also counts the terminators, whose labels are null and are skipped.
  for (int i = 0; i < frame.menubar()->size(); ++i)
    if (menu[i].label() && std::string(menu[i].label()) == "&Gradient") ++titles;
  EXPECT_EQ(titles, 1);
  // A plain QvFrame has no graphics window.
  EXPECT_EQ(frame.Win(), nullptr);
}

TEST_F(FrameTest, FindMenuItemMatchesLabelAndCallback) {
  QvFrame frame(300, 200, "test");
  frame.end();
  frame.AddMenuItem("&Gradient/Display/Path", cb_a, 6, nullptr);
  frame.AddMenuItem("&Localize/Display/Path", cb_b, 2, nullptr);
  frame.AddMenuItem("&Localize/Parameters...", cb_b, 0, nullptr);
  struct Case {
    const char* label;
    Fl_Callback* cb;
    const char* found;  // label of the item found, null for none
    Fl_Callback* foundCb;
  } cases[] = {
      {"Path", nullptr, "Path", cb_a},          // first of that label, any menu
      {"Path", cb_b, "Path", cb_b},             // label and callback
      {"Path", motor_cb, nullptr, nullptr},     // callback differs
      {nullptr, cb_b, "Path", cb_b},            // callback alone: first with it
      {nullptr, nullptr, nullptr, nullptr},     // neither: nothing
      {"&Exit", nullptr, "&Exit", qvFrame_cb},  // the frame's own menu
      {"Paramet", nullptr, nullptr, nullptr},   // labels match exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.label ? c.label : "(none)"));
    Fl_Menu_Item* it = frame.FindMenuItem(c.label, c.cb);
    if (!c.found) {
      EXPECT_EQ(it, nullptr);
      continue;
    }
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(it->label(), c.found);
    EXPECT_EQ(it->callback(), c.foundCb);
  }
}

TEST_F(FrameTest, UpdateMenuItemSetsAndClearsTheCheckMark) {
  QvFrame frame(300, 200, "test");
  frame.end();
  frame.AddMenuItem("&Gradient/Use Sonars", cb_a, 6, nullptr);
  Fl_Menu_Item* it = frame.FindMenuItem("Use Sonars", nullptr);
  ASSERT_NE(it, nullptr);
  // In FLTK flags, 2 is FL_MENU_TOGGLE and 4 is FL_MENU_VALUE, so setting gives 2|4 = 6 and
  // clearing gives 2.
  EXPECT_TRUE(frame.UpdateMenuItem(true, "Use Sonars", cb_a));
  EXPECT_EQ(it->flags, 6);
  EXPECT_TRUE(frame.UpdateMenuItem(false, "Use Sonars", nullptr));
  EXPECT_EQ(it->flags, 2);
  EXPECT_TRUE(frame.UpdateMenuItem(true, nullptr, cb_a));
  EXPECT_EQ(it->flags, 6);
  EXPECT_FALSE(frame.UpdateMenuItem(false, "Use Lasers", nullptr));
  // A label that matches with a different callback counts as no match, returns false and leaves
  // the flags as they were.
  EXPECT_FALSE(frame.UpdateMenuItem(false, "Use Sonars", cb_b));
  EXPECT_EQ(it->flags, 6);
}

TEST_F(FrameTest, RangeDevicesGetSensorItemsOnlyWithAGraphicsWindow) {
  ASSERT_NE(Qv::sonar(), nullptr);
  QvFrame bare(300, 200, "bare");
  bare.end();
  bare.addRangeDevice(Qv::sonar());
  EXPECT_EQ(bare.FindMenuItem(nullptr, visible_cb), nullptr);

  QvMainFrame frame(500, 500, "main");
  // The stale paramWin shows that addRangeDevice resets it to null.
  Qv::sonar()->paramWin = &frame;  // stale: the frame forgets it
  frame.addRangeDevice(Qv::sonar());
  Fl_Menu_Item* it = frame.FindMenuItem(Qv::sonar()->getName(), visible_cb);
  ASSERT_NE(it, nullptr);
  // The sensor item is checked (FL_MENU_VALUE) and carries the device as its user data.
  EXPECT_EQ(it->flags, 4);
  EXPECT_EQ(it->user_data(), Qv::sonar());
  EXPECT_EQ(Qv::sonar()->paramWin, nullptr);
  EXPECT_EQ(QvFr::Current(), &frame);
}

TEST_F(FrameTest, MainFrameLaysOutItsPanesForAtLeast200Pixels) {
  struct Case {
    int w, h;
    int viewW, viewH, commandY, commandW;
  } cases[] = {
      {500, 500, 400, 350, 380, 500}, {150, 120, 100, 50, 80, 200}, {640, 180, 540, 50, 80, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    QvMainFrame frame(c.w, c.h, "main");
    EXPECT_EQ(frame.w(), c.w);
    EXPECT_EQ(frame.h(), c.h);
    ASSERT_NE(frame.Win(), nullptr);
    EXPECT_EQ(frame.Win()->x(), 100);
    EXPECT_EQ(frame.Win()->y(), 30);
    EXPECT_EQ(frame.Win()->w(), c.viewW);
    EXPECT_EQ(frame.Win()->h(), c.viewH);
    Fl_Widget* command = nullptr;
    // The last child is the tile, and its third child is the command pane.
    Fl_Group* tile = frame.child(frame.children() - 1)->as_group();
    ASSERT_NE(tile, nullptr);
    command = tile->child(2);
    EXPECT_EQ(command->y(), c.commandY);
    EXPECT_EQ(command->w(), c.commandW);
    EXPECT_EQ(command->h(), 120);
  }
}

TEST_F(FrameTest, StatusPanelStartsEmptyAndShowsTheRobotEverySecond) {
  QvMainFrame frame(500, 500, "main");
  const char* labels[] = {
      "X:", "Y:", "Th:", nullptr, "TV:", "RV:", "Mpac:", "Spac:", "Vpac:", "Bat:"};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(frame.statlist[i], nullptr);
    if (labels[i])
      EXPECT_STREQ(frame.statlist[i]->label(), labels[i]);
    else
      EXPECT_EQ(frame.statlist[i]->label(), nullptr);
    // The connection state, without a label, spans the panel.
    EXPECT_EQ(frame.statlist[i]->x(), i == 3 ? 10 : 40);
  }
  // A null after the ten fields ends the list.
  EXPECT_EQ(frame.statlist[10], nullptr);
  EXPECT_STREQ(frame.statlist[0]->text(), "     0");
  EXPECT_STREQ(frame.statlist[3]->text(), "no conn");
  EXPECT_EQ(frame.statlist[3]->color(), FL_GREEN);
  EXPECT_STREQ(frame.statlist[9]->text(), "12.0");
  EXPECT_STREQ(status_string(), "no conn");
  // Nine passes leave the panel alone; the tenth refreshes it from the robot.
  for (int i = 0; i < 9; ++i) frame.Process();
  EXPECT_STREQ(frame.statlist[9]->text(), "12.0");
  frame.Process();
  char bat[16];
  // The field uses the same "%4.1f" format, so the robot's voltage gives the same text.
  snprintf(bat, sizeof bat, "%4.1f", Qv::robot()->getBatteryVoltage());
  EXPECT_STREQ(frame.statlist[9]->text(), bat);
  EXPECT_STREQ(frame.statlist[3]->text(), "no conn");
  EXPECT_STREQ(frame.statlist[8]->text(), "     0");
}

TEST_F(FrameTest, ValueFieldFormatsAndCutsItsText) {
  Fl_Value v(0, 0, 45, 15, "X:", "%6d");
  v.value(-1234);
  // "%6d" pads -1234 to six characters.
  EXPECT_STREQ(v.text(), " -1234");
  Fl_Value b(0, 0, 45, 15, "Bat:", "%4.1f");
  b.value(12.04);
  EXPECT_STREQ(b.text(), "12.0");
  Fl_Value s(0, 0, 45, 15, nullptr, "%s");
  std::string longText(300, 'x');
  s.value(longText.c_str());
  // Text is cut to 99 characters.
  EXPECT_EQ(std::string(s.text()), std::string(99, 'x'));
  s.value(static_cast<const char*>(nullptr));
  // A null string leaves the previous text in place.
  EXPECT_EQ(std::string(s.text()), std::string(99, 'x'));
}

}  // namespace
