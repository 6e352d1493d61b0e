// Square cells over a rectangle of the map (QvCellIndex) and an occupancy grid of
// unsigned bytes built from the map's walls (QvGrid).
#pragma once
#include <vector>

#include "QvDrawable.h"
#include "QvVector.h"

class ZrPose;
class QvArtifactList;

// Cell index k = iy * xsize + ix; column ix = floor((x - size.x1) / gridres).
class QvCellIndex {
 public:
  QvCellIndex();
  virtual ~QvCellIndex() {}
  // Cell size in millimetres; below 1 mm is refused (message, old size kept). The
  // cell counts follow at the next setSize.
  virtual void setGridRes(int res);

  // Sets the rectangle and the cell counts (every cell that touches it).
  void setSize(const QvVector& bounds);
  int getGridRes() const { return static_cast<int>(gridres); }
  // Index of the cell that holds (x, y); -1 outside the rectangle.
  int grid_index(double x, double y) const;
  // Column and row of (x, y), also outside; true when they lie inside.
  bool grid_coords(double x, double y, int* ix, int* iy) const;
  bool in_bounds(int ix, int iy) const { return ix >= 0 && iy >= 0 && ix < xsize && iy < ysize; }
  bool InBounds(double x, double y) const { return grid_index(x, y) >= 0; }

  int xsize;      // columns
  int ysize;      // rows
  QvVector size;  // the rectangle, millimetres
  double gridres;   // cell size, millimetres
  double igridres;  // 1 / gridres
};

class QvGrid : public QvDrawable, public QvCellIndex {
 public:
  QvGrid();
  ~QvGrid() override;
  QvGrid(const QvGrid&) = delete;
  QvGrid& operator=(const QvGrid&) = delete;

  // Builds the grid over bounds with cells of res mm: every cell whose centre lies
  // within sqrt(d2) mm of a wall of arts (every cell a wall crosses when d2 is 0) gets
  // GridMaxVal, the rest 0; then the smear distance, if any, is applied. arts may be
  // null (an empty grid). 0 on success, -1 when the size is refused (with a message;
  // the grid, cell size and rectangle stay as they were).
  int CreateGrid(double res, const QvVector& bounds, QvArtifactList* arts, double d2);
  // Spreads the values as built linearly down to 0 over d mm around their cells
  // (0: none); a later call starts again from the values as built.
  void GridSmearDist(int d);
  int GridMaxVal() const { return gridmax; }
  void GridMaxVal(int v);  // 1 to 255
  // Value of the cell at (x, y); 0 outside the grid or before it is built.
  int GridVal(double x, double y) const;
  // Moves a pose that lies outside the bounds or within a of an edge to b inside that
  // edge, per axis; true when it moved it.
  bool SetBounds(ZrPose& pose, double a, double b) const;
  // Draws the occupied cells while displayGrid is set.
  void draw(QvWin* w) override;
  void setGridRes(int res) override;

  unsigned char* grid;  // xsize * ysize cells, null until built
  int gridcells;        // cells allocated in grid
  int gridsmear;        // smear distance, millimetres
  int gridmax;          // value of an occupied cell
  bool displayGrid;

 private:
  std::vector<unsigned char> marks_;  // the cells as built, before any smear
};
