// The command window of the real client under Xvfb, typed into with xdotool: Enter,
// the history keys, output above the prompt, and trimming of long output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client_session.h"

using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;

namespace {

// The command window fills the bottom 120 pixels of the 500 by 500 main window.
constexpr int kCommandEndX = 490;
constexpr int kCommandEndY = 492;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int value_int(const ProbeView& v, const std::string& line, const std::string& key) {
  std::string all = v.get(line);
  size_t p = all.find(key + "=");
  return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + key.size() + 1);
}

// "cursor=.. output_position=.. size=.." is one probe line whose key is "cursor".
int cursor(const ProbeView& v) { return std::atoi(v.get("cursor").c_str()); }
int output_position(const ProbeView& v) { return value_int(v, "cursor", "output_position"); }
int text_size(const ProbeView& v) { return value_int(v, "cursor", "size"); }
// How far the view is scrolled sideways, in pixels.
int xscroll(const ProbeView& v) { return std::atoi(v.get("xscroll").c_str()); }

class CommandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready()) << s.failure();
    s.focusMain();
    // A click below the text puts the cursor at its end.
    s.click(kCommandEndX, kCommandEndY);
    ASSERT_TRUE(s.waitFor([](const ProbeView& v) { return v.get("focus") == "command"; }, 10000));
  }
  // Types a command and Enter, and waits until the command has left the prompt.
  void enter(const std::string& command) {
    s.type(command);
    s.key("Return");
  }
  ClientSession s;
};

TEST_F(CommandWindow, EnterRunsTheCommandAndOpensANewPromptBelowIt) {
  enter("6*7");
  ProbeView v;
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.text.find("= 42") != std::string::npos; },
                        10000, &v))
      << v.text;
  EXPECT_NE(v.text.find("> 6*7\n"), std::string::npos) << v.text;
  EXPECT_LT(v.text.find("> 6*7\n"), v.text.find("= 42"));
  EXPECT_TRUE(ends_with(v.text, "\n> ")) << v.text;
  EXPECT_EQ(output_position(v), text_size(v) - 2);
  EXPECT_EQ(cursor(v), text_size(v));

  // An empty command only opens a new prompt.
  size_t prompts = 0;
  for (size_t p = v.text.find("> "); p != std::string::npos; p = v.text.find("> ", p + 1))
    ++prompts;
  s.key("Return");
  ASSERT_TRUE(s.waitFor(
      [&](const ProbeView& p) {
        size_t n = 0;
        for (size_t q = p.text.find("> "); q != std::string::npos; q = p.text.find("> ", q + 1))
          ++n;
        return n == prompts + 1;
      },
      10000, &v))
      << v.text;
  EXPECT_TRUE(ends_with(v.text, "> \n> ")) << v.text;

  // Enter with the cursor up in the output only moves the cursor to the end.
  s.type("1+1");
  s.key("Up");
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return cursor(p) < output_position(p); }, 10000, &v))
      << cursor(v) << " " << output_position(v);
  s.key("Return");
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return cursor(p) == text_size(p); }, 10000, &v));
  EXPECT_TRUE(ends_with(v.text, "> 1+1")) << v.text;
  EXPECT_EQ(v.text.find("= 2"), std::string::npos);
  s.key("Return");
  EXPECT_TRUE(s.waitForText("= 2", 10000));
}

TEST_F(CommandWindow, HistoryKeysWalkBackAndForth) {
  enter("10+1");
  ASSERT_TRUE(s.waitForText("= 11", 10000));
  enter("20+2");
  ASSERT_TRUE(s.waitForText("= 22", 10000));
  struct Step {
    const char* key;
    const char* tail;
  } steps[] = {
      {"ctrl+p", "> 20+2"}, {"ctrl+p", "> 10+1"}, {"ctrl+n", "> 20+2"}, {"ctrl+n", "\n> "}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.key);
    s.key(st.key);
    ProbeView v;
    EXPECT_TRUE(s.waitFor([&](const ProbeView& p) { return ends_with(p.text, st.tail); }, 10000, &v))
        << v.text;
  }
  s.key("ctrl+p");
  s.key("Return");
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& p) {
        size_t first = p.text.find("= 22");
        return first != std::string::npos && p.text.find("= 22", first + 1) != std::string::npos;
      },
      10000));
}

TEST_F(CommandWindow, OutputLandsAbovePromptAndHalfTypedCommand) {
  s.type("3+");
  // Two clicks into the graphics window: focus, then a location message.
  s.click(300, 200);
  s.click(300, 200);
  ProbeView v;
  ASSERT_TRUE(s.waitForText("Loc: ", 10000));
  v = s.probe();
  EXPECT_TRUE(ends_with(v.text, "\n> 3+")) << v.text;
  EXPECT_LT(v.text.find("Loc: "), v.text.rfind("> 3+"));
  // Back in the command window, the half-typed command is still there to finish.
  s.click(kCommandEndX, kCommandEndY);
  s.type("4");
  s.key("Return");
  EXPECT_TRUE(s.waitForText("= 7", 10000));
}

TEST_F(CommandWindow, LinesShowFromTheirFirstCharacterAfterWideCommandsAndOutput) {
  // Wider than the window: the view scrolls sideways while it is typed.
  const std::string wide(100, 'w');
  s.type("print \"" + wide + "\";");
  ProbeView v;
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return xscroll(p) > 0; }, 10000, &v)) << v.text;
  s.key("Return");
  EXPECT_TRUE(s.waitFor(
      [&](const ProbeView& p) {
        return p.text.find("\n" + wide + "\n") != std::string::npos && xscroll(p) == 0;
      },
      10000, &v))
      << "scrolled " << xscroll(v) << " pixels";
  // A one-character line stays in view.
  enter("print 1;");
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return ends_with(p.text, "\n1\n> ") && xscroll(p) == 0; }, 10000,
      &v))
      << "scrolled " << xscroll(v) << " pixels";
  // The cursor at the end of the wide output line scrolls the view; output arriving
  // brings the line starts back.
  s.key("Up Up Up End");
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return xscroll(p) > 0; }, 10000, &v)) << v.text;
  s.click(300, 200);
  s.click(300, 200);
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) {
        return p.text.find("Loc: ") != std::string::npos && xscroll(p) == 0;
      },
      10000, &v))
      << "scrolled " << xscroll(v) << " pixels";
}

TEST_F(CommandWindow, LongOutputDropsTheOldestTextAndKeepsThePrompt) {
  enter("5+5");
  ASSERT_TRUE(s.waitForText("= 10", 10000));
  // 300 lines of 80 characters: well past 20000.
  enter(
      "int i = 0; while (i < 300) { print \"line\", i, \" "
      "..................................................................\"; i = i + 1; }");
  ProbeView v;
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& p) { return p.text.find("line299 ") != std::string::npos; }, 10000, &v))
      << v.text.substr(v.text.size() > 400 ? v.text.size() - 400 : 0);
  EXPECT_LE(text_size(v), 20000 + 200);
  EXPECT_LE(output_position(v), 20000);
  EXPECT_EQ(v.text.find("= 10"), std::string::npos);  // the oldest output is gone
  EXPECT_EQ(v.text.find("line0 "), std::string::npos);
  EXPECT_TRUE(ends_with(v.text, "\n> ")) << v.text.substr(v.text.size() - 100);
  EXPECT_EQ(output_position(v), text_size(v) - 2);
  // The window still takes commands after trimming.
  enter("8+1");
  EXPECT_TRUE(s.waitForText("= 9", 10000));
}

}  // namespace
