// World files, the wall segment list and the grid of wall buckets.
#include "world.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "robot.h"
#include "simdefs.h"

// Above this many buckets a grid is not built (a mistyped width must not take the memory).
constexpr long WORLD_BUCKETS_MAX = 65536;

simworld world = {0, 0, 0, 0, 2500.0f, 0, 0, nullptr, {0, 0, nullptr}, 0, 0, 0};
float locality = 8000.0f;
buclist* cur_seg_list = nullptr;
int count = 0;
char namebuf[WORLD_TEXT_MAX] = "";
char world_dir[WORLD_TEXT_MAX] = "";

// Origin frames of the world file being read: rstack[0] is the base, set to the identity by
// load_file, and rstack[origin] maps every wall line. Frames above origin keep stale values until
// a push overwrites them.
static rotm rstack[ORIGIN_STACK_MAX];
static int origin = 0;  // index of the top of the origin stack
static char outbuf[WORLD_TEXT_MAX] = "";

// Storage behind world.b, world.ss and the segments. A rebuilt grid releases all three:
// every segment of the old world is referenced only by the old grid and list.
static std::vector<buclist> grid_store;
static std::vector<seg*> list_store;
static std::deque<seg> seg_store;

// Truncation toward zero, held within int range so that coordinates of any size are safe.
static int trunc_int(double v) {
  // The negated test also sends NaN to the lower bound; 3.7 gives 3, -3.7 gives -3 and 5e9 gives
  // 2000000000.
  if (!(v > -2.0e9)) return -2000000000;
  if (v > 2.0e9) return 2000000000;
  return (int)v;
}

static void release_world() {
  grid_store.clear();
  list_store.clear();
  seg_store.clear();
  world.b = nullptr;
  world.ss = {0, 0, nullptr};
  // The old buckets are gone; the next set_current_segs picks one of the new grid.
  cur_seg_list = nullptr;
}

void clear_world_grid() {
  release_world();
  world.x = 0;
  world.y = 0;
  world.local = 2500.0f;
}

void reset_world() {
  release_world();
  world.local = locality;
  // One bucket more than the box needs after truncation: w 20000 and local 8000 give trunc(3.5) =
  // 3 buckets, reaching 24000. A negative size gives a negative count, clamped to 0.
  double nx = std::trunc((double)world.w / world.local + 1);
  double ny = std::trunc((double)world.h / world.local + 1);
  if (nx < 0) nx = 0;
  if (ny < 0) ny = 0;
  // The product is taken in doubles, so a huge width cannot overflow before this check; a rejected
  // grid becomes 0 x 0 with world.b null.
  if (nx * ny > (double)WORLD_BUCKETS_MAX) {
    std::printf("World too large for the wall buckets (%.0f x %.0f buckets, at most %ld): "
                "its walls are drawn but not sensed\n",
                nx, ny, WORLD_BUCKETS_MAX);
    std::fflush(stdout);
    nx = 0;
    ny = 0;
  }
  world.x = (int)nx;
  world.y = (int)ny;
  grid_store.assign((size_t)world.x * (size_t)world.y, buclist{});
  for (buclist& bl : grid_store) {
    bl.n = 0;
    bl.max = BUCKET_MAX;
  }
  world.b = grid_store.empty() ? nullptr : grid_store.data();
  list_store.assign(WORLD_LIST_MAX, nullptr);
  world.ss = {0, WORLD_LIST_MAX, list_store.data()};
  world.orx = 0;
  world.ory = 0;
  world.orth = 0;
}

// No bounds check: callers keep 0 <= i < world.x and 0 <= j < world.y, with a grid built.
buclist* bucket(int i, int j) { return &world.b[i + j * world.x]; }

