// The activity display: its line texts, and its browser kept in step with the real
// activity register while activities start, nest, stop and end.
#include "fldisp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Qv.h"
#include "display_env.h"

namespace {

// Registering the environment at static initialisation makes gtest run its SetUp before any test,
// so the private Xvfb is up and DISPLAY is set before the first QvActivityFrame is built.
const auto* g_display = ::testing::AddGlobalTestEnvironment(new fltkwin_test::DisplayEnv);

// Only name, type, state and priority are set; every other field keeps the value a
// default-constructed QvActTask has.
QvActTask task(const char* name, int type, int state, int priority = 0) {
  QvActTask t;
  t.name = name;
  t.type = type;
  t.processState = state;
  t.priority = priority;
  return t;
}

TEST(ActivityLine, TextShowsStyleColourIndentNameAndState) {
  struct Case {
    QvActTask t;
    int level;
    std::string text;
  } cases[] = {
      {task("walk", 7, 0), 0, "@b@C0walk\t[init]"},
      {task("walk", 7, 1), 0, "@i@C0walk\t[suspend]"},
      {task("walk", 7, 2), 1, "@b@C0  walk\t[resume]"},
      {task("walk", 7, 3), 0, "@b@C0walk\t[success]"},
      {task("walk", 7, 4), 0, "@b@C0walk\t[failure]"},
      {task("walk", 7, 5), 0, "@b@C0walk\t[timeout]"},
      {task("walk", 7, 6), 0, "@b@C0walk\t[remove]"},
      {task("walk", 7, 7), 2, "@i@C0    walk\t[interrupt]"},
      {task("walk", 7, 8), 0, "@b@C0walk\t[inactive]"},
      {task("walk", 7, 9), 0, "@b@C0walk\t[9]"},
      {task("walk", 7, -4), 0, "@b@C0walk\t[-4]"},
      {task("walk", 7, 10), 0, "@b@C0walk\t[line 1]"},
      {task("walk", 7, 21), 0, "@b@C0walk\t[line 12]"},
      {task("task", 8, 2), 0, "@b@C0task\t[resume]"},
      {task("avoid", 9, 21, 50), 1, "@b@C1  avoid 50\t@f@B1        "},
      {task("avoid", 9, 7, 50), 0, "@i@C1avoid\t[interrupt]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(set_text(c.level, &c.t)), c.text);
    // level_of reads the indent back, two spaces a level, so "@b@C0    walk" gives 2.
    EXPECT_EQ(level_of(set_text(c.level, &c.t)), c.level);
  }
}

TEST(ActivityLine, LongNamesAndDeepTreesAreCut) {
  QvActTask deep = task("deep", 7, 21);
  // Level 30 is cut to 20, which is 40 spaces.
  std::string text = set_text(30, &deep);
  EXPECT_EQ(text, "@b@C0" + std::string(40, ' ') + "deep\t[line 12]");
  EXPECT_EQ(level_of(text.c_str()), 20);
  QvActTask longName = task(std::string(300, 'n').c_str(), 7, 21);
  text = set_text(3, &longName);
  // "@b@C0" (5) plus level 3 (6 spaces) plus 88 of the name make 99 characters, so the tab and the
  // state are lost entirely.
  EXPECT_EQ(text.size(), 99u);
  EXPECT_EQ(text, "@b@C0      " + std::string(88, 'n'));
  EXPECT_EQ(level_of(nullptr), 0);
  EXPECT_EQ(level_of("@b"), 0);
}

class ActivityDisplay : public ::testing::Test {
 protected:
  // The stream is static so it outlives every test of the suite, and input lets the tests feed it
  // more commands.
  static void SetUpTestSuite() {
    Qv::init();
    static QvKestrinStream stream;
    stream.AddInput("act child() { while (1) { wait 2; } }");
    stream.AddInput("act parent() { start child(); while (1) { wait 2; } }");
    // Long enough that a busy machine cannot start and end it between two looks.
    stream.AddInput("act brief() { wait 10; }");
    stream.AddInput("act late() { while (1) { wait 2; } }");
    // The 10-unit wait makes late start only after child's line is already shown, which the
    // sub-activity order test relies on.
    stream.AddInput("act elder() { start child(); wait 10; start late(); while (1) { wait 2; } }");
    input = &stream;
  }
  // Refreshes (every second call of Process) until pred holds, for up to 15 s.
  bool refreshUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
      // Of two calls in a row exactly one refreshes, whatever the frame's count is at.
      frame.Process();
      frame.Process();
      if (pred()) return true;
      // Gives the activities time to change before the next look.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  std::string line(int i) {
    // Browser lines count from 1; text gives null out of range, and the empty string then matches
    // no prefix.
    const char* t = frame.actBrowser->text(i);
    return t ? t : "";
  }
  int find(const std::string& prefix) {
    for (int i = 1; i <= frame.actBrowser->size(); ++i)
      if (line(i).rfind(prefix, 0) == 0) return i;
    return 0;
  }
  static QvKestrinStream* input;
  QvActivityFrame frame{220, 300, false};
};
QvKestrinStream* ActivityDisplay::input = nullptr;

TEST_F(ActivityDisplay, FollowsTheTreeOfActivities) {
  EXPECT_STREQ(frame.label(), "Activity Display");
  EXPECT_EQ(frame.actBrowser->size(), 0);
  input->AddInput("start parent();");
  // The child is shown one level (two spaces) under its parent.
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0  child\t") != 0; })) << line(1);
  int p = find("@b@C0parent\t");
  ASSERT_NE(p, 0);
  EXPECT_EQ(find("@b@C0  child\t"), p + 1);

  // A new top-level activity is appended at the bottom, and leaves when it ends.
  input->AddInput("start brief();");
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0brief\t") != 0; }));
  EXPECT_EQ(find("@b@C0brief\t"), frame.actBrowser->size());
  // brief ends after its wait, and its line must go without any other change.
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0brief\t") == 0; }));

  // Interrupted: italic with its state; resumed: bold again. Lines are only rewritten.
  QvActList acts = QvActRegister::getActList();
  QvActTask* parent = nullptr;
  for (QvActTask& t : acts)
    if (t.name == "parent") parent = &t;
  ASSERT_NE(parent, nullptr);
  int lines = frame.actBrowser->size();
  ASSERT_EQ(qvSuspendTask(parent, 0), 0);
  ASSERT_TRUE(refreshUntil([&] { return find("@i@C0parent\t[interrupt]") == p; })) << line(p);
  // The count is unchanged: the interrupted line is rewritten in place, not removed and added
  // again.
  EXPECT_EQ(frame.actBrowser->size(), lines);
  ASSERT_EQ(qvResumeTask(parent), 0);
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0parent\t") == p; })) << line(p);
}

TEST_F(ActivityDisplay, NewSubActivitiesComeAfterTheShownChildren) {
  input->AddInput("start elder();");
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0  late\t") != 0; }));
  int elder = find("@b@C0elder\t");
  ASSERT_NE(elder, 0);
  EXPECT_EQ(line(elder + 1).rfind("@b@C0  child\t", 0), 0u) << line(elder + 1);
  EXPECT_EQ(line(elder + 2).rfind("@b@C0  late\t", 0), 0u) << line(elder + 2);
}

TEST_F(ActivityDisplay, LinesOfEndedActivitiesGoWithTheirDeeperLines) {
  // Lines for activities that are not in the list: ids no activity has.
  const char* stale[] = {"@b@C0gone\t[init]", "@b@C0  kid\t[init]", "@b@C0    grandkid\t[init]",
                         "@b@C0  kid2\t[init]", "@b@C0other\t[init]"};
  for (int i = 0; i < 5; ++i)
    frame.actBrowser->add(stale[i], reinterpret_cast<void*>(static_cast<intptr_t>(900000 + i)));
  frame.DeleteAll(1);
  ASSERT_EQ(frame.actBrowser->size(), 1);
  EXPECT_EQ(line(1), stale[4]);
  // A stale line at the top checks that the refresh removes lines above live ones too.
  frame.actBrowser->insert(1, stale[0], reinterpret_cast<void*>(static_cast<intptr_t>(900000)));
  // A refresh drops every stale line and shows the live activities only.
  ASSERT_TRUE(refreshUntil([&] { return find("@b@C0gone") == 0 && find("@b@C0other") == 0; }));
  // Once the stale lines go, there is exactly one line for each activity in the register.
  EXPECT_EQ(frame.actBrowser->size(), QvActRegister::getActList().getNum());
}

}  // namespace
