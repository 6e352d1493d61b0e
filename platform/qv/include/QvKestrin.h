// The activity language ("Kestrin"): registration of script functions, variables and
// structures; activity and library files; messages and the interpreter streams.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

// Script type codes. A registered structure gets a code of its own (10 and up);
// qvTypeRef gives the code of a reference to it (code + 100). 103 is an untyped pointer.
enum { QV_INT = 1, QV_FLOAT = 2, QV_VOID = 3, QV_PTR = 103 };

union QvEvalValue {
  int i;
  float f;
  void* p;
};
typedef void (*QvAnyFn)();
typedef void (*QvEvalInvoker)(QvAnyFn fn, const QvEvalValue* args, QvEvalValue* result);

// What a plug-in's pointer points at, from its C++ type: an int, a float, something
// it does not say (void), or an object of the C++ type `type`. The interpreter hands a
// plug-in a pointer only to storage of that kind, or to an object of that type or of
// one derived from it, converted as C++ converts it.
struct QvEvalPointee {
  int kind;                    // QV_INT, QV_FLOAT, QV_VOID, or 0 for an object of `type`
  const std::type_info* type;  // the type pointed at, without const and volatile
  void (*raise)(void* p);      // class types: throws p as a pointer to `type`
  // class types: what raise throws, as a pointer to `type`; null when it is none
  void* (*as)(void (*raise)(void*), void* p);
};

// The untyped form behind qvAddEvalFn: realRet and realArgs are the kinds (QV_INT,
// QV_FLOAT, QV_VOID, QV_PTR) of the C++ signature, checked against the codes given;
// retPointee and argPointees say what its pointers point at (null for a non-pointer).
int qvAddEvalFnTyped(const char* name, QvAnyFn fn, QvEvalInvoker invoker, int rtype, int nargs,
                     const int* types, int realRet, int nreal, const int* realArgs,
                     const QvEvalPointee* retPointee, const QvEvalPointee* const* argPointees);
// The untyped form behind qvAddEvalVar: realKind is the kind of what lies at the
// address (0 when the address is untyped), pointee what a pointer there points at.
int qvAddEvalVarTyped(const char* name, int type, void* address, int realKind,
                      const QvEvalPointee* pointee);

namespace qv_detail {
template <class T>
constexpr int kind() {
  if constexpr (std::is_void_v<T>) return QV_VOID;
  else if constexpr (std::is_pointer_v<T> || std::is_reference_v<T>) return QV_PTR;
  else if constexpr (std::is_floating_point_v<T>) return QV_FLOAT;
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) return QV_INT;
  else return 0;
}
template <class P>
struct PointeeOf {
  static void raise(void* p) { throw static_cast<P*>(p); }
  static void* as(void (*raise)(void*), void* p) {
    try {
      raise(p);
    } catch (P* q) {
      return q;
    } catch (...) {
    }
    return nullptr;
  }
  static constexpr int kind() {
    if constexpr (std::is_void_v<P>) return QV_VOID;
    else if constexpr (std::is_same_v<P, int>) return QV_INT;
    else if constexpr (std::is_same_v<P, float>) return QV_FLOAT;
    else return 0;
  }
  static inline const QvEvalPointee info = {
      kind(), &typeid(P), std::is_class_v<P> ? &PointeeOf::raise : nullptr,
      std::is_class_v<P> ? &PointeeOf::as : nullptr};
};
// What a pointer or reference of type T points at; null for other types.
template <class T>
const QvEvalPointee* pointee() {
  if constexpr (std::is_pointer_v<T>)
    return &PointeeOf<std::remove_cv_t<std::remove_pointer_t<T>>>::info;
  else if constexpr (std::is_reference_v<T>)
    return &PointeeOf<std::remove_cv_t<std::remove_reference_t<T>>>::info;
  else return nullptr;
}
template <class T>
T arg(const QvEvalValue& v) {
  if constexpr (std::is_pointer_v<T>) return static_cast<T>(v.p);
  else if constexpr (std::is_reference_v<T>) return *static_cast<std::remove_reference_t<T>*>(v.p);
  else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v.f);
  else return static_cast<T>(v.i);
}
template <class T>
void* untyped(T* p) {
  return const_cast<void*>(static_cast<const volatile void*>(p));
}
template <class R, class... A, std::size_t... I>
void call(QvAnyFn fn, const QvEvalValue* args, QvEvalValue* out, std::index_sequence<I...>) {
  auto f = reinterpret_cast<R (*)(A...)>(fn);
  (void)args;
  if constexpr (std::is_void_v<R>) f(arg<A>(args[I])...);
  else if constexpr (std::is_reference_v<R>) out->p = untyped(&f(arg<A>(args[I])...));
  else if constexpr (std::is_pointer_v<R>) out->p = untyped(f(arg<A>(args[I])...));
  else if constexpr (std::is_floating_point_v<R>) out->f = static_cast<float>(f(arg<A>(args[I])...));
  else out->i = static_cast<int>(f(arg<A>(args[I])...));
}
template <class R, class... A>
void invoke(QvAnyFn fn, const QvEvalValue* args, QvEvalValue* out) {
  call<R, A...>(fn, args, out, std::index_sequence_for<A...>{});
}
}  // namespace qv_detail

