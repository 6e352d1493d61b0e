// A test plug-in loaded after the planner and the localization: every 100 ms it writes
// the planner grid's and the sample set's settings and the localization sliders'
// values to "panels_probe.txt" in the working folder, so that end-to-end tests can
// check what the panels changed. Their variables are looked up by name at each pass.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Qv.h"
#include "QvGrad.h"
#include "QvMonte.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

namespace {

// The value of a plug-in's exported pointer variable; null when it is not loaded.
template <class T>
T* exported(const char* name) {
  T** p = static_cast<T**>(dlsym(RTLD_DEFAULT, name));
  return p ? *p : nullptr;
}

void write_sliders(FILE* out, Fl_Group* g) {
  for (int i = 0; i < g->children(); i++) {
    Fl_Widget* c = g->child(i);
    Fl_Value_Slider* s = dynamic_cast<Fl_Value_Slider*>(c);
    if (s) fprintf(out, "slider %s=%g\n", s->label() ? s->label() : "", s->value());
    if (c->as_group()) write_sliders(out, c->as_group());
  }
}

void dump(const char* path) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* out = fopen(tmp.c_str(), "w");
  if (!out) return;
  QvSamples* s = exported<QvSamples>("montePs");
  if (s) {
    fprintf(out, "samples=%d\n", s->GetNum());
    fprintf(out, "gain=%d\n", s->Gain());
    fprintf(out, "move=%d %d\n", s->move_ds, s->move_da);
    fprintf(out, "display=%d %d %d\n", s->displaySamples ? 1 : 0, s->displayGrid ? 1 : 0,
            s->displayBest ? 1 : 0);
    fprintf(out, "update=%d %d\n", s->updateFlag ? 1 : 0, s->updatePoseFlag ? 1 : 0);
    // How far the farthest sample in use lies from the robot.
    double rx = Qv::robot()->getX(), ry = Qv::robot()->getY(), far = 0;
    for (int i = 0; i < s->ns && i < s->ns_max; i++)
      far = std::max(far, std::hypot(s->Samples[i].getX() - rx, s->Samples[i].getY() - ry));
    fprintf(out, "spread=%.0f\n", far);
    if (s->monte_params) write_sliders(out, static_cast<Fl_Window*>(s->monte_params));
  }
  QvGradGrid* g = exported<QvGradGrid>("my_grad");
  if (g) {
    fprintf(out, "grid=%p\n", static_cast<void*>(g));
    fprintf(out, "status=%d\nactive=%d\n", g->goalStatus, g->doGoal ? 1 : 0);
    fprintf(out, "goal=%.2f %.2f\n", g->goal.getX(), g->goal.getY());
    fprintf(out, "sources=%d %d %d %d\n", g->sonarFlag ? 1 : 0, g->lrfFlag ? 1 : 0,
            g->useArtifacts ? 1 : 0, g->useGridMap ? 1 : 0);
    fprintf(out, "layers=%d %d %d %d\n", g->displayAcc ? 1 : 0, g->displayGrad ? 1 : 0,
            g->displayPath ? 1 : 0, g->displayGoal ? 1 : 0);
    fprintf(out, "gcalc=%d\n", g->gcalcCycleNum);
    fprintf(out, "params=%d\n", g->grad_params ? 1 : 0);
  }
  fclose(out);
  rename(tmp.c_str(), path);
}

class Probe : public QvUTask {
 public:
  Probe() : QvUTask("panels probe", 0) {}
  void process() override {
    Fl::lock();
    dump("panels_probe.txt");
    Fl::unlock();
  }
};

}  // namespace

extern "C" void qvLoadInit() { new Probe(); }
