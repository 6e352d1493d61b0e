// The activity language: registration tables, lexer, compiler to a small stack code,
// and the machine that runs it. Top-level statements run one at a time as they are
// read, so a statement may use what a plug-in loaded by an earlier one registered.
#include "Kestrin.h"

#include <cctype>
#include <cerrno>
#include <deque>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace kestrin {

// ---------------------------------------------------------------- registration

namespace {

// One registered script function: the untyped function pointer plus the invoker instantiated for
// its real C++ signature, which together call it with QvEvalValue arguments; rtype and types are
// the script codes from the registration, and OP_CALL converts each script argument to types[i]
// before calling.
struct FnEntry {
  std::string name;
  QvAnyFn fn;
  QvEvalInvoker invoker;
  int rtype;
  std::vector<int> types;
  // What its pointer arguments and result point at (null for the others), and the
  // Value::holds of a pointer it returns.
  std::vector<const QvEvalPointee*> pointees;
  // Filled only when rtype is QV_PTR; OP_CALL copies it into the result, so a later hand-off of
  // that untyped pointer knows what it reaches.
  int retHolds = 0;
};

// One named variable. A plug-in's variable has addr pointing at the plug-in's own storage; a
// script's has addr pointing at storage inside this entry, so the entry must stay alive while code
// may hold that address, which is why entries are shared and retired rather than freed.
struct VarEntry {
  int type;
  void* addr;
  bool script;       // declared by a script; addr points at storage
  QvEvalValue storage{};
  int holds = 0;     // a script pointer's Value::holds, kept with it under the lock;
                     // for a plug-in's pointer variable, what it points at
  const QvEvalPointee* pointee = nullptr;  // a plug-in's pointer variable: its C++ pointee
};

// One field of a registered structure: a byte offset from the record's start and a code of 1, 2 or
// a pointer code; qvAddEvalStruct has checked that it lies within the structure's size.
struct FieldDef {
  std::string name;
  int offset;
  int type;
};

// code equals kFirstStruct plus the entry's position in Registry::structs, so findStruct finds it
// by subtraction alone.
struct StructDef {
  std::string name;
  int code;
  int size;
  std::vector<FieldDef> fields;
};

// Structure codes start above the fixed codes; a reference code is the structure code plus 100, so
// structure 10 has reference 110.
const int kFirstStruct = 10;
// qvAddEvalStruct refuses a new layout once this many are registered.
const int kMaxStructs = 90;  // codes 10..99; references 110..199
// Value::holds of a pointer to an object of a plug-in's C++ type: the types get codes
// from here up, in the order the interpreter meets them.
const int kFirstNative = 1000;

// The tables the interpreter shares between the loading thread, activity threads and plug-ins;
// every access goes under mu, which is recursive so a thread that already holds it may call the
// locking helpers below without deadlock.
struct Registry {
  std::recursive_mutex mu;
  // Shared pointers let OP_CALL copy an entry out and call it after unlocking, while a later
  // registration of the name only replaces the map's entry.
  std::unordered_map<std::string, std::shared_ptr<FnEntry>> fns;
  // findVar hands out the shared entry, so a Vm keeps using an entry even if the name is
  // registered again meanwhile.
  std::unordered_map<std::string, std::shared_ptr<VarEntry>> vars;
  std::deque<StructDef> structs;  // references to entries stay valid
  // Activity definitions by name; a later definition replaces the entry, while an OP_START that
  // already copied the old one starts that.
  std::unordered_map<std::string, std::shared_ptr<ActDef>> acts;
  // Script variables declared again with another type: their storage stays, since
  // code may still hold its address.
  std::vector<std::shared_ptr<VarEntry>> retired;
  // The C++ types plug-ins' pointers point at (codes kFirstNative and up); each entry
  // lives in the plug-in that registered it, and plug-ins stay loaded.
  std::vector<const QvEvalPointee*> natives;
};

// Never destroyed: activity and task threads may use it until the process ends.
Registry& reg() {
  // The static local is initialised once, by whichever thread calls first.
  static Registry* r = new Registry;
  return *r;
}

// Example: structure 12 has reference 112; 105 or 200 is no reference code.
bool isRefCode(int t) { return t >= kFirstStruct + 100 && t < kFirstStruct + 100 + kMaxStructs; }
bool isStructCode(int t) { return t >= kFirstStruct && t < kFirstStruct + kMaxStructs; }
// Pointer codes: the untyped 103, 101 and 102 as made by & on int and float variables, and every
// reference code.
bool isPtrCode(int t) { return t == QV_PTR || t == 101 || t == 102 || isRefCode(t); }
// What the storage behind a typed pointer or reference holds (see Value::holds).
int heldKind(int t) {
  // 101 holds ints, 102 floats, a reference its structure code (112 gives 12); any other code
  // gives 0, meaning the code alone does not tell.
  if (t == 101) return QV_INT;
  if (t == 102) return QV_FLOAT;
  if (isRefCode(t)) return t - 100;
  return 0;
}
// An untyped pointer carries what it holds in the value itself; a typed one says it by its code.
int heldKind(const Value& v) { return v.type == QV_PTR ? v.holds : heldKind(v.type); }

// The Value::holds of a plug-in's pointer to p: QV_INT, QV_FLOAT, QV_VOID (the plug-in
// does not say; also for no pointee at all) or the code of its C++ type.
int pointeeHolds(const QvEvalPointee* p) {
  // A pointer with no pointee information counts as untyped.
  if (p == nullptr) return QV_VOID;
  // int, float and void pointees are told by kind; only class types (kind 0) need a native code.
  if (p->kind != 0) return p->kind;
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // Found by type_info equality, so the same C++ type met through two plug-ins gets one code; the
  // first class type met gets 1000, the next 1001.
  for (size_t i = 0; i < r.natives.size(); ++i)
    if (*r.natives[i]->type == *p->type) return kFirstNative + static_cast<int>(i);
  r.natives.push_back(p);
  return kFirstNative + static_cast<int>(r.natives.size()) - 1;
}

const QvEvalPointee* nativeType(int holds) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // A holds below kFirstNative also fails the test, so codes 1 to 199 and unseen native codes give
  // null.
  size_t i = static_cast<size_t>(holds - kFirstNative);
  return holds >= kFirstNative && i < r.natives.size() ? r.natives[i] : nullptr;
}

std::string nativeName(const QvEvalPointee* p) {
  int status = 0;
  // The demangled name is used for messages, the raw type_info name when demangling fails; free
  // releases the buffer the demangler allocated.
  char* d = abi::__cxa_demangle(p->type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : p->type->name();
  std::free(d);
  return name;
}

// A script value handed to a plug-in as its pointer to p: only null, or a pointer to
// storage of that kind or to an object of that C++ type or one derived from it, as the
// plug-in reads and writes through it as that type. An untyped (void) pointer takes
// only what plug-ins handed out untyped: the interpreter cannot know what it may reach.
bool toPlugin(const Value& v, const QvEvalPointee* p, void** out) {
  // The integer 0 stands for a null pointer of any kind.
  if (v.type == QV_INT && v.v.i == 0) {
    *out = nullptr;
    return true;
  }
  // Numbers other than 0, strings and nothing are refused.
  if (!isPtrCode(v.type)) return false;
  if (v.v.p == nullptr) {
    *out = nullptr;
    return true;
  }
  // Equal holds pass the pointer unchanged: a pointer to int for an int* parameter, or an object
  // for a parameter of exactly its C++ type.
  int held = heldKind(v), want = pointeeHolds(p);
  // Otherwise only an object of a plug-in's class type can still pass, by asking whether the
  // wanted type is a base of the object's type.
  if (held == 0 || held != want) {
    const QvEvalPointee* from = nativeType(held);
    if (from == nullptr || p == nullptr || from->raise == nullptr || p->as == nullptr) return false;
    // as() throws the pointer as the object's own type and catches it as the wanted type; a C++
    // catch of P* takes a pointer to a publicly derived type and adjusts it to the base subobject,
    // so q may differ from v.v.p, and an unrelated type falls to the catch-all and gives null.
    void* q = p->as(from->raise, v.v.p);  // a base of the object's type
    if (q == nullptr) return false;
    *out = q;
    return true;
  }
  *out = v.v.p;
  return true;
}

// Whether a plug-in's pointer to p may carry the pointer-to-int or pointer-to-float
// code: it must point at that in C++ too, or be untyped.
bool pointsAs(int code, const QvEvalPointee* p) { return p->kind == QV_VOID || p->kind == heldKind(code); }

// The name of a pointer that holds what `holds` says, for messages.
std::string heldName(int holds) {
  if (holds == QV_INT) return "pointer to int";
  if (holds == QV_FLOAT) return "pointer to float";
  // Structure codes are named through typeName's reference lookup, so 12 gives the name registered
  // with code 12.
  if (isStructCode(holds)) return "pointer to " + typeName(holds + 100);
  // A native code gives the demangled C++ name, as in pointer to the plug-in's class.
  if (const QvEvalPointee* p = nativeType(holds)) return "pointer to " + nativeName(p);
  return "pointer";
}

// What a plug-in's pointer to p takes, for messages.
std::string wantName(const QvEvalPointee* p) {
  // An untyped or missing pointee reads as "untyped pointer" rather than the bare "pointer".
  int h = pointeeHolds(p);
  return h == QV_VOID ? std::string("untyped pointer") : heldName(h);
}

const StructDef* findStruct(int code) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // Code 10 is structs[0], 11 is structs[1]; a code below 10 or not yet assigned gives null.
  int i = code - kFirstStruct;
  if (i < 0 || i >= static_cast<int>(r.structs.size())) return nullptr;
  return &r.structs[i];
}

