// Inner parts of the activity language shared by the interpreter, the activity
// register and the file loader.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "QvKestrin.h"

namespace kestrin {

struct Chunk;

// A value of the language: an integer, a float, a pointer with its type code (103,
// 101 pointer to int, 102 pointer to float, or a structure's reference code), a
// string constant, or nothing.
enum { V_STR = -1 };
struct Value {
  int type = QV_VOID;
  QvEvalValue v{};
  const std::string* s = nullptr;
  bool local = false;  // the address of a variable of the running activity
  // For an untyped pointer (103): what its storage holds, QV_INT, QV_FLOAT or a
  // structure's code, or 0 when the interpreter cannot know (a plug-in's pointer). It
  // turns back into a typed pointer or reference of that kind only, so that a script
  // never reaches past storage it owns or a plug-in handed out as that kind.
  int holds = 0;
};

// The state of one running piece of code: a top-level statement or an activity.
class Vm {
 public:
  enum Status { kDone, kWait, kBudget, kError };
  Vm(std::shared_ptr<Chunk> chunk, int activityId, int depth);
  ~Vm();
  // Runs until the code ends, waits, has used budget instructions, or fails.
  Status run(long budget);
  void setLocal(int slot, const Value& v);

  int waitCycles = 0;
  bool returned = false;  // ended by a return statement
  int line = 0;  // line of the instruction being run
  std::string error;
  const std::string& source() const;

 private:
  bool fail(const std::string& msg);
  std::shared_ptr<Chunk> chunk_;
  std::vector<Value> locals_;
  std::vector<Value> stack_;
  size_t pc_ = 0;
  int activityId_;
  int depth_;
};

struct ActDef {
  std::string name;
  std::vector<int> paramTypes;
  std::shared_ptr<Chunk> chunk;
};

// Runs source text statement by statement in the calling thread; errors are reported
// as "source:line: message" and end the run. echo reports lone expressions' values.
// Returns 0, or -1 after an error.
int runText(const std::string& text, const std::string& source, bool echo, int depth);

// Converts v for a slot or parameter of the given type code; false when it cannot.
bool convert(const Value& v, int type, Value* out);
std::string typeName(int type);
// A value's type for messages: an untyped pointer says what it points at when known.
std::string typeName(const Value& v);

// The activity register (QvActivity.cpp).
// Starts an activity running def with the given arguments; returns its id.
int startActivity(const std::shared_ptr<ActDef>& def, const std::vector<Value>& args, int parentId);
// Reports an error of a statement or activity through the message stream.
void reportError(const std::string& source, int line, const std::string& msg);

// File loading (QvLoader.cpp); depth counts nested loads.
int loadActivityFile(const char* name, int depth);
// Reads a world file into the current map (QvArtifact.cpp): added to what the map
// holds, or in its place (replace), in which case a file that cannot be read leaves the
// map as it was.
int loadWorldFile(const char* path, bool replace);

}  // namespace kestrin