seg* add_to_world(float x1, float y1, float x2, float y2, int edge) {
  // Orders the ends by y, then by x, so the stored segment has x1 <= x2, and y1 <= y2 when x1 ==
  // x2; (5, 0)-(3, 10) becomes (3, 10)-(5, 0).
  if (y2 < y1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  // std::deque keeps its elements' addresses on push_back, so the pointers held by world.ss and
  // the buckets stay valid as walls are added.
  seg_store.push_back(seg{});
  seg* s = &seg_store.back();
  s->x1 = x1;
  s->y1 = y1;
  s->x2 = x2;
  s->y2 = y2;
  set_seg_params(s);
  s->edge = edge;
  push_ptr(s, &world.ss);
  add_to_buffer(s);
  return s;
}

void add_to_buffer(seg* s) {
  float l = world.local;
  if (!(l > 0) || world.x <= 0 || world.y <= 0) return;
  // The bucket test runs on a copy moved into grid coordinates (relative to x0, y0); the stored
  // segment keeps world coordinates.
  seg c = *s;
  c.x1 -= world.x0;
  c.y1 -= world.y0;
  c.x2 -= world.x0;
  c.y2 -= world.y0;
  set_seg_params(&c);
  float xmax = c.x1 > c.x2 ? c.x1 : c.x2;
  float xmin = c.x1 > c.x2 ? c.x2 : c.x1;
  float ymax = c.y1 > c.y2 ? c.y1 : c.y2;
  float ymin = c.y1 > c.y2 ? c.y2 : c.y1;
  // Candidates span the bounding box plus a margin: with l 8000 and x from 9000 to 12000, i0 = 1 -
  // 1 = 0 and i1 = trunc(2.5) + 2 = 4, clamped to world.x. Each candidate whose centre passes
  // within_dist_to_seg at distance l gets the segment.
  int i0 = trunc_int((double)xmin / l) - 1;
  if (i0 < 0) i0 = 0;
  int i1 = trunc_int((double)xmax / l + 1) + 2;
  if (i1 > world.x) i1 = world.x;
  int j0 = trunc_int((double)ymin / l) - 1;
  if (j0 < 0) j0 = 0;
  int j1 = trunc_int((double)ymax / l + 1) + 2;
  if (j1 > world.y) j1 = world.y;
  for (int i = i0; i < i1; i++) {
    for (int j = j0; j < j1; j++) {
      if (within_dist_to_seg(i * l + l / 2, j * l + l / 2, &c, l)) push_aptr(s, bucket(i, j));
    }
  }
}

void set_current_segs() {
  if (!(world.local > 0) || !world.b) {
    cur_seg_list = nullptr;
    return;
  }
  // Truncation toward zero puts a robot less than one bucket left of or below x0, y0 into column
  // or row 0: x - x0 = -4000 with local 8000 gives -0.5, so i = 0.
  int i = trunc_int(((double)fennick.x - world.x0) / world.local);
  int j = trunc_int(((double)fennick.y - world.y0) / world.local);
  if (i >= 0 && j >= 0 && i < world.x && j < world.y)
    cur_seg_list = bucket(i, j);
  else
    cur_seg_list = nullptr;
}

void shorten(const char* name) {
  const char* base = name;
  // The base starts after the last '/' or '\\', so both separators count; a name ending in one
  // gives an empty base.
  for (const char* p = name; *p; p++) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  // A longer base name is cut: namebuf only names the file in messages.
  cut_text(namebuf, sizeof namebuf, "%s", base);
}

// (px, py) maps to (c px + s py + x, -s px + c py + y): with th = pi/2, x = 100 and y = 0, the
// point (1, 0) goes to (100, -1).
void c_rotm(rotm* rm, float x, float y, float th) {
  float c = (float)std::cos((double)th);
  float s = (float)std::sin((double)th);
  *rm = rotm{c, s, x, -s, c, y, 0, 0, 1};
}

// The operands are copied first because rm3 may be rm1 or rm2, as it is in change_origin.
void mult_rotm(const rotm* rm1, const rotm* rm2, rotm* rm3) {
  const float a[3][3] = {{rm1->a11, rm1->a12, rm1->a13},
                         {rm1->a21, rm1->a22, rm1->a23},
                         {rm1->a31, rm1->a32, rm1->a33}};
  const float b[3][3] = {{rm2->a11, rm2->a12, rm2->a13},
                         {rm2->a21, rm2->a22, rm2->a23},
                         {rm2->a31, rm2->a32, rm2->a33}};
  float r[3][3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
  *rm3 = rotm{r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]};
}

void trans_rm_coords(float* x, float* y, const rotm* rm) {
  float px = *x;
  float py = *y;
  *x = rm->a11 * px + rm->a12 * py + rm->a13;
  *y = rm->a21 * px + rm->a22 * py + rm->a23;
}

void new_origin(int x, int y, int th) {
  if (origin + 1 >= ORIGIN_STACK_MAX) {
    std::printf("World file: origin stack full (%d frames), push ignored\n", ORIGIN_STACK_MAX);
    std::fflush(stdout);
    return;
  }
  rotm m;
  c_rotm(&m, (float)x, (float)y, (float)(th * SIM_DEG_TO_RAD));
  // The new frame is the parent times the local transform, so a wall point is mapped by the push's
  // own offset and angle first, then by every enclosing frame.
  mult_rotm(&rstack[origin], &m, &rstack[origin + 1]);
  origin++;
}

void pop_origin() {
  if (origin == 0) {
    std::printf("World file: pop at the base of the origin stack ignored\n");
    std::fflush(stdout);
    return;
  }
  origin--;
}

void change_origin(int x, int y, int th) {
  rotm m;
  c_rotm(&m, (float)x, (float)y, (float)(th * SIM_DEG_TO_RAD));
  // Changes the top frame in place instead of nesting, so a later pop discards it; at depth 0 it
  // alters the base frame.
  mult_rotm(&rstack[origin], &m, &rstack[origin]);
}

int origin_depth() { return origin; }

int proc_line(const char* line) {
  int a = 0, b = 0, c = 0, d = 0;
  // The first test that matches wins. sscanf's literal text must match, so "origin 5" with one
  // number falls through to the later tests. Any line that begins with "pop" pops. Returns 0 for a
  // line that no test matches.
  if (line[0] == ';') return 1;
  if (std::sscanf(line, "origin %d %d", &a, &b) == 2) {
    world.x0 = (float)a;
    world.y0 = (float)b;
    return 1;
  }
  if (std::sscanf(line, "width %d", &a) == 1) {
    world.w = (float)a;
    return 1;
  }
  if (std::sscanf(line, "height %d", &a) == 1) {
    world.h = (float)a;
    return 1;
  }
  // The angle is in degrees: it is converted to radians for jump_robot and kept in degrees in
  // orth.
  if (std::sscanf(line, "position %d %d %d", &a, &b, &c) == 3) {
    jump_robot((float)a, (float)b, (float)(c * SIM_DEG_TO_RAD));
    world.orx = (float)a;
    world.ory = (float)b;
    world.orth = (float)c;
    set_current_segs();
    return 1;
  }
  if (std::sscanf(line, "push %d %d %d", &a, &b, &c) == 3) {
    new_origin(a, b, c);
    return 1;
  }
  if (std::strncmp(line, "pop", 3) == 0) {
    pop_origin();
    return 1;
  }
  if (std::sscanf(line, "change %d %d %d", &a, &b, &c) == 3) {
    change_origin(a, b, c);
    return 1;
  }
  if (std::sscanf(line, "%d %d %d %d", &a, &b, &c, &d) == 4) {
    float x1 = (float)a, y1 = (float)b, x2 = (float)c, y2 = (float)d;
    trans_rm_coords(&x1, &y1, &rstack[origin]);
    trans_rm_coords(&x2, &y2, &rstack[origin]);
    if (x1 == x2 && y1 == y2) {
      // Kept and counted like any wall line, but a point has no line to touch.
      std::printf("World file: zero-length wall at (%d, %d) is never hit\n", a, b);
      std::fflush(stdout);
    }
    add_to_world(x1, y1, x2, y2, 0);
    count++;
    return 1;
  }
  return 0;
}

int load_file(const char* name) {
  if (!name) return 0;
  // Each load starts at the identity base frame, so pushes left open by a previous file have no
  // effect.
  origin = 0;
  c_rotm(&rstack[0], 0, 0, 0);
  shorten(name);
  std::FILE* f = open_regular_file(name);
  if (!f && world_dir[0] != '\0') {
    // The joined path is built without a length limit; outbuf only shows texts.
    std::string path = std::string(world_dir) + name;
    f = open_regular_file(path.c_str());
  }
  if (!f) {
    // Also on standard output: at start-up the parameter file's message follows at
    // once in the same label.
    cut_text(outbuf, sizeof outbuf, "Can't open %s", namebuf);
    hook_world_message(outbuf);
    std::printf("%s\n", outbuf);
    std::fflush(stdout);
    return -1;
  }
  // Count and box are reset only once the file is open, so a failed load leaves the previous
  // world's values.
  count = 0;
  world.w = world.h = world.x0 = world.y0 = 0;
  bool built = false;
  char buf[WORLD_TEXT_MAX];
  while (std::fgets(buf, sizeof buf, f)) {
    // The grid is built once, before the line that follows the one making width and height both
    // positive. reset_world releases every segment stored until then, so wall lines read before
    // that point are dropped.
    if (!built && world.w > 0 && world.h > 0) {
      reset_world();
      built = true;
    }
    proc_line(buf);
  }
  // Box walls get edge 1 and are added after all lines, so a late origin line still moves them;
  // they are not in count. With x0 = y0 = 0, w 20000 and h 10000 they are the four sides of that
  // rectangle.
  if (world.w != 0 || world.h != 0) {
    float x0 = world.x0, y0 = world.y0, w = world.w, h = world.h;
    add_to_world(x0, y0, x0 + w, y0, 1);
    add_to_world(x0 + w, y0, x0 + w, y0 + h, 1);
    add_to_world(x0 + w, y0 + h, x0, y0 + h, 1);
    add_to_world(x0, y0 + h, x0, y0, 1);
  }
  cut_text(outbuf, sizeof outbuf, "World: %s  %d segments", namebuf, count);
  hook_world_message(outbuf);
  std::fclose(f);
  hook_update_window();
  hook_redraw_window();
  return 0;
}