int structByName(const std::string& name) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // Searched from the newest entry, so a name registered again with another layout resolves to its
  // latest code.
  for (auto it = r.structs.rbegin(); it != r.structs.rend(); ++it)
    if (it->name == name) return it->code;
  return -1;
}

bool validName(const char* name) {
  // Names follow C identifier rules: a letter or underscore first, then letters, digits and
  // underscores.
  if (name == nullptr || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  for (const char* c = name; *c; ++c)
    if (!(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')) return false;
  // Under 128 characters, the same limit the lexer puts on identifiers, so any script name can
  // match a registered one.
  return std::strlen(name) < 128;
}

}  // namespace

// Names a script type code for messages; a reference code is named by its structure, an unknown
// code as "type N".
std::string typeName(int type) {
  switch (type) {
    case QV_INT: return "int";
    case QV_FLOAT: return "float";
    case QV_VOID: return "nothing";
    case QV_PTR: return "pointer";
    case 101: return "pointer to int";
    case 102: return "pointer to float";
    case V_STR: return "string";
  }
  if (isRefCode(type)) {
    const StructDef* s = findStruct(type - 100);
    if (s) return s->name;
  }
  return "type " + std::to_string(type);
}

std::string typeName(const Value& v) {
  // An untyped pointer is named by what it holds, so a plug-in's pointer to a class is named by
  // its C++ type.
  if (v.type != QV_PTR) return typeName(v.type);
  return heldName(v.holds);
}

}  // namespace kestrin

using namespace kestrin;

// Checks a registration against the C++ signature captured by the template and stores it; on any
// failure nothing is registered and the previous entry of the name stays.
int qvAddEvalFnTyped(const char* name, QvAnyFn fn, QvEvalInvoker invoker, int rtype, int nargs,
                     const int* types, int realRet, int nreal, const int* realArgs,
                     const QvEvalPointee* retPointee, const QvEvalPointee* const* argPointees) {
  if (!validName(name) || fn == nullptr || invoker == nullptr) {
    qvMessage("qvAddEvalFn: invalid name or function '%s'", name ? name : "(null)");
    return -1;
  }
  // nargs comes from the caller and nreal from the function type; when they differ the template
  // read no codes and types is all zeros, so this check must come before the codes are examined.
  if (nargs != nreal) {
    qvMessage("qvAddEvalFn: '%s' takes %d arguments, %d given in its registration", name, nreal,
              nargs);
    return -1;
  }
  // A pointer to int or float must be one in C++ too (or untyped).
  auto fits = [](int code, int real, bool result, const QvEvalPointee* p) {
    // A numeric code fits either numeric C++ kind, since the invoker converts between int and
    // float.
    if (code == QV_INT || code == QV_FLOAT) return real == QV_INT || real == QV_FLOAT;
    // Code 3 (nothing) fits only as the result of a void function.
    if (code == QV_VOID) return result && real == QV_VOID;
    // Example: code 101 for an int* argument fits, for a float* does not, for a void* does.
    if (code == 101 || code == 102) return real == QV_PTR && p && pointsAs(code, p);
    // Untyped and reference codes need only a C++ pointer or reference; a reference code is not
    // checked against the structure's C++ type.
    if (isPtrCode(code)) return real == QV_PTR;
    return false;
  };
  if (!fits(rtype, realRet, true, retPointee)) {
    qvMessage("qvAddEvalFn: result code %d does not fit '%s'", rtype, name);
    return -1;
  }
  for (int i = 0; i < nargs; ++i) {
    if (!fits(types[i], realArgs[i], false, argPointees[i])) {
      qvMessage("qvAddEvalFn: argument %d code %d does not fit '%s'", i + 1, types[i], name);
      return -1;
    }
  }
  // A float code for an integer C++ argument (or the reverse) is converted by the
  // invoker; the code decides what the script hands over.
  auto e = std::make_shared<FnEntry>();
  e->name = name;
  e->fn = fn;
  e->invoker = invoker;
  e->rtype = rtype;
  e->types.assign(types, types + nargs);
  e->pointees.assign(argPointees, argPointees + nargs);
  // Only an untyped result needs holds; a typed pointer code says by itself what it points at.
  e->retHolds = rtype == QV_PTR ? pointeeHolds(retPointee) : 0;
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // A call that already copied the old entry finishes with it.
  r.fns[name] = e;
  return 0;
}

int qvAddEvalVarTyped(const char* name, int type, void* address, int realKind,
                      const QvEvalPointee* pointee) {
  if (!validName(name) || address == nullptr) {
    qvMessage("qvAddEvalVar: invalid name or address for '%s'", name ? name : "(null)");
    return -1;
  }
  // A structure code must already be registered; reference codes pass as pointer codes by their
  // range alone.
  if (!(type == QV_INT || type == QV_FLOAT || isPtrCode(type) ||
        (isStructCode(type) && findStruct(type)))) {
    qvMessage("qvAddEvalVar: unknown type code %d for '%s'", type, name);
    return -1;
  }
  // What lies at the address must be what the code says; an untyped address is taken
  // as the code says.
  int want = type == QV_INT || type == QV_FLOAT ? type : isPtrCode(type) ? QV_PTR : QV_VOID;
  // Example: an int* address with code 2 has realKind 1 against want 2 and is refused; a void*
  // address passes with any code.
  bool fits = realKind == 0 || realKind == want;
  // A pointer variable coded 101 or 102 must also point at int or float in C++, or be untyped.
  if (fits && (type == 101 || type == 102) && pointee) fits = pointsAs(type, pointee);
  if (!fits) {
    qvMessage("qvAddEvalVar: type code %d does not fit '%s'", type, name);
    return -1;
  }
  auto e = std::make_shared<VarEntry>();
  e->type = type;
  e->addr = address;
  e->script = false;
  // Only untyped pointer variables keep the pointee; OP_STORE_NAME then checks a script value
  // against it through toPlugin.
  if (type == QV_PTR) {
    e->pointee = pointee;
    e->holds = pointeeHolds(pointee);
  }
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  r.vars[name] = e;
  return 0;
}

int qvAddEvalStruct(const char* name, int size, void* sample, int nfields, ...) {
  // Between 0 and 256 fields.
  if (!validName(name) || size <= 0 || sample == nullptr || nfields < 0 || nfields > 256) {
    qvMessage("qvAddEvalStruct: invalid structure '%s'", name ? name : "(null)");
    return -1;
  }
  StructDef def;
  def.name = name;
  def.size = size;
  va_list ap;
  va_start(ap, nfields);
  bool ok = true;
  for (int i = 0; i < nfields; ++i) {
    const char* fname = va_arg(ap, const char*);
    void* faddr = va_arg(ap, void*);
    int ftype = va_arg(ap, int);
    // Offsets are measured from sample, so every field address must point into that same sample
    // object.
    long off = static_cast<char*>(faddr) - static_cast<char*>(sample);
    // The field's size follows its code: an int, a float, or a pointer for every pointer code.
    int fsize = ftype == QV_INT ? sizeof(int) : ftype == QV_FLOAT ? sizeof(float) : sizeof(void*);
    // After the first bad field the rest are still read off the argument list but neither checked
    // nor reported.
    if (!ok) continue;
    if (!validName(fname) || !(ftype == QV_INT || ftype == QV_FLOAT || isPtrCode(ftype))) {
      qvMessage("qvAddEvalStruct: invalid field %d of '%s'", i + 1, name);
      ok = false;
    } else if (off < 0 || off + fsize > size) {
      qvMessage("qvAddEvalStruct: field '%s' lies outside '%s'", fname, name);
      ok = false;
    } else {
      def.fields.push_back(FieldDef{fname, static_cast<int>(off), ftype});
    }
  }
  va_end(ap);
  if (!ok) return -1;
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  // Registered again: the same layout keeps its code; another layout gets a new code
  // (entries never change, so code running elsewhere keeps a consistent view).
  for (auto it = r.structs.rbegin(); it != r.structs.rend(); ++it) {
    // Only the newest entry of the name is compared; the break stops the search after it.
    if (it->name != def.name) continue;
    bool same = it->size == def.size && it->fields.size() == def.fields.size();
    for (size_t i = 0; same && i < def.fields.size(); ++i)
      same = it->fields[i].name == def.fields[i].name && it->fields[i].offset == def.fields[i].offset &&
             it->fields[i].type == def.fields[i].type;
    // An identical layout returns the existing code and adds nothing.
    if (same) return it->code;
    break;
  }
  if (static_cast<int>(r.structs.size()) >= kMaxStructs) {
    qvMessage("qvAddEvalStruct: too many structures, '%s' refused", name);
    return -1;
  }
  // The next code follows the count: with 3 structures registered the new one gets 13.
  def.code = kFirstStruct + static_cast<int>(r.structs.size());
  r.structs.push_back(def);
  return def.code;
}

// Example: qvTypeRef(10) gives 110 once code 10 exists, and -1 before.
int qvTypeRef(int code) {
  if (isStructCode(code) && findStruct(code)) return code + 100;
  return -1;
}

namespace kestrin {

// ---------------------------------------------------------------- lexer

namespace {

enum TokKind { T_END, T_IDENT, T_INT, T_FLOAT, T_STRING, T_OP, T_ERROR };

// ival holds integer literals already checked to fit an int, fval float literals, text the name,
// operator, string contents, number spelling or error message.
struct Token {
  TokKind kind = T_END;
  std::string text;
  long long ival = 0;
  double fval = 0;
  int line = 0;
};

// Thrown by the lexer and the compiler; line is the source line of the offending token.
struct SyntaxError {
  int line;
  std::string msg;
};

// A malformed token ends the list with a T_ERROR token, so that the statements before
// it still run and the error is reported where it stands.
std::vector<Token> lex(const std::string& src) {
  std::vector<Token> out;
  size_t i = 0, n = src.size();
  int line = 1;
  try {
    while (i < n) {
      char c = src[i];
      if (c == '\n') {
        ++line;
        ++i;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && src[i + 1] == '/') {
        while (i < n && src[i] != '\n') ++i;
        continue;
      }
      Token t;
      t.line = line;
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t s = i;
        while (i < n && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_')) ++i;
        t.kind = T_IDENT;
        t.text = src.substr(s, i - s);
        // The same limit of 127 as validName.
        if (t.text.size() > 127) throw SyntaxError{line, "name too long"};
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
        size_t s = i;
        bool isFloat = false;
        // 0x or 0X starts a hexadecimal literal; strtoull with base 0 below reads the prefix
        // itself.
        if (c == '0' && i + 1 < n && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
          i += 2;
          while (i < n && std::isxdigit(static_cast<unsigned char>(src[i]))) ++i;
          // A bare "0x" with no digits is refused.
          if (i == s + 2) throw SyntaxError{line, "malformed number '" + src.substr(s, 2) + "'"};
        } else {
          while (i < n && std::isdigit(static_cast<unsigned char>(src[i]))) ++i;
          if (i < n && src[i] == '.') {
            isFloat = true;
            ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(src[i]))) ++i;
          }
          // An exponent counts only with a digit after the e and its optional sign; in "1e" the
          // scan stops at the e, which the letter test below then rejects as "malformed number
          // '1e'".
          if (i < n && (src[i] == 'e' || src[i] == 'E')) {
            size_t j = i + 1;
            if (j < n && (src[j] == '+' || src[j] == '-')) ++j;
            if (j < n && std::isdigit(static_cast<unsigned char>(src[j]))) {
              isFloat = true;
              i = j;
              while (i < n && std::isdigit(static_cast<unsigned char>(src[i]))) ++i;
            }
          }
        }
        std::string num = src.substr(s, i - s);
        // A letter or underscore right after a number, as in 12abc, is an error rather than two
        // tokens.
        if (i < n && (std::isalpha(static_cast<unsigned char>(src[i])) || src[i] == '_'))
          throw SyntaxError{line, "malformed number '" + num + src[i] + "'"};
        if (isFloat) {
          t.kind = T_FLOAT;
          t.fval = std::strtod(num.c_str(), nullptr);
        } else {
          t.kind = T_INT;
          errno = 0;
          // Base 0 reads a leading 0 as octal, so 017 is 15.
          unsigned long long v = std::strtoull(num.c_str(), nullptr, 0);
          // The limit is 2147483647 because a minus sign is a separate token, applied later by
          // OP_NEG.
          if (errno != 0 || v > 0x7fffffffULL) throw SyntaxError{line, "integer too large: " + num};
          t.ival = static_cast<long long>(v);
        }
        t.text = num;
      } else if (c == '"') {
        ++i;
        std::string s;
        bool closed = false;
        // A string must close on its own line.
        while (i < n && src[i] != '\n') {
          if (src[i] == '"') {
            closed = true;
            ++i;
            break;
          }
          if (src[i] == '\\' && i + 1 < n) {
            char e = src[i + 1];
            s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            i += 2;
          } else {
            s += src[i++];
          }
        }
        if (!closed) throw SyntaxError{line, "unterminated string"};
        t.kind = T_STRING;
        t.text = s;
      } else {
        // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
        static const char* two[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", nullptr};
        t.kind = T_OP;
        for (int k = 0; two[k]; ++k) {
          if (src.compare(i, 2, two[k]) == 0) {
            t.text = two[k];
            break;
          }
        }
        if (t.text.empty()) {
          // strchr also matches the terminating NUL, hence the separate c == 0 test.
          if (std::strchr("+-*/%<>=!&(){},;.", c) == nullptr || c == 0) {
            char buf[32];
            if (std::isprint(static_cast<unsigned char>(c)))
              std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
            else
              std::snprintf(buf, sizeof buf, "unexpected character 0x%02x", c & 0xff);
            throw SyntaxError{line, buf};
          }
          t.text = std::string(1, c);
        }
        // Advances by one or two characters, as many as matched.
        i += t.text.size();
      }
      out.push_back(t);
    }
  } catch (const SyntaxError& e) {
    // The tokens before the error stay in out; the compiler throws only when it reaches this
    // T_ERROR token.
    Token bad;
    bad.kind = T_ERROR;
    bad.text = e.msg;
    bad.line = e.line;
    out.push_back(bad);
  }
  // Every list ends with T_END, also after an error, so an identifier or a dot is never the last
  // token and the compiler's one-token lookahead past them stays in range.
  Token end;
  end.line = line;
  out.push_back(end);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- code

enum Op {
  OP_INT,        // push int a
  OP_FLOAT,      // push floats[a]
  OP_STR,        // push strings[a]
  OP_LOAD_LOCAL, // push locals[a]
  OP_STORE_LOCAL,// locals[a] = pop (converted)
  OP_LOAD_NAME,  // push variable names[a]
  OP_STORE_NAME, // variable names[a] = pop
  OP_ADDR_LOCAL, // push address of locals[a]
  OP_ADDR_NAME,  // push address of variable names[a]
  OP_DECL,       // declare script variable names[a] of type b (pop initial value)
  OP_FIELD,      // push pop().names[a]
  OP_STORE_FIELD,// value = pop, ref = pop: ref.names[a] = value
  OP_CALL,       // call function names[a] with b arguments
  OP_START,      // start activity names[a] with b arguments
  OP_BIN,        // binary operator a
  // Negates the top value; the int minimum is refused as overflow.
  OP_NEG,
  OP_NOT,
  OP_JMP,        // pc = a
  OP_JZ,         // if !pop: pc = a
  OP_JZ_KEEP,    // if !top: pc = a (keep it) else pop
  OP_JNZ_KEEP,   // if top: pc = a (keep it) else pop
  OP_BOOL,       // top = top ? 1 : 0
  // Discards the value of an expression statement.
  OP_POP,
  OP_PRINT,      // print b values
  OP_ECHO,       // report a lone expression's value
  OP_WAIT,       // wait pop cycles
  OP_LOAD,       // load the file named by pop
  // a == 1 marks a return statement; pc moves past the end.
  OP_END
};

enum BinOp { B_ADD, B_SUB, B_MUL, B_DIV, B_MOD, B_EQ, B_NE, B_LT, B_LE, B_GT, B_GE };

// line is the line of the token consumed just before the instruction was emitted, which run copies
// into Vm::line for error reports.
struct Instr {
  int op;
  int a;
  int b;
  int line;
};

// Code plus the pools its operands index: names for variables, functions, fields and activities,
// strings and floats for literals.
struct Chunk {
  std::string source;
  std::vector<Instr> code;
  std::vector<std::string> names;
  std::vector<std::string> strings;
  std::vector<float> floats;
  // One slot per local declared anywhere in the activity, parameters first; a Vm sizes its locals
  // from it.
  std::vector<int> localTypes;
  // Set for an activity body: declarations become locals and wait is allowed.
  bool inActivity = false;
};

// ---------------------------------------------------------------- compiler

namespace {

// Statements, expressions and unary operators all count through enter(), so deeply nested input
// gives an error before the recursion grows too deep.
const int kMaxDepth = 200;  // nesting of expressions and blocks

// A recursive-descent compiler emitting into one Chunk; it shares the token position by reference
// with its caller, so a nested compiler for an activity body leaves the position after the body's
// closing brace.
class Compiler {
 public:
  Compiler(const std::vector<Token>& toks, size_t& pos, Chunk& chunk)
      : t_(toks), pos_(pos), c_(chunk) {}

  // One statement at the top level (activity definitions included).
  void topStatement(bool echo) {
    // Only here does "act" start a definition; statement() refuses it anywhere else.
    if (isWord("act")) {
      actDefinition();
      return;
    }
    statement(echo);
  }
  // The body of an activity, its parameters first.
  void params(std::vector<int>* types) {
    expectOp("(");
    if (!isOp(")")) {
      do {
        // Parameters are declared first in a fresh chunk, so parameter i gets local slot i.
        int type = typeWord();
        if (type == 0) err("parameter type expected (int, float, ptr or a structure name)");
        std::string name = ident("parameter name");
        types->push_back(type);
        declareLocal(name, type);
      } while (acceptOp(","));
    }
    expectOp(")");
  }
  void block() {
    expectOp("{");
    // A scope records how many locals were visible; leaving it hides the block's names, while
    // their slots in localTypes remain, so slots are never reused within a chunk.
    scopes_.push_back(locals_.size());
    while (!isOp("}")) {
      if (cur().kind == T_END) err("'}' expected before the end of the file");
      statement(false);
    }
    ++pos_;
    locals_.resize(scopes_.back());
    scopes_.pop_back();
  }
  void emitEnd() { emit(OP_END, 0, 0); }

 private:
  const Token& cur() const {
    // The lexer's T_ERROR token becomes a syntax error the first time the compiler looks at it,
    // with the lexer's message and line.
    if (t_[pos_].kind == T_ERROR) throw SyntaxError{t_[pos_].line, t_[pos_].text};
    return t_[pos_];
  }
  bool isOp(const char* s) const { return cur().kind == T_OP && cur().text == s; }
  bool isWord(const char* s) const { return cur().kind == T_IDENT && cur().text == s; }
  bool acceptOp(const char* s) {
    if (!isOp(s)) return false;
    ++pos_;
    return true;
  }
  [[noreturn]] void err(const std::string& msg) const { throw SyntaxError{cur().line, msg}; }
  std::string found() const {
    switch (cur().kind) {
      case T_END: return "the end of the input";
      case T_STRING: return "a string";
      default: return "'" + cur().text + "'";
    }
  }
  void expectOp(const char* s) {
    if (!acceptOp(s)) err(std::string("'") + s + "' expected, found " + found());
  }
  std::string ident(const char* what) {
    // Keywords cannot serve as names.
    if (cur().kind != T_IDENT || isKeyword(cur().text)) err(std::string(what) + " expected, found " + found());
    return t_[pos_++].text;
  }
  static bool isKeyword(const std::string& w) {
    static const char* kw[] = {"act", "start", "load", "if", "else", "while", "wait", "print",
                               "return", "int", "float", "ptr", nullptr};
    for (int i = 0; kw[i]; ++i)
      if (w == kw[i]) return true;
    return false;
  }
  int emit(int op, int a, int b) {
    c_.code.push_back(Instr{op, a, b, lineOfPrev()});
    return static_cast<int>(c_.code.size()) - 1;
  }
  int lineOfPrev() const { return t_[pos_ > 0 ? pos_ - 1 : 0].line; }
  int here() const { return static_cast<int>(c_.code.size()); }
  // Looked up through an index: a statement naming many variables stays linear.
  int name(const std::string& s) {
    // The index is rebuilt whenever its size differs from the pool, so it always mirrors names;
    // each name is then stored once and keeps its first index.
    if (nameIndex_.size() != c_.names.size()) {
      nameIndex_.clear();
      for (size_t i = 0; i < c_.names.size(); ++i) nameIndex_.emplace(c_.names[i], static_cast<int>(i));
    }
    auto it = nameIndex_.find(s);
    if (it != nameIndex_.end()) return it->second;
    c_.names.push_back(s);
    int index = static_cast<int>(c_.names.size()) - 1;
    nameIndex_.emplace(s, index);
    return index;
  }
  int findLocal(const std::string& s) const {
    // Searched from the newest, so an inner block's name hides an outer one.
    for (size_t i = locals_.size(); i-- > 0;)
      if (locals_[i].first == s) return locals_[i].second;
    return -1;
  }
  void declareLocal(const std::string& s, int type) {
    // Only the innermost scope is checked for a duplicate, so shadowing an outer local is allowed.
    for (size_t i = scopes_.empty() ? 0 : scopes_.back(); i < locals_.size(); ++i)
      if (locals_[i].first == s) err("'" + s + "' is already declared here");
    // At most 1000 local slots per chunk.
    if (c_.localTypes.size() >= 1000) err("too many local variables");
    c_.localTypes.push_back(type);
    locals_.push_back({s, static_cast<int>(c_.localTypes.size()) - 1});
  }
  // A declaration's type word: 0 when the current token is none.
  int typeWord() {
    if (cur().kind != T_IDENT) return 0;
    int type = 0;
    if (cur().text == "int") type = QV_INT;
    else if (cur().text == "float") type = QV_FLOAT;
    else if (cur().text == "ptr") type = QV_PTR;
    else if (t_[pos_ + 1].kind == T_IDENT) {
      int code = structByName(cur().text);
      if (code > 0) type = code + 100;
    }
    if (type) ++pos_;
    return type;
  }
  void enter() {
    if (++depth_ > kMaxDepth) err("nesting too deep");
  }

  void actDefinition() {
    ++pos_;
    int line = cur().line;
    std::string actName = ident("activity name");
    // An activity body or any nesting depth means this is not the top level.
    if (!c_.inActivity && depth_ == 0) {
      auto def = std::make_shared<ActDef>();
      def->name = actName;
      def->chunk = std::make_shared<Chunk>();
      def->chunk->source = c_.source;
      def->chunk->inActivity = true;
      // The body compiles into its own chunk from the same tokens and position, and this compiler
      // resumes after it.
      Compiler sub(t_, pos_, *def->chunk);
      sub.params(&def->paramTypes);
      sub.block();
      sub.emitEnd();
      Registry& r = reg();
      std::lock_guard<std::recursive_mutex> l(r.mu);
      // Registered as soon as it compiles, before anything runs; a later definition of the name
      // replaces it.
      r.acts[actName] = def;
      return;
    }
    throw SyntaxError{line, "activities are defined at the top level only"};
  }

  void statement(bool echo) {
    enter();
    const Token& tk = cur();
    if (tk.kind == T_OP && tk.text == "{") {
      block();
    } else if (tk.kind == T_OP && tk.text == ";") {
      ++pos_;
    } else if (isWord("act")) {
      err("activities are defined at the top level only");
    } else if (isWord("if")) {
      ++pos_;
      expectOp("(");
      expr();
      expectOp(")");
      // Patched once the branch is compiled; with an else, the false case lands after the JMP that
      // skips the else branch.
      int jz = emit(OP_JZ, 0, 0);
      statement(false);
      if (isWord("else")) {
        ++pos_;
        int jmp = emit(OP_JMP, 0, 0);
        c_.code[jz].a = here();
        statement(false);
        c_.code[jmp].a = here();
      } else {
        c_.code[jz].a = here();
      }
    } else if (isWord("while")) {
      ++pos_;
      // top is the condition's first instruction, so each pass evaluates it again.
      int top = here();
      expectOp("(");
      expr();
      expectOp(")");
      int jz = emit(OP_JZ, 0, 0);
      statement(false);
      emit(OP_JMP, top, 0);
      c_.code[jz].a = here();
    } else if (isWord("wait")) {
      ++pos_;
      // Top-level statements run to completion in the loading thread, so only activities may wait.
      if (!c_.inActivity) err("wait is only allowed inside an activity");
      expr();
      expectOp(";");
      emit(OP_WAIT, 0, 0);
    } else if (isWord("return")) {
      ++pos_;
      expectOp(";");
      // a = 1 tells the Vm that the code returned rather than ran off its end; runText stops the
      // file on it.
      emit(OP_END, 1, 0);
    } else if (isWord("print")) {
      ++pos_;
      int n = 0;
      do {
        expr();
        ++n;
      } while (acceptOp(","));
      expectOp(";");
      // b holds the count; OP_PRINT joins the values with no separator.
      emit(OP_PRINT, 0, n);
    } else if (isWord("load")) {
      ++pos_;
      if (cur().kind != T_STRING) err("file name in quotes expected after load");
      int s = static_cast<int>(c_.strings.size());
      c_.strings.push_back(t_[pos_++].text);
      // The file name is pushed as a string literal and OP_LOAD pops it; only a literal in quotes
      // is accepted.
      emit(OP_STR, s, 0);
      expectOp(";");
      emit(OP_LOAD, 0, 0);
    } else if (isWord("start")) {
      ++pos_;
      std::string act = ident("activity name");
      int n = args();
      expectOp(";");
      emit(OP_START, name(act), n);
    } else if (int type = typeWord()) {
      do {
        std::string var = ident("variable name");
        if (acceptOp("=")) {
          expr();
        } else {
          // Without an initialiser 0 is stored, which convert turns into 0, 0.0 or null.
          emit(OP_INT, 0, 0);
        }
        // Inside an activity the variable becomes a local slot; at the top level OP_DECL creates
        // or updates a named variable in the registry.
        if (c_.inActivity) {
          declareLocal(var, type);
          emit(OP_STORE_LOCAL, findLocal(var), 0);
        } else {
          emit(OP_DECL, name(var), type);
        }
      } while (acceptOp(","));
      expectOp(";");
    } else {
      exprStatement(echo);
    }
    --depth_;
  }

  void exprStatement(bool echo) {
    // Assignment: NAME (= | += | -=) expr, or NAME.field... = expr.
    if (cur().kind == T_IDENT && !isKeyword(cur().text)) {
      // An assignment is tried first; when no "=", "+=" or "-=" follows the name and its fields,
      // position and code are rolled back and the tokens parsed again as an expression.
      size_t save = pos_;
      size_t codeSave = c_.code.size();
      std::string var = t_[pos_++].text;
      std::vector<std::string> fields;
      while (isOp(".") && t_[pos_ + 1].kind == T_IDENT) {
        fields.push_back(t_[pos_ + 1].text);
        pos_ += 2;
      }
      if (isOp("=") || isOp("+=") || isOp("-=")) {
        std::string op = t_[pos_++].text;
        if (fields.empty()) {
          // Example: x += 2 compiles to load x, push 2, add, store x.
          if (op != "=") loadVar(var);
          expr();
          if (op == "+=") emit(OP_BIN, B_ADD, 0);
          if (op == "-=") emit(OP_BIN, B_SUB, 0);
          storeVar(var);
        } else {
          // For a.b.c = v: load a, fetch b, then OP_STORE_FIELD writes c on the reference b gives.
          loadVar(var);
          for (size_t i = 0; i + 1 < fields.size(); ++i) emit(OP_FIELD, name(fields[i]), 0);
          if (op != "=") {
            err("use r.f = r.f + x to change a field");
          }
          expr();
          emit(OP_STORE_FIELD, name(fields.back()), 0);
        }
        expectOp(";");
        return;
      }
      pos_ = save;
      c_.code.resize(codeSave);
    }
    expr();
    expectOp(";");
    // At the top level a lone expression's value is reported; otherwise it is discarded to keep
    // the stack balanced.
    emit(echo ? OP_ECHO : OP_POP, 0, 0);
  }

  void loadVar(const std::string& var) {
    int slot = findLocal(var);
    if (slot >= 0) emit(OP_LOAD_LOCAL, slot, 0);
    else emit(OP_LOAD_NAME, name(var), 0);
  }
  void storeVar(const std::string& var) {
    int slot = findLocal(var);
    if (slot >= 0) emit(OP_STORE_LOCAL, slot, 0);
    else emit(OP_STORE_NAME, name(var), 0);
  }

  // Each argument's value is left on the stack in order, the last on top; OP_CALL and OP_START
  // find them at the stack size minus the count.
  int args() {
    expectOp("(");
    int n = 0;
    if (!isOp(")")) {
      do {
        expr();
        ++n;
      } while (acceptOp(","));
    }
    expectOp(")");
    return n;
  }

  void expr() {
    enter();
    orExpr();
    --depth_;
  }
  void orExpr() {
    andExpr();
    while (isOp("||")) {
      ++pos_;
      // Short-circuit ||: the left side becomes 0 or 1 and, when 1, stays as the result while the
      // right side is skipped; otherwise it is popped and the right side's 0 or 1 is the result,
      // so 2 || x gives 1 without reading x.
      emit(OP_BOOL, 0, 0);
      int j = emit(OP_JNZ_KEEP, 0, 0);
      andExpr();
      emit(OP_BOOL, 0, 0);
      c_.code[j].a = here();
    }
  }
  void andExpr() {
    equality();
    while (isOp("&&")) {
      ++pos_;
      // && mirrors ||: a false left side stays as 0 and the right side is skipped.
      emit(OP_BOOL, 0, 0);
      int j = emit(OP_JZ_KEEP, 0, 0);
      equality();
      emit(OP_BOOL, 0, 0);
      c_.code[j].a = here();
    }
  }
  // Each level calls the next tighter one, giving the order ||, &&, equality, relational,
  // additive, multiplicative, unary; the loops make every binary operator associate to the left,
  // so 8 - 3 - 2 is 3.
  void equality() {
    relational();
    for (;;) {
      if (acceptOp("==")) { relational(); emit(OP_BIN, B_EQ, 0); }
      else if (acceptOp("!=")) { relational(); emit(OP_BIN, B_NE, 0); }
      else return;
    }
  }
  void relational() {
    additive();
    for (;;) {
      if (acceptOp("<")) { additive(); emit(OP_BIN, B_LT, 0); }
      else if (acceptOp("<=")) { additive(); emit(OP_BIN, B_LE, 0); }
      else if (acceptOp(">")) { additive(); emit(OP_BIN, B_GT, 0); }
      else if (acceptOp(">=")) { additive(); emit(OP_BIN, B_GE, 0); }
      else return;
    }
  }
  void additive() {
    term();
    for (;;) {
      if (acceptOp("+")) { term(); emit(OP_BIN, B_ADD, 0); }
      else if (acceptOp("-")) { term(); emit(OP_BIN, B_SUB, 0); }
      else return;
    }
  }
  void term() {
    unary();
    for (;;) {
      if (acceptOp("*")) { unary(); emit(OP_BIN, B_MUL, 0); }
      else if (acceptOp("/")) { unary(); emit(OP_BIN, B_DIV, 0); }
      else if (acceptOp("%")) { unary(); emit(OP_BIN, B_MOD, 0); }
      else return;
    }
  }
  void unary() {
    enter();
    if (acceptOp("-")) {
      unary();
      emit(OP_NEG, 0, 0);
    } else if (acceptOp("+")) {
      unary();
    } else if (acceptOp("!")) {
      unary();
      emit(OP_NOT, 0, 0);
    } else if (acceptOp("&")) {
      // & takes only a plain variable name; at run time OP_ADDR_LOCAL and OP_ADDR_NAME check
      // whether its type allows an address.
      std::string var = ident("variable name after &");
      int slot = findLocal(var);
      if (slot >= 0) emit(OP_ADDR_LOCAL, slot, 0);
      else emit(OP_ADDR_NAME, name(var), 0);
    } else {
      postfix();
    }
    --depth_;
  }
  void postfix() {
    primary();
    while (isOp(".")) {
      ++pos_;
      std::string f = ident("field name");
      emit(OP_FIELD, name(f), 0);
    }
  }
  void primary() {
    const Token& tk = cur();
    switch (tk.kind) {
      case T_INT:
        ++pos_;
        emit(OP_INT, static_cast<int>(tk.ival), 0);
        return;
      case T_FLOAT:
        ++pos_;
        c_.floats.push_back(static_cast<float>(tk.fval));
        emit(OP_FLOAT, static_cast<int>(c_.floats.size()) - 1, 0);
        return;
      case T_STRING:
        ++pos_;
        c_.strings.push_back(tk.text);
        emit(OP_STR, static_cast<int>(c_.strings.size()) - 1, 0);
        return;
      case T_IDENT: {
        if (isKeyword(tk.text)) err("expression expected, found " + found());
        std::string id = t_[pos_++].text;
        if (isOp("(")) {
          // A local of the same name is refused, since calls resolve only through registered
          // functions.
          if (findLocal(id) >= 0) err("'" + id + "' is a variable, not a function");
          int n = args();
          emit(OP_CALL, name(id), n);
        } else {
          loadVar(id);
        }
        return;
      }
      case T_OP:
        if (tk.text == "(") {
          ++pos_;
          expr();
          expectOp(")");
          return;
        }
        break;
      case T_END:
      case T_ERROR:
        break;
    }
    err("expression expected, found " + found());
  }

  const std::vector<Token>& t_;
  size_t& pos_;
  Chunk& c_;
  std::unordered_map<std::string, int> nameIndex_;
  std::vector<std::pair<std::string, int>> locals_;
  std::vector<size_t> scopes_;
  int depth_ = 0;
};

// Renders a value for print and echo: ints in decimal, floats with %g, strings as they are,
// nothing as "(nothing)", pointers with %p or as null.
std::string valueText(const Value& v) {
  char buf[64];
  switch (v.type) {
    case QV_INT: std::snprintf(buf, sizeof buf, "%d", v.v.i); return buf;
    case QV_FLOAT: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v.v.f)); return buf;
    case V_STR: return v.s ? *v.s : std::string();
    case QV_VOID: return "(nothing)";
  }
  if (v.v.p == nullptr) return "null";
  std::snprintf(buf, sizeof buf, "%p", v.v.p);
  return buf;
}

bool isNumber(const Value& v) { return v.type == QV_INT || v.type == QV_FLOAT; }
// Ints and floats both widen to double exactly, so comparisons of mixed numbers are exact.
double num(const Value& v) { return v.type == QV_INT ? v.v.i : v.v.f; }

Value intValue(int i) {
  Value r;
  r.type = QV_INT;
  r.v.i = i;
  return r;
}

}  // namespace

// Converts v to the script type code for a store or a call; returns false when no conversion
// exists, leaving *out as it was.
bool convert(const Value& v, int type, Value* out) {
  Value r;
  r.type = type;
  if (type == QV_INT) {
    if (!isNumber(v)) return false;
    if (v.type == QV_INT) {
      r.v.i = v.v.i;
    } else {
      // Floats truncate toward zero: 2.9 gives 2, -2.9 gives -2; a NaN or a value outside the int
      // range fails the test.
      double d = std::trunc(static_cast<double>(v.v.f));
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
      r.v.i = static_cast<int>(d);
    }
  } else if (type == QV_FLOAT) {
    if (!isNumber(v)) return false;
    r.v.f = static_cast<float>(num(v));
  } else if (isPtrCode(type)) {
    if (v.type == QV_INT && v.v.i == 0) {
      r.v.p = nullptr;  // 0 is the null pointer
    } else if (!isPtrCode(v.type)) {
      return false;
    } else if (type == QV_PTR || v.type == type) {
      r.v.p = v.v.p;
      r.holds = heldKind(v);
    } else if (v.type == QV_PTR && (v.v.p == nullptr || v.holds == heldKind(type))) {
      // Field writes through a reference reach as far as its structure: an untyped
      // pointer becomes one only to storage that holds that very structure.
      r.v.p = v.v.p;
    } else {
      return false;
    }
  } else {
    return false;
  }
  *out = r;
  return true;
}

// ---------------------------------------------------------------- machine

Vm::Vm(std::shared_ptr<Chunk> chunk, int activityId, int depth)
    : chunk_(std::move(chunk)), activityId_(activityId), depth_(depth) {
  // Every local starts as 0 converted to its declared type, so ints read 0, floats 0.0 and
  // pointers null before any store.
  locals_.resize(chunk_->localTypes.size());
  for (size_t i = 0; i < locals_.size(); ++i) {
    Value zero = intValue(0);
    convert(zero, chunk_->localTypes[i], &locals_[i]);
  }
}

Vm::~Vm() {}

const std::string& Vm::source() const { return chunk_->source; }

void Vm::setLocal(int slot, const Value& v) {
  // A slot out of range is ignored.
  if (slot >= 0 && slot < static_cast<int>(locals_.size())) locals_[slot] = v;
}

// Records the message, which the caller reports with line, and returns false.
bool Vm::fail(const std::string& msg) {
  error = msg;
  return false;
}

namespace {

std::shared_ptr<VarEntry> findVar(const std::string& n) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> l(r.mu);
  auto it = r.vars.find(n);
  return it == r.vars.end() ? nullptr : it->second;
}

// Reads a variable or field of the given type stored at addr.
Value readAt(void* addr, int type) {
  // A structure is not copied: reading it gives a reference (code + 100) to the record at addr, so
  // its fields are then read and written in place.
  Value r;
  r.type = type;
  if (type == QV_INT) std::memcpy(&r.v.i, addr, sizeof(int));
  else if (type == QV_FLOAT) std::memcpy(&r.v.f, addr, sizeof(float));
  else if (isStructCode(type)) { r.type = type + 100; r.v.p = addr; }
  else std::memcpy(&r.v.p, addr, sizeof(void*));
  return r;
}

// The bytes written follow the value's type; callers convert first, so the type matches the slot.
void writeAt(void* addr, const Value& v) {
  if (v.type == QV_INT) std::memcpy(addr, &v.v.i, sizeof(int));
  else if (v.type == QV_FLOAT) std::memcpy(addr, &v.v.f, sizeof(float));
  else std::memcpy(addr, &v.v.p, sizeof(void*));
}

}  // namespace