// Registers a script function: qvAddEvalFn(name, function, result code, argument
// count, one code per argument). Arguments take the codes 1, 2, 103 or a reference
// code; the result 1, 2, 3, 103 or a reference code. Returns 0, or -1 with a message
// when the codes do not fit the function. A name registered again is replaced.
template <class R, class... A>
int qvAddEvalFn(const char* name, R (*fn)(A...), int rtype, int nargs, ...) {
  static_assert(qv_detail::kind<R>() != 0 && ((qv_detail::kind<A>() != 0) && ...),
                "script functions take and return integers, floats or pointers");
  constexpr int n = static_cast<int>(sizeof...(A));
  int types[n + 1] = {};
  const int real[n + 1] = {qv_detail::kind<A>()...};
  const QvEvalPointee* const pointees[n + 1] = {qv_detail::pointee<A>()...};
  if (nargs == n) {
    va_list ap;
    va_start(ap, nargs);
    for (int i = 0; i < n; ++i) types[i] = va_arg(ap, int);
    va_end(ap);
  }
  return qvAddEvalFnTyped(name, reinterpret_cast<QvAnyFn>(fn), &qv_detail::invoke<R, A...>, rtype,
                          nargs, types, qv_detail::kind<R>(), n, real, qv_detail::pointee<R>(),
                          pointees);
}

// Registers a variable: type 1 (int at address), 2 (float), 103 (a pointer at
// address), a structure code (the record at address) or a reference code (a pointer
// to a record at address). 0, or -1 with a message, also when the C++ type at the
// address does not fit the code.
template <class T>
int qvAddEvalVar(const char* name, int type, T* address) {
  using V = std::remove_cv_t<T>;
  int kind;
  if constexpr (std::is_void_v<V>) kind = 0;  // untyped: taken as the code says
  else if constexpr (std::is_same_v<V, int>) kind = QV_INT;
  else if constexpr (std::is_same_v<V, float>) kind = QV_FLOAT;
  else if constexpr (std::is_pointer_v<V>) kind = QV_PTR;
  else if constexpr (std::is_class_v<V>) kind = QV_VOID;  // a record
  else kind = -1;  // no script type has its size
  return qvAddEvalVarTyped(name, type, const_cast<void*>(static_cast<const volatile void*>(address)),
                           kind, qv_detail::pointee<V>());
}
// Registers a structure: qvAddEvalStruct(name, size, sample, field count, then for
// each field its name (const char*), its address inside the sample (void*) and its
// type (int: 1, 2 or 103)). Returns the structure's code, or -1 with a message.
int qvAddEvalStruct(const char* name, int size, void* sample, int nfields, ...);
// Code of a reference to the structure with the given code; -1 for no structure.
int qvTypeRef(int code);

// printf-style message without a trailing newline (one is added), from any thread: to
// the default stream, or to standard output while there is none.
void qvMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Makes the stream with this index the default output; an unknown index makes
// standard output the default again.
void qvSetDefaultOutput(int index);

// Loads an activity file and runs its top-level statements; its activities are
// started by its start statements. A .so or .dll name is loaded as a library, a .wld
// name as a world file that replaces the current map. Relative names: the working folder, then qvLoadDirectory
// (qvMapDirectory for worlds). 0 on success, -1 after an error, which is reported
// with the file and line.
int qvLoadActivityFile(const char* name);
// True when qvLoadActivityFile would find an activity file of this name (a regular
// file, looked for as above); nothing is loaded or reported.
bool qvActivityFileFound(const char* name);
// Loads a plug-in and calls its qvLoadInit once. Relative names: the working folder,
// then qvLoadDirectory, then the folder of the core library. 0 on success; -1 with a
// message for a missing file, a library that fails to load, or one without qvLoadInit
// (which is then unloaded again).
int qvLoadLibraryFile(const char* name);

// An interpreter stream: a command window's base. Lines given to AddInput run as
// statements; the library hands every message to the default stream's AddOutput.
class QvKestrinStream {
 public:
  explicit QvKestrinStream(int historyLength = 100);
  virtual ~QvKestrinStream();
  QvKestrinStream(const QvKestrinStream&) = delete;
  QvKestrinStream& operator=(const QvKestrinStream&) = delete;

  // Shows one message text (called from any thread); the base writes to standard output.
  virtual void AddOutput(const char* text);
  // Shows what AddOutput queued; the base flushes standard output.
  virtual void AddOutputFlush();

  // Runs one command line in the calling thread; a non-empty line joins the history.
  // The final semicolon may be left out; the value of a lone expression is reported
  // as "= value".
  void AddInput(const char* line);
  // dir +1: the next (newer) line, -1: the previous (older) one; null past either end.
  // The text stays valid until the next AddInput or GetHistory.
  const char* GetHistory(int dir);
  int StreamIndex() const { return index_; }
  static QvKestrinStream* GetDefaultStream();

 private:
  int index_;
  int historyLength_;
  std::vector<std::string> history_;
  int historyPos_;
  std::string historyLine_;
};
