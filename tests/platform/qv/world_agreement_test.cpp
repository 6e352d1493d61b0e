// One world file serves both programs: the client's map must hold the walls the
// simulator stores, in the same order, for the bundled worlds and for a file that uses
// every keyword, nested frames and over-long lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Qv.h"
#include "capture_stream.h"
#include "robot.h"
#include "test_env.h"
#include "world.h"

namespace {

// Removes the world first, so the list holds only this file's walls. It then copies the wall
// artifacts in list order and skips artifacts of every other type.
std::vector<QvVector> clientWalls(const std::string& path) {
  qvRemoveWorld();
  EXPECT_EQ(0, qvLoadWorldFile(path.c_str()));
  std::vector<QvVector> out;
  QvList* list = QvArtifactList::current()->Artifacts();
  for (int i = 0; i < list->getNum(); ++i) {
    QvArtifact* a = static_cast<QvArtifact*>(list->getObjs()[i]);
    if (a->type == QV_ART_WALL) out.push_back(static_cast<QvWall*>(a)->v);
  }
  return out;
}

std::vector<QvVector> simulatorWalls(const std::string& path) {
  // The simulator is set up again before each load.
  setup_sim_robot();
  EXPECT_EQ(0, load_file(path.c_str()));
  std::vector<QvVector> out;
  for (int i = 0; i < world.ss.n; ++i) {
    // Segments are read in the order the simulator stores them.
    const seg* s = world.ss.arr[i];
    out.push_back(QvVector(s->x1, s->y1, s->x2, s->y2));
  }
  return out;
}

TEST(WorldAgreement, ClientMapHoldsTheSimulatorsWalls) {
  CaptureStream out;
  std::string dir = testsupport::make_temp_dir("qv-agree");
  std::string tricky = dir + "/tricky.wld";
  // The over-long lines are made by padding: one is a comment with 98 extra characters, the other
  // pads two walls apart with 90 spaces. Both programs must read the same walls from these lines.
  std::ofstream(tricky) << "; every keyword\n"
                           "width 12000\n"
                           "height 9000\n"
                           "origin -500 -700\n"
                           "position 1000 1000 45\n"
                           "  100 200 -300 400\n"
                           "push 2000 1000 30\n"
                           "0 0 1000 0\n"
                           "push 500 0 -90\n"
                           "0 0 0 800 trailing words\n"
                           "change 100 100 45\n"
                           "10 10 600 10\n"
                           "pop\n"
                           "1000 1000 1000 0\n"
                           "popular words pop the frame too\n"
                           "5 5 5\n"
                           "garbage 1 2 3 4\n"
                        << ";" << std::string(98, 'x') << "3000 3000 4000 3500\n"
                        << "7000 100 7000 900" << std::string(90, ' ') << "8000 100 8500 100\n";
  std::vector<std::string> files = {tricky};
  for (const char* w : {"box.wld", "office.wld", "room.wld", "lab.wld"})
    files.push_back(testsupport::data_dir() + "/worlds/" + w);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::vector<QvVector> sim = simulatorWalls(f);
    std::vector<QvVector> client = clientWalls(f);
    // Stops an empty result on both sides from passing the comparison.
    ASSERT_FALSE(sim.empty());
    // Walls are compared index by index, so the count and the order must both match.
    ASSERT_EQ(sim.size(), client.size());
    for (size_t i = 0; i < sim.size(); ++i) {
      SCOPED_TRACE(i);
      // The simulator computes in single precision.
      EXPECT_NEAR(sim[i].x1, client[i].x1, 0.05);
      EXPECT_NEAR(sim[i].y1, client[i].y1, 0.05);
      EXPECT_NEAR(sim[i].x2, client[i].x2, 0.05);
      EXPECT_NEAR(sim[i].y2, client[i].y2, 0.05);
    }
  }
  // Leaves the client map empty for the tests that follow.
  qvRemoveWorld();
}

}  // namespace