// An activity's variables end with it: their addresses may be handed to functions and
// kept in the activity's own variables, but not stored where they would outlive it.
const char* const kLocalAddress =
    "the address of an activity's variable can only be kept in that activity's own variables";

// A function given the address of a pointer or reference could write any value into it and
// leave the script holding a wild pointer, so pointers are passed by value only.
const char* const kPointerAddress = "the address of a pointer or reference variable cannot be taken";

// Runs up to budget instructions from pc_, keeping stack, locals and pc between calls, so an
// activity can continue after kWait or kBudget; returns kDone at the end or at OP_END, kError with
// error and line set.
Vm::Status Vm::run(long budget) {
  const std::vector<Instr>& code = chunk_->code;
  auto failed = [&](const std::string& m) {
    fail(m);
    return kError;
  };
  auto pop = [&]() {
    Value v = stack_.back();
    stack_.pop_back();
    return v;
  };
  for (long steps = 0; steps < budget; ++steps) {
    if (pc_ >= code.size()) return kDone;
    const Instr& in = code[pc_++];
    line = in.line;
    // The stack is capped at 10000 values.
    if (stack_.size() > 10000) return failed("expression too large");
    switch (in.op) {
      case OP_INT:
        stack_.push_back(intValue(in.a));
        break;
      case OP_FLOAT: {
        Value v;
        v.type = QV_FLOAT;
        v.v.f = chunk_->floats[in.a];
        stack_.push_back(v);
        break;
      }
      case OP_STR: {
        Value v;
        v.type = V_STR;
        v.s = &chunk_->strings[in.a];
        stack_.push_back(v);
        break;
      }
      case OP_LOAD_LOCAL:
        stack_.push_back(locals_[in.a]);
        break;
      case OP_STORE_LOCAL: {
        Value v = pop();
        int type = chunk_->localTypes[in.a];
        if (!convert(v, type, &locals_[in.a]))
          return failed("cannot store " + typeName(v) + " in " + typeName(type) + " variable");
        // Keeps the mark of an address into this activity's locals, so a later store into a named
        // variable, a field, a declaration or an activity argument can refuse it.
        locals_[in.a].local = v.local && isPtrCode(type);
        break;
      }
      case OP_LOAD_NAME:
      case OP_STORE_NAME:
      case OP_ADDR_NAME: {
        const std::string& n = chunk_->names[in.a];
        std::shared_ptr<VarEntry> e = findVar(n);
        if (!e) return failed("unknown variable '" + n + "'");
        // A script pointer and what it holds are read and written together.
        bool pairs = e->script && e->type == QV_PTR;
        if (in.op == OP_LOAD_NAME) {
          if (pairs) {
            // The lock makes the pointer and its holds one read, so a store from another thread
            // cannot pair an old pointer with a new holds.
            std::lock_guard<std::recursive_mutex> l(reg().mu);
            Value v = readAt(e->addr, e->type);
            v.holds = e->holds;
            stack_.push_back(v);
          } else {
            Value v = readAt(e->addr, e->type);
            if (e->type == QV_PTR) v.holds = e->holds;  // a plug-in's: what its C++ type says
            stack_.push_back(v);
          }
        } else if (in.op == OP_ADDR_NAME) {
          // Only int, float and structure variables give an address.
          if (e->type != QV_INT && e->type != QV_FLOAT && !isStructCode(e->type))
            return failed(kPointerAddress);
          Value v;
          // Example: & of an int variable gives code 101; of a structure variable with code 12,
          // reference 112.
          v.type = e->type == QV_INT ? 101 : e->type == QV_FLOAT ? 102 : QV_PTR;
          if (isStructCode(e->type)) v.type = e->type + 100;
          v.v.p = e->addr;
          stack_.push_back(v);
        } else {
          Value v = pop(), c;
          // A structure variable is changed field by field only.
          if (isStructCode(e->type)) return failed("cannot assign to structure '" + n + "'");
          if (v.local) return failed(kLocalAddress);
          if (e->type == QV_PTR && !e->script) {
            // The plug-in reads the variable as its own C++ pointer.
            c.type = QV_PTR;
            if (!toPlugin(v, e->pointee, &c.v.p))
              return failed("cannot store " + typeName(v) + " in " + wantName(e->pointee) +
                            " variable '" + n + "'");
          } else if (!convert(v, e->type, &c)) {
            return failed("cannot store " + typeName(v) + " in " + typeName(e->type) +
                          " variable '" + n + "'");
          }
          if (pairs) {
            std::lock_guard<std::recursive_mutex> l(reg().mu);
            writeAt(e->addr, c);
            e->holds = c.holds;
          } else {
            writeAt(e->addr, c);
          }
        }
        break;
      }
      case OP_ADDR_LOCAL: {
        int type = chunk_->localTypes[in.a];
        if (type != QV_INT && type != QV_FLOAT) return failed(kPointerAddress);
        Value v;
        v.type = type == QV_INT ? 101 : type == QV_FLOAT ? 102 : QV_PTR;
        void* addr = type == QV_INT ? static_cast<void*>(&locals_[in.a].v.i)
                     : type == QV_FLOAT ? static_cast<void*>(&locals_[in.a].v.f)
                                        : static_cast<void*>(&locals_[in.a].v.p);
        v.v.p = addr;
        // Marks the address as one into this Vm's locals.
        v.local = true;
        stack_.push_back(v);
        break;
      }
      case OP_DECL: {
        Value v = pop(), c;
        const std::string& n = chunk_->names[in.a];
        if (v.local) return failed(kLocalAddress);
        if (!convert(v, in.b, &c))
          return failed("cannot store " + typeName(v) + " in " + typeName(in.b) +
                        " variable '" + n + "'");
        Registry& r = reg();
        std::lock_guard<std::recursive_mutex> l(r.mu);
        auto it = r.vars.find(n);
        // A plug-in's variable cannot be declared again by a script.
        if (it != r.vars.end() && !it->second->script)
          return failed("'" + n + "' is a variable of the system and cannot be declared again");
        // Same name and type reuses the entry, so addresses taken earlier see the new value: "int
        // n = 1; int n = 2;" leaves one storage holding 2.
        if (it == r.vars.end() || it->second->type != in.b) {
          // A new storage; one of another type stays valid for code that took its address.
          auto e = std::make_shared<VarEntry>();
          e->type = in.b;
          e->script = true;
          e->addr = &e->storage;
          if (it != r.vars.end()) r.retired.push_back(it->second);
          r.vars[n] = e;
          it = r.vars.find(n);
        }
        VarEntry& e = *it->second;
        if (in.b == QV_INT) e.storage.i = c.v.i;
        else if (in.b == QV_FLOAT) e.storage.f = c.v.f;
        else e.storage.p = c.v.p;
        e.holds = c.holds;
        break;
      }
      case OP_FIELD:
      case OP_STORE_FIELD: {
        Value val;
        if (in.op == OP_STORE_FIELD) val = pop();
        if (val.local) return failed(kLocalAddress);
        Value ref = pop();
        const std::string& f = chunk_->names[in.a];
        if (!isRefCode(ref.type)) return failed("'." + f + "' needs a structure, not " + typeName(ref.type));
        if (ref.v.p == nullptr) return failed("null reference at '." + f + "'");
        // The field is looked up in the layout of the reference's own structure; when names
        // repeat, the last match wins.
        const StructDef* s = findStruct(ref.type - 100);
        if (!s) return failed("unknown structure at '." + f + "'");
        const FieldDef* fd = nullptr;
        for (const FieldDef& d : s->fields)
          if (d.name == f) fd = &d;
        if (!fd) return failed("'" + s->name + "' has no field '" + f + "'");
        // Example: a field at offset 8 of a record at p is read and written at p + 8.
        void* addr = static_cast<char*>(ref.v.p) + fd->offset;
        if (in.op == OP_FIELD) {
          stack_.push_back(readAt(addr, fd->type));
        } else {
          Value c;
          if (!convert(val, fd->type, &c))
            return failed("cannot store " + typeName(val) + " in field '" + f + "'");
          writeAt(addr, c);
        }
        break;
      }
      case OP_CALL: {
        const std::string& n = chunk_->names[in.a];
        // The entry is copied out under the lock, so the call runs unlocked and a registration of
        // the name during it leaves this call intact.
        std::shared_ptr<FnEntry> fe;
        {
          Registry& r = reg();
          std::lock_guard<std::recursive_mutex> l(r.mu);
          auto it = r.fns.find(n);
          if (it != r.fns.end()) fe = it->second;
        }
        if (!fe) return failed("unknown function '" + n + "'");
        int nargs = in.b;
        if (nargs != static_cast<int>(fe->types.size()))
          return failed("'" + n + "' takes " + std::to_string(fe->types.size()) + " arguments, " +
                        std::to_string(nargs) + " given");
        std::vector<QvEvalValue> argv(nargs + 1);
        size_t base = stack_.size() - nargs;
        for (int i = 0; i < nargs; ++i) {
          const Value& a = stack_[base + i];
          Value c;
          // Untyped pointer parameters are checked through toPlugin against the C++ pointee, every
          // other code through convert.
          if (fe->types[i] == QV_PTR) {
            // The plug-in reads and writes through it as its own C++ type.
            if (!toPlugin(a, fe->pointees[i], &c.v.p))
              return failed("argument " + std::to_string(i + 1) + " of '" + n + "' must be " +
                            wantName(fe->pointees[i]) + ", not " + typeName(a));
          } else if (!convert(a, fe->types[i], &c)) {
            return failed("argument " + std::to_string(i + 1) + " of '" + n + "' must be " +
                          typeName(fe->types[i]) + ", not " + typeName(a));
          }
          argv[i] = c.v;
        }
        // The arguments leave the stack only after all of them converted.
        stack_.resize(base);
        Value res;
        res.type = fe->rtype;
        // A void function's result is pushed too, with type 3, which OP_ECHO skips and arithmetic
        // refuses.
        res.holds = fe->retHolds;
        // The invoker casts fn back to its real signature and reads each argument as its C++ type.
        fe->invoker(fe->fn, argv.data(), &res.v);
        stack_.push_back(res);
        break;
      }
      case OP_START: {
        const std::string& n = chunk_->names[in.a];
        std::shared_ptr<ActDef> def;
        {
          Registry& r = reg();
          std::lock_guard<std::recursive_mutex> l(r.mu);
          auto it = r.acts.find(n);
          if (it != r.acts.end()) def = it->second;
        }
        if (!def) return failed("unknown activity '" + n + "'");
        int nargs = in.b;
        if (nargs != static_cast<int>(def->paramTypes.size()))
          return failed("activity '" + n + "' takes " + std::to_string(def->paramTypes.size()) +
                        " arguments, " + std::to_string(nargs) + " given");
        std::vector<Value> args(nargs);
        size_t base = stack_.size() - nargs;
        for (int i = 0; i < nargs; ++i) {
          // An activity argument may not be an address into this activity's locals.
          if (stack_[base + i].local) return failed(kLocalAddress);
          if (!convert(stack_[base + i], def->paramTypes[i], &args[i]))
            return failed("argument " + std::to_string(i + 1) + " of activity '" + n +
                          "' must be " + typeName(def->paramTypes[i]));
        }
        stack_.resize(base);
        // startActivity receives the definition, the converted arguments and this Vm's activity
        // id.
        startActivity(def, args, activityId_);
        break;
      }
      case OP_BIN: {
        Value b = pop(), a = pop();
        if (a.type == QV_VOID || b.type == QV_VOID) return failed("a function without a result has no value");
        if (in.a == B_EQ || in.a == B_NE) {
          bool eq;
          // Numbers compare as doubles, so 1 == 1.0 is true; strings by contents; a pointer
          // compares with another pointer or with the literal 0.
          if (isNumber(a) && isNumber(b)) eq = num(a) == num(b);
          else if (a.type == V_STR && b.type == V_STR) eq = *a.s == *b.s;
          else if ((isPtrCode(a.type) || (a.type == QV_INT && a.v.i == 0)) &&
                   (isPtrCode(b.type) || (b.type == QV_INT && b.v.i == 0)))
            eq = (isPtrCode(a.type) ? a.v.p : nullptr) == (isPtrCode(b.type) ? b.v.p : nullptr);
          else return failed("cannot compare " + typeName(a.type) + " with " + typeName(b.type));
          // Comparing with B_EQ flips the result for !=.
          stack_.push_back(intValue((in.a == B_EQ) == eq ? 1 : 0));
          break;
        }
        if (!isNumber(a) || !isNumber(b))
          return failed("arithmetic needs numbers, not " + typeName(isNumber(a) ? b.type : a.type));
        if (a.type == QV_INT && b.type == QV_INT) {
          // Computed in 64 bits so int overflow is caught below instead of wrapping: 2147483647 +
          // 1 gives 2147483648 and fails.
          long long x = a.v.i, y = b.v.i, r = 0;
          switch (in.a) {
            case B_ADD: r = x + y; break;
            case B_SUB: r = x - y; break;
            case B_MUL: r = x * y; break;
            case B_DIV:
            case B_MOD:
              if (y == 0) return failed("division by zero");
              // Division and remainder truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1.
              r = in.a == B_DIV ? x / y : x % y;
              break;
            case B_LT: r = x < y; break;
            case B_LE: r = x <= y; break;
            case B_GT: r = x > y; break;
            case B_GE: r = x >= y; break;
          }
          if (r > 2147483647LL || r < -2147483648LL) return failed("integer overflow");
          stack_.push_back(intValue(static_cast<int>(r)));
        } else {
          // A float on either side makes the result a float; comparisons still give an int 0 or 1.
          double x = num(a), y = num(b);
          Value r;
          r.type = QV_FLOAT;
          switch (in.a) {
            case B_ADD: r.v.f = static_cast<float>(x + y); break;
            case B_SUB: r.v.f = static_cast<float>(x - y); break;
            case B_MUL: r.v.f = static_cast<float>(x * y); break;
            case B_DIV:
              if (y == 0) return failed("division by zero");
              r.v.f = static_cast<float>(x / y);
              break;
            case B_MOD:
              if (y == 0) return failed("division by zero");
              // fmod keeps the sign of x: fmod(-7, 2) is -1.
              r.v.f = static_cast<float>(std::fmod(x, y));
              break;
            default: {
              bool c = in.a == B_LT ? x < y : in.a == B_LE ? x <= y : in.a == B_GT ? x > y : x >= y;
              r = intValue(c ? 1 : 0);
            }
          }
          stack_.push_back(r);
        }
        break;
      }
      case OP_NEG: {
        Value a = pop();
        if (a.type == QV_INT) {
          if (a.v.i == -2147483647 - 1) return failed("integer overflow");
          a.v.i = -a.v.i;
        } else if (a.type == QV_FLOAT) {
          a.v.f = -a.v.f;
        } else {
          return failed("cannot negate " + typeName(a.type));
        }
        stack_.push_back(a);
        break;
      }
      case OP_NOT:
      case OP_BOOL:
      case OP_JZ:
      case OP_JZ_KEEP:
      case OP_JNZ_KEEP: {
        // A non-zero number or a non-null pointer is true; strings and nothing are errors.
        Value a = stack_.back();
        bool t;
        if (isNumber(a)) t = num(a) != 0;
        else if (isPtrCode(a.type)) t = a.v.p != nullptr;
        else return failed("a condition needs a number or a pointer, not " + typeName(a.type));
        if (in.op == OP_NOT) stack_.back() = intValue(t ? 0 : 1);
        else if (in.op == OP_BOOL) stack_.back() = intValue(t ? 1 : 0);
        else if (in.op == OP_JZ) {
          stack_.pop_back();
          if (!t) pc_ = in.a;
        } else if (in.op == OP_JZ_KEEP) {
          // When false the value stays as the && result; when true it is popped and the right side
          // supplies the result.
          if (!t) pc_ = in.a;
          else stack_.pop_back();
        } else {
          if (t) pc_ = in.a;
          else stack_.pop_back();
        }
        break;
      }
      case OP_JMP:
        pc_ = in.a;
        break;
      case OP_POP:
        stack_.pop_back();
        break;
      case OP_PRINT: {
        std::string text;
        size_t base = stack_.size() - in.b;
        for (size_t i = base; i < stack_.size(); ++i) text += valueText(stack_[i]);
        stack_.resize(base);
        qvMessage("%s", text.c_str());
        break;
      }
      case OP_ECHO: {
        Value v = pop();
        if (v.type != QV_VOID) qvMessage("= %s", valueText(v).c_str());
        break;
      }
      case OP_WAIT: {
        Value v = pop(), c;
        if (!convert(v, QV_INT, &c)) return failed("wait needs a number of cycles");
        // Zero or fewer cycles go on at once; otherwise waitCycles is left for the caller and run
        // returns, to continue after this instruction.
        if (c.v.i > 0) {
          waitCycles = c.v.i;
          return kWait;
        }
        break;
      }
      case OP_LOAD: {
        Value v = pop();
        // The file loads synchronously, one level deeper, from the string literal the compiler
        // pushed.
        loadActivityFile(v.s->c_str(), depth_ + 1);
        break;
      }
      case OP_END:
        pc_ = code.size();
        returned = in.a == 1;
        return kDone;
    }
  }
  // Budget spent before the end: pc and stack stay, so calling run again continues.
  return kBudget;
}

