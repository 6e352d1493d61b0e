// The graphics window of the main frame: a double-buffered FLTK window that shows the
// robot's world from above and implements the core drawing interface QvWin.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>

#include <atomic>
#include <mutex>
#include <vector>

#include "QvDrawable.h"
#include "QvWin.h"
#include "ZrPose.h"

class QvWindow : public Fl_Double_Window, public QvWin {
 public:
  QvWindow(int x, int y, int w, int h, double s);
  ~QvWindow() override;

  void Vector(double x1, double y1, double x2, double y2) override;
  void Vector(double x1, double y1, double x2, double y2, ZrPose* p) override;
  void Rectangle(double x1, double y1, double x2, double y2) override;
  void Rectangle(double x1, double y1, double x2, double y2, ZrPose* p) override;
  void CRectangle(double x, double y, double width, double height) override;
  void CRectangle(double x, double y, double width, double height, ZrPose* p) override;
  void Point(double x, double y) override;
  void Point(double x, double y, ZrPose* p) override;
  void Circle(double x, double y, double r) override;
  void Circle(double x, double y, double r, ZrPose* p) override;
  void Text(const char* str, double x, double y) override;
  void Text(const char* str, double x, double y, ZrPose* p) override;
  void Add(QvDrawable* d) override;
  void Scale(double z) override;
  void Center(double x, double y) override;
  void PenColor(int c) override;
  void Transform(ZrPose* p) override;
  void Rotate(double th) override;
  void Coords(double* x, double* y, int i, int j) override;

  // Centres on the reference pose's world position; nothing without one.
  void Center();
  void Zoom(double f);
  void setOnscreen(bool val);
  // Called once per robot cycle by the "Window update" task.
  void Process();
  // Window thread: carries out the follow step and the redraw that Process asked
  // for; true when there was one.
  bool ServiceRedraw();
  void Remove(QvDrawable* d);
  double Offx() const { return offx; }
  double Offy() const { return offy; }
  void Pan(double h, double v);

  int displayCycle;
  bool displayLocal;
  bool displayRobot;
  bool controlRobot;
  double x_origin = 0;
  double y_origin = 0;
  double x_size = 0;
  double y_size = 0;
  ZrPose* ourTrPose = nullptr;
  double offx = 0;
  double offy = 0;
  double scale = 1;
  double iscale = 1;
  double cs = 1;
  double sn = 0;

 protected:
  void draw() override;

 private:
  int handle(int e) override;
  void mouseDispatch(int x, int y, int state);
  int keyDispatch(int key, int state);
  // Maps a point given relative to p (null: the robot's pose) to world coordinates.
  void toPixel(double x, double y, double* X, double* Y) const;
  void toWorld(ZrPose* p, double x, double y, double* wx, double* wy);
  std::vector<QvDrawable*> drawablesSnapshot();

  std::vector<QvDrawable*> dlist;
  double th = 0;
  double tcs = 1;
  double tsn = 0;
  int cycle = 0;
  int prevcolor = 0;

 public:
  const Fl_Menu_Item* onscreen_item = nullptr;

 private:
  // The drawable list is also changed from other threads (panel builders).
  std::mutex dlistLock;
  // Set by Process in the robot thread; taken by the window thread, which never
  // makes the robot thread wait for the window lock.
  std::atomic<bool> redrawRequested{false};
};

// Menu callbacks of the graphics window (user data: the window, or a range device).
void load_world_cb(Fl_Widget* w, void* d);
void shrink_cb(Fl_Widget* w, void* d);
void grow_cb(Fl_Widget* w, void* d);
void center_cb(Fl_Widget* w, void* d);
void local_cb(Fl_Widget* w, void* d);
void rate_cb(Fl_Widget* w, void* d);
void visible_cb(Fl_Widget* w, void* d);
