// Core tasks run by the core library, and the activity register: every activity of
// the activity language and every core task, as the activity display shows them.
#pragma once
#include <string>
#include <vector>

// States a task or activity shows; values of 10 and above mean "running line
// (state - 9)".
enum {
  QV_STATE_INIT = 0,
  QV_STATE_SUSPEND = 1,
  QV_STATE_RESUME = 2,
  QV_STATE_SUCCESS = 3,
  QV_STATE_FAILURE = 4,
  QV_STATE_TIMEOUT = 5,
  QV_STATE_REMOVE = 6,
  QV_STATE_INTERRUPT = 7,
  QV_STATE_INACTIVE = 8,
  QV_STATE_LINE = 9
};

enum { QV_TASK_ACTIVITY = 7, QV_TASK_CORE = 8, QV_TASK_ACTION = 9 };

// A core task: the core library's thread calls process() every 100 ms, suspended or
// not; processState is the task's own while process() runs. A suspend or resume
// request sets it (1, 7 or 2) between two runs, one request per run in the order
// asked, so a task sees a quick suspend and resume as both; a resume of a task that
// is not suspended changes nothing.
class QvUTask {
 public:
  QvUTask(const char* name, int priority);
  // Takes the task off the list, waiting for a running process() to return.
  virtual ~QvUTask();
  QvUTask(const QvUTask&) = delete;
  QvUTask& operator=(const QvUTask&) = delete;
  virtual void process() {}

  int processState;
  const std::string& getName() const { return name_; }
  int getPriority() const { return priority_; }
  int getId() const { return id_; }

 private:
  std::string name_;
  int priority_;
  int id_;
};

// One entry of an activity-list snapshot.
class QvActTask {
 public:
  int id = 0;               // unique for the life of the process
  QvActTask* dad = nullptr; // parent in the same snapshot; null at the top level
  int dadId = 0;            // the parent's id, 0 when none
  int type = QV_TASK_ACTIVITY;
  int priority = 0;
  int disp = 0;             // scratch mark of the activity display
  std::string name;
  int processState = QV_STATE_INIT;
};

// A snapshot of the activity register, in its order (parents before children).
class QvActList {
 public:
  QvActList() = default;
  QvActList(QvActList&&) = default;
  QvActList& operator=(QvActList&&) = default;
  QvActList(const QvActList&) = delete;
  QvActList& operator=(const QvActList&) = delete;

  int getNum() const { return static_cast<int>(tasks.size()); }
  QvActTask* get(int i) { return &tasks[i]; }
  QvActTask* findId(int id);
  std::vector<QvActTask>::iterator begin() { return tasks.begin(); }
  std::vector<QvActTask>::iterator end() { return tasks.end(); }

  std::vector<QvActTask> tasks;
};

class QvActRegister {
 public:
  // A snapshot of every activity and core task, taken under the register's lock.
  static QvActList getActList();
};

// Interrupt (how 0: state 7) or suspend (how 1: state 1) the task or activity with the
// id of t; 0, or -1 when it is gone.
int qvSuspendTask(QvActTask* t, int how);
// Resume it (state 2, then it runs on; nothing when it is not suspended); 0, or -1
// when it is gone.
int qvResumeTask(QvActTask* t);