// ---------------------------------------------------------------- running text

int runText(const std::string& text, const std::string& source, bool echo, int depth) {
  // Lexes the whole text once, then compiles and runs each top-level statement before compiling
  // the next, so what a load statement registers is visible to the statements after it; returns 0,
  // or -1 after reporting the first error.
  std::vector<Token> toks = lex(text);
  size_t pos = 0;
  while (toks[pos].kind != T_END) {
    // Each statement gets a fresh chunk and Vm, so no locals survive between top-level statements;
    // declarations there become registry variables.
    auto chunk = std::make_shared<Chunk>();
    chunk->source = source;
    try {
      Compiler c(toks, pos, *chunk);
      c.topStatement(echo);
      c.emitEnd();
    } catch (const SyntaxError& e) {
      reportError(source, e.line, e.msg);
      return -1;
    }
    // Activity id 0 marks code outside any activity.
    Vm vm(chunk, 0, depth);
    // A top-level statement runs in the loading thread and must not hang it.
    Vm::Status st = vm.run(20000000);
    if (st == Vm::kError) {
      reportError(source, vm.line, vm.error);
      return -1;
    }
    if (st == Vm::kBudget) {
      reportError(source, vm.line, "statement ran too long (use an activity for long work)");
      return -1;
    }
    if (vm.returned) return 0;  // a top-level return ends the file
  }
  return 0;
}

void reportError(const std::string& source, int line, const std::string& msg) {
  // Reported as source:line: message.
  qvMessage("%s:%d: %s", source.c_str(), line, msg.c_str());
}

}  // namespace kestrin
