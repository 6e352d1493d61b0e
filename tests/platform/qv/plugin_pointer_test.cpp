// The localization and planner plug-ins loaded for real, and activity files that hand
// their pointer arguments storage or objects of another kind than the plug-in's C++
// type: each such call is an error at its line that ends the file, before the plug-in
// reads or writes anything; the right kinds keep working.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <typeinfo>

#include "Qv.h"
#include "QvGrad.h"
#include "capture_stream.h"
#include "test_env.h"

// The planner grid's map, which it reads from its robot-thread steps (a friend of the
// grid). The test links no planner: the sanitizer's check of the grid's dynamic type
// would need its type information.
class QvGradGridProbe {
 public:
  __attribute__((no_sanitize("vptr"))) static QvGrid* gridMap(QvGradGrid* g) { return g->gridMap; }
};

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class PluginPointers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Qv::init();
    dir_ = new std::string(testsupport::make_temp_dir("qv-plugin-ptr"));
    qvLoadDirectory = *dir_;
    qvMapDirectory = testsupport::data_dir() + "/worlds";
  }
  // Writes text as myStartup.act and loads it; what it reported.
  std::string runFile(const std::string& text) {
    std::ofstream(*dir_ + "/myStartup.act") << text;
    out.take();
    qvLoadActivityFile("myStartup.act");
    return out.take();
  }
  static QvGradGrid* planner() {
    auto g = static_cast<QvGradGrid**>(dlsym(RTLD_DEFAULT, "my_grad"));
    return g ? *g : nullptr;
  }
  static std::string* dir_;
  CaptureStream out;
};
std::string* PluginPointers::dir_ = nullptr;

struct Refusal {
  const char* file;
  const char* error;  // the last line reported
};

TEST_F(PluginPointers, WrongKindIsAnErrorAtItsLineAndNothingIsReadOrWritten) {
  std::string setUp = runFile("load \"liblocalize.so\"; load \"libgrad.so\"; load \"lab.wld\";\n"
                              "qvGradInit(); mcSonarInit(); print \"ready\";\n");
  ASSERT_TRUE(has(setUp, "ready\n")) << setUp;
  QvGradGrid* grad = planner();
  ASSERT_NE(nullptr, grad);
  ASSERT_EQ(nullptr, QvGradGridProbe::gridMap(grad));

  const Refusal refusals[] = {
      // The two float results would overwrite the start of the sample set.
      {"mcSonarInit();\nptr p = mcGetObject();\nqvGetNearestWall(1000.0, 1000.0, 0.0, 0, p, p);\n"
       "print \"after\";\n",
       "myStartup.act:3: argument 5 of 'qvGetNearestWall' must be pointer to float, not pointer "
       "to QvSamples\n"},
      // Float bits into ints.
      {"int i = 0; int j = 0;\nqvGetNearestWall(2000, 3000, 0, 3, &i, &j); print i;\nprint \"after\";\n",
       "myStartup.act:2: argument 5 of 'qvGetNearestWall' must be pointer to float, not pointer "
       "to int\n"},
      {"float d = 0; int j = 0;\nqvGetNearestWall(2000, 3000, 0, 3, &d, &j); print d;\n",
       "myStartup.act:2: argument 6 of 'qvGetNearestWall' must be pointer to float, not pointer "
       "to int\n"},
      // The planner would read a grid past a script int from its robot-thread steps.
      {"int i = 0;\nqvGradSetMap(&i);\nqvGradSetGoal(3000, 3000);\nprint \"after\";\n",
       "myStartup.act:2: argument 1 of 'qvGradSetMap' must be pointer to QvGrid, not pointer to int\n"},
      {"float f = 0;\n\nqvGradSetMap(&f); print \"after\";\n",
       "myStartup.act:3: argument 1 of 'qvGradSetMap' must be pointer to QvGrid, not pointer to float\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.file);
    std::string got = runFile(r.file);
    size_t n = std::string(r.error).size();
    EXPECT_EQ(r.error, got.size() >= n ? got.substr(got.size() - n) : got) << got;
    EXPECT_FALSE(has(got, "after")) << got;
    EXPECT_EQ(nullptr, QvGradGridProbe::gridMap(grad));
  }

  // The client goes on: the sample set is whole, and the right kinds still work.
  EXPECT_TRUE(has(runFile("mcSonarInit(); print \"rebuilt\";\n"), "rebuilt\n"));
  std::string got = runFile(
      "float d = 0; float a = 0;\nqvGetNearestWall(2000, 3000, 0, 3, &d, &a);\n"
      "print d > 0, \" \", d <= 3000;\n");
  EXPECT_EQ("1 1\n", got);

  // The sample set is a grid: the planner may use the localization's grid as its map.
  EXPECT_EQ("", runFile("qvGradSetMap(mcGetObject());\n"));
  QvGrid* map = QvGradGridProbe::gridMap(grad);
  ASSERT_NE(nullptr, map);
  EXPECT_TRUE(has(typeid(*map).name(), "SonarSamples")) << typeid(*map).name();
  EXPECT_NE(nullptr, map->grid);
  EXPECT_EQ(100, map->getGridRes());
  EXPECT_EQ("", runFile("qvGradSetMap(0);\n"));
  EXPECT_EQ(nullptr, QvGradGridProbe::gridMap(grad));
}

}  // namespace
