// The activity display: keeps a browser's lines in step with the activity list, one
// indented line per activity, and interrupts or resumes one on a double click.
#include "fldisp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "ZrFunctor.h"

#include <FL/Fl.H>

namespace {

// Lines are cut to 99 characters plus the terminator; indentation stops at 40 blanks, that is
// level 20.
constexpr int kLineSize = 100;
constexpr int kMaxIndent = 40;
// set_text fills and returns this one buffer, and each call overwrites it, so a caller must use
// the text before the next call.
char line_text[kLineSize];
// This is a zero-terminated list of column widths: text before the first tab takes 130 pixels, and
// the state or priority after it takes the rest.
int column_widths[] = {130, 0};

bool is_stopped(int state) { return state == QV_STATE_SUSPEND || state == QV_STATE_INTERRUPT; }

// Each browser line carries its activity's id in its data pointer, and lines are matched by id
// because the activity list is fetched anew on each pass.
void* id_data(const QvActTask* t) { return reinterpret_cast<void*>(static_cast<intptr_t>(t->id)); }
int data_id(void* d) { return static_cast<int>(reinterpret_cast<intptr_t>(d)); }

// Appends a formatted tail to a 100-character buffer, cut at its end.
template <class... A>
void append(char* buffer, const char* format, A... args) {
  // strnlen stops at 99, so an unterminated buffer is not overrun; with 99 used, snprintf has room
  // for the terminator only.
  size_t used = strnlen(buffer, kLineSize - 1);
  snprintf(buffer + used, kLineSize - used, format, args...);
}

}  // namespace

void set_state(char* buffer, int state) {
  static const char* const kTexts[] = {"\t[init]",    "\t[suspend]",   "\t[resume]",
                                       "\t[success]", "\t[failure]",   "\t[timeout]",
                                       "\t[remove]",  "\t[interrupt]", "\t[inactive]"};
  if (state >= 0 && state <= 8)
    append(buffer, "%s", kTexts[state]);
  else if (state >= 10)
    append(buffer, "\t[line %d]", state - 9);
  else
    append(buffer, "\t[%d]", state);
}

void set_action_state(char* buffer, QvActTask* task) {
  append(buffer, " %d\t@f@B1        ", task->priority);
}

// The line starts with a five-character prefix, @i or @b (italic when stopped) and then @C1 or @C0
// (actions coloured), followed by two blanks per level; level_of relies on that prefix length.
char* set_text(int level, QvActTask* task) {
  int indent = 2 * level;
  if (indent > kMaxIndent) indent = kMaxIndent;
  if (indent < 0) indent = 0;
  snprintf(line_text, kLineSize, "@%c@C%c%*s%s", is_stopped(task->processState) ? 'i' : 'b',
           task->type == QV_TASK_ACTION ? '1' : '0', indent, "", task->name.c_str());
  if (task->type == QV_TASK_ACTION && !is_stopped(task->processState))
    set_action_state(line_text, task);
  else
    set_state(line_text, task->processState);
  return line_text;
}

int level_of(const char* text) {
  // Blanks are counted after the five-character prefix, so level 3 has 6 blanks and gives 6 / 2 =
  // 3; a null or too short text counts as top level.
  if (!text || strlen(text) < 5) return 0;
  int blanks = 0;
  for (const char* c = text + 5; *c == ' '; c++) blanks++;
  return blanks / 2;
}

QvActivityFrame::QvActivityFrame(int w, int h, bool task) : Fl_Window(w, h, "Activity Display") {
  actBrowser = new Fl_Select_Browser(0, 0, w, h);
  resizable(actBrowser);
  actBrowser->scrollbar_right();
  actBrowser->column_widths(column_widths);
  actBrowser->callback(actions_cb);
  end();
  if (task && Qv::robot())
    Qv::robot()->addUserTask("Activity frame update", 1000,
                             new ZrFunctorC<QvActivityFrame>(this, &QvActivityFrame::Process),
                             nullptr);
}

QvActivityFrame::~QvActivityFrame() = default;

void QvActivityFrame::Process() {
  // Only every second call refreshes: with passCount at 0, the call returns and leaves 1, and the
  // next call does the work and resets it to 0.
  int taken = passCount++;
  if (taken <= 0) return;
  passCount = 0;
  acts = QvActRegister::getActList();
  // disp marks the activities already shown; any still at 0 after the walk get new lines.
  for (QvActTask& t : acts) t.disp = 0;
  int line = 1;
  while (line <= actBrowser->size()) line = CheckLevel(0, line);
  for (QvActTask& t : acts)
    if (!t.dad && t.disp == 0) NewAll(0, actBrowser->size() + 1, &t);
}

int QvActivityFrame::CheckLevel(int level, int line) {
  QvActTask* task = acts.findId(data_id(actBrowser->data(line)));
  // A line whose activity has left the list is removed together with its deeper lines, and the
  // same index then holds the next line.
  if (!task) {
    DeleteAll(line);
    return line;
  }
  Update(level, line, task);
  line++;
  // The deeper lines that follow are this activity's children; unshown children are inserted after
  // them, and the line after the whole subtree is returned.
  while (line <= actBrowser->size() && level_of(actBrowser->text(line)) > level)
    line = CheckLevel(level + 1, line);
  for (QvActTask& t : acts)
    if (t.dad == task && t.disp == 0) line = NewAll(level + 1, line, &t);
  return line;
}

int QvActivityFrame::NewAll(int level, int line, QvActTask* task) {
  New(level, line, task);
  line++;
  for (QvActTask& t : acts)
    if (t.dad == task) line = NewAll(level + 1, line, &t);
  return line;
}

void QvActivityFrame::New(int level, int line, QvActTask* task) {
  actBrowser->insert(line, set_text(level, task), id_data(task));
}

void QvActivityFrame::Update(int level, int line, QvActTask* task) {
  task->disp = 1;
  const char* text = set_text(level, task);
  const char* old = actBrowser->text(line);
  // The text is set only when it has changed, so unchanged lines are left alone.
  if (strcmp(old ? old : "", text) != 0) actBrowser->text(line, text);
}

void QvActivityFrame::DeleteAll(int line) {
  int level = level_of(actBrowser->text(line));
  actBrowser->remove(line);
  while (line <= actBrowser->size() && level_of(actBrowser->text(line)) > level)
    actBrowser->remove(line);
}

void actions_cb(Fl_Widget* w, void*) {
  // A nonzero click count marks a double click; single clicks only select a line.
  if (!Fl::event_clicks()) return;
  Fl_Select_Browser* browser = static_cast<Fl_Select_Browser*>(w);
  int line = browser->value();
  if (line <= 0) return;
  int id = data_id(browser->data(line));
  // Act only on an activity that is still in the list.
  QvActList acts = QvActRegister::getActList();
  QvActTask* task = acts.findId(id);
  if (!task) return;
  if (!is_stopped(task->processState)) {
    qvMessage("Interrupting %s", task->name.c_str());
    qvSuspendTask(task, 0);
  } else {
    qvMessage("Resuming %s", task->name.c_str());
    qvResumeTask(task);
  }
}
