// The activity language: programs and what they print or report.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "QvKestrin.h"
#include "capture_stream.h"

// Plug-in classes for the pointers functions take as their own C++ type. TShape is
// not at the start of a TCircle, so handing a TCircle over as a TShape needs the
// adjusted address.
struct TTag {
  virtual ~TTag() {}
  int tag = 9;
};
struct TShape {
  virtual ~TShape() {}
  int sides = 5;
};
struct TCircle : TTag, TShape {
  int radius = 8;
};
TCircle tCircle;
TTag tTagObj;
TShape* tShapeVar = nullptr;

namespace {

struct TRec {
  int a;
  float b;
  void* next;
};
TRec recs[2] = {{0, 0.5f, nullptr}, {11, 2.5f, nullptr}};
// Larger than an int or a TRec: its last fields lie well past either.
struct TBox {
  int f[7];
};
TBox tBoxVar{};
int tVar = 0;
float tFVar = 0;

int tAdd(int a, int b) { return a + b; }
float tHalf(float x) { return x / 2; }
void tSet(int v) { tVar = v; }
int tGet() { return tVar; }
void tVoid() {}
TRec* tGetRec(int i) { return i >= 0 && i < 2 ? &recs[i] : nullptr; }
TRec* tNull() { return nullptr; }
void tOut(float* f) { *f = 1.25f; }
int tRecA(TRec* r) { return r->a; }
void tSetInt(int* p) { *p = 7; }
void* tAny() { return &tVar; }
TCircle* tGetCircle() { return &tCircle; }
TTag* tGetTag() { return &tTagObj; }
int tSides(TShape* s) { return s->sides; }
int tRadius(TCircle* c) { return c->radius; }
void* tKept = nullptr;
void tKeep(void* p) { tKept = p; }

class Kestrin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int rec = qvAddEvalStruct("tRec", sizeof(TRec), &recs[0], 3, "a", &recs[0].a, QV_INT, "b",
                              &recs[0].b, QV_FLOAT, "next", &recs[0].next, QV_PTR);
    ASSERT_GE(rec, 10);
    ASSERT_EQ(0, qvAddEvalFn("tAdd", tAdd, QV_INT, 2, QV_INT, QV_INT));
    ASSERT_EQ(0, qvAddEvalFn("tHalf", tHalf, QV_FLOAT, 1, QV_FLOAT));
    ASSERT_EQ(0, qvAddEvalFn("tSet", tSet, QV_VOID, 1, QV_INT));
    ASSERT_EQ(0, qvAddEvalFn("tGet", tGet, QV_INT, 0));
    ASSERT_EQ(0, qvAddEvalFn("tVoid", tVoid, QV_VOID, 0));
    ASSERT_EQ(0, qvAddEvalFn("tGetRec", tGetRec, qvTypeRef(rec), 1, QV_INT));
    ASSERT_EQ(0, qvAddEvalFn("tNull", tNull, qvTypeRef(rec), 0));
    ASSERT_EQ(0, qvAddEvalFn("tOut", tOut, QV_VOID, 1, QV_PTR));
    ASSERT_EQ(0, qvAddEvalVar("tVar", QV_INT, &tVar));
    ASSERT_EQ(0, qvAddEvalVar("tFVar", QV_FLOAT, &tFVar));
    TBox& b = tBoxVar;
    int box = qvAddEvalStruct("tBox", sizeof(TBox), &b, 7, "f0", &b.f[0], QV_INT, "f1", &b.f[1],
                              QV_INT, "f2", &b.f[2], QV_INT, "f3", &b.f[3], QV_INT, "f4", &b.f[4],
                              QV_INT, "f5", &b.f[5], QV_INT, "f6", &b.f[6], QV_INT);
    ASSERT_GE(box, 10);
    ASSERT_EQ(0, qvAddEvalVar("tBoxVar", box, &tBoxVar));
    ASSERT_EQ(0, qvAddEvalFn("tRecA", tRecA, QV_INT, 1, qvTypeRef(rec)));
    ASSERT_EQ(0, qvAddEvalFn("tSetInt", tSetInt, QV_VOID, 1, 101));  // a pointer to int
    ASSERT_EQ(0, qvAddEvalFn("tAny", tAny, QV_PTR, 0));
    ASSERT_EQ(0, qvAddEvalFn("tGetCircle", tGetCircle, QV_PTR, 0));
    ASSERT_EQ(0, qvAddEvalFn("tGetTag", tGetTag, QV_PTR, 0));
    ASSERT_EQ(0, qvAddEvalFn("tSides", tSides, QV_INT, 1, QV_PTR));
    ASSERT_EQ(0, qvAddEvalFn("tRadius", tRadius, QV_INT, 1, QV_PTR));
    ASSERT_EQ(0, qvAddEvalFn("tKeep", tKeep, QV_VOID, 1, QV_PTR));
    ASSERT_EQ(0, qvAddEvalVar("tShapeVar", QV_PTR, &tShapeVar));
  }
  CaptureStream out;
};

struct Case {
  const char* program;
  const char* expect;  // the whole output
};

TEST_F(Kestrin, ProgramsPrintTheirResults) {
  const std::vector<Case> cases = {
      {"print 1 + 2 * 3;", "7\n"},
      {"print 7 / 2, \" \", 7 % 3, \" \", 7.0 / 2, \" \", -7 / 2;", "3 1 3.5 -3\n"},
      {"print -2 - -3, \" \", (1 + 2) * 3;", "1 9\n"},
      {"// a comment\nint x = 5; x += 2; x -= 1; print x;", "6\n"},
      {"float f = 1; f = f / 4; print f;", "0.25\n"},
      {"int k = 2.9; print k;", "2\n"},
      {"int i = 0; int s = 0; while (i < 10) { s = s + i; i = i + 1; } print s;", "45\n"},
      {"if (1 < 2 && 2 < 1) print \"a\"; else print \"b\";", "b\n"},
      {"print 0 || 3, !5, 2 >= 2, 1 != 1, 0x10;", "101016\n"},
      {"if (0) { print 1; } else if (1) { print 2; }", "2\n"},
      {"print tAdd(2, 3), \" \", tHalf(3), \" \", tAdd(1.9, 1);", "5 1.5 2\n"},
      {"tSet(9); print tVar; tVar = 4; print tGet();", "9\n4\n"},
      {"tFVar = 2.5; print tFVar * 2;", "5\n"},
      {"tRec r = tGetRec(1); print r.a, \" \", r.b;", "11 2.5\n"},
      {"tRec r2 = tGetRec(0); r2.a = 42; print tGetRec(0).a;", "42\n"},
      {"print tGetRec(5) == 0, tGetRec(1) != 0, tGetRec(1).next == 0;", "111\n"},
      {"float o; tOut(&o); print o;", "1.25\n"},
      {"tAdd(1, 1)", "= 2\n"},
      {"tVoid();", ""},
      {"print 1; if (1) return; print 2;", "1\n"},
      {"print 1;\n\nprint zz;", "1\ncommand:3: unknown variable 'zz'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    out.AddInput(c.program);
    EXPECT_EQ(c.expect, out.take());
  }
}

TEST_F(Kestrin, ErrorsReportLineAndCauseAndChangeNothingElse) {
  const std::vector<Case> cases = {
      {"print nosuch(1);", "command:1: unknown function 'nosuch'\n"},
      {"print tAdd(1);", "command:1: 'tAdd' takes 2 arguments, 1 given\n"},
      {"print tAdd(1, tVoid());", "command:1: argument 2 of 'tAdd' must be int, not nothing\n"},
      {"print 1 / 0;", "command:1: division by zero\n"},
      {"print 2147483647 + 1;", "command:1: integer overflow\n"},
      {"print 1 +;", "command:1: expression expected, found ';'\n"},
      {"print 1 print 2;", "command:1: ';' expected, found 'print'\n"},
      {"wait 3;", "command:1: wait is only allowed inside an activity\n"},
      {"print \"abc;", "command:1: unterminated string\n"},
      {"tVar = @;", "command:1: unexpected character '@'\n"},
      {"print tGetRec(0).zz;", "command:1: 'tRec' has no field 'zz'\n"},
      {"print tNull().a;", "command:1: null reference at '.a'\n"},
      {"print 1.5.a;", "command:1: '.a' needs a structure, not float\n"},
      {"start nothere();", "command:1: unknown activity 'nothere'\n"},
      {"tVar = tGetRec(0);", "command:1: cannot store tRec in int variable 'tVar'\n"},
      {"if (tVoid()) print 1;", "command:1: a condition needs a number or a pointer, not nothing\n"},
      {"{ print 1; ", "command:1: '}' expected before the end of the file\n"},
      {"act a() { act b() {} }", "command:1: activities are defined at the top level only\n"},
      {"int q = 1; print q; tVar = 1 / 0; print 2;", "1\ncommand:1: division by zero\n"},
      {"print 0x;", "command:1: malformed number '0x'\n"},
      {"int rx = 1; ptr rp = &rx; tOut(&rp);",
       "command:1: the address of a pointer or reference variable cannot be taken\n"},
      {"tRec rr = tGetRec(0); tOut(&rr);",
       "command:1: the address of a pointer or reference variable cannot be taken\n"},
      {"print 1;\nprint 2; print \"abc;\nprint 3;", "1\n2\ncommand:2: unterminated string\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    out.AddInput(c.program);
    EXPECT_EQ(c.expect, out.take());
  }
}

// A pointer turns back into a reference or typed pointer only to storage of that very
// kind: the address of an int is no record, and a record is no larger one (field writes
// went past the storage). Pointers whose storage the interpreter cannot know (from a
// plug-in as untyped, or kept in a plug-in's field) are no record either.
TEST_F(Kestrin, PointerBecomesAReferenceOnlyToStorageOfThatKind) {
  const std::vector<Case> cases = {
      {"tRec kr = tGetRec(1); ptr kp = kr; tRec kr2 = kp; print kr2.a;", "11\n"},
      {"ptr kn = 0; tRec knr = kn; print knr == 0;", "1\n"},
      {"ptr kb = &tBoxVar; tBox kbb = kb; kbb.f6 = 5; print tBoxVar.f6;", "5\n"},
      {"tVar = 0; ptr ki = &tVar; tSetInt(ki); print tVar;", "7\n"},
      {"ptr kr3 = tGetRec(1); print tRecA(kr3), tRecA(tGetRec(1));", "1111\n"},
      {"int small = 1; ptr sp = &small; tBox sb = sp; sb.f0 = 1; sb.f3 = 2; sb.f6 = 4;",
       "command:1: cannot store pointer to int in tBox variable 'sb'\n"},
      {"float sf = 1; ptr sfp = &sf; tRec sfr = sfp;",
       "command:1: cannot store pointer to float in tRec variable 'sfr'\n"},
      {"ptr rp = tGetRec(0); tBox rb = rp;",
       "command:1: cannot store pointer to tRec in tBox variable 'rb'\n"},
      {"ptr mp = tGetRec(1); int mi = 1; mp = &mi; tRec mr = mp;",
       "command:1: cannot store pointer to int in tRec variable 'mr'\n"},
      {"ptr ap = tAny(); tRec ar = ap;", "command:1: cannot store pointer in tRec variable 'ar'\n"},
      {"int fi = 1; ptr fp = &fi; tRec fr = tGetRec(0); fr.next = fp; tRec fr2 = fr.next;",
       "command:1: cannot store pointer in tRec variable 'fr2'\n"},
      {"int ai = 3; ptr aip = &ai; print tRecA(aip);",
       "command:1: argument 1 of 'tRecA' must be tRec, not pointer to int\n"},
      {"ptr rip = tGetRec(0); tSetInt(rip);",
       "command:1: argument 1 of 'tSetInt' must be pointer to int, not pointer to tRec\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    out.AddInput(c.program);
    EXPECT_EQ(c.expect, out.take());
  }
  recs[0].next = nullptr;  // the field row kept a script address there
}

// A plug-in reads and writes through a pointer argument or variable as its own C++
// type: it is handed only storage of that kind, or an object of that class or of one
// derived from it (at the base's address); an untyped (void) pointer only what plug-ins
// handed out untyped. A refusal ends the statement before the call.
TEST_F(Kestrin, PluginPointerArgumentsTakeOnlyTheirOwnType) {
  const std::vector<Case> cases = {
      {"float pf = 0; tOut(&pf); print pf;", "1.25\n"},
      {"float pg = 0; ptr pgp = &pg; tOut(pgp); print pg;", "1.25\n"},
      {"print tSides(tGetCircle()), tRadius(tGetCircle());", "58\n"},
      {"ptr cp = tGetCircle(); print tSides(cp);", "5\n"},
      {"tShapeVar = tGetCircle(); print tSides(tShapeVar);", "5\n"},
      {"tKeep(tAny()); tKeep(0);", ""},
      {"int pi = 0; tOut(&pi); print 1;",
       "command:1: argument 1 of 'tOut' must be pointer to float, not pointer to int\n"},
      {"ptr ap = tGetCircle(); tOut(ap); print 1;",
       "command:1: argument 1 of 'tOut' must be pointer to float, not pointer to TCircle\n"},
      {"tOut(tGetRec(0));", "command:1: argument 1 of 'tOut' must be pointer to float, not tRec\n"},
      {"int si = 0; print tSides(&si);",
       "command:1: argument 1 of 'tSides' must be pointer to TShape, not pointer to int\n"},
      {"print tSides(tGetTag());",
       "command:1: argument 1 of 'tSides' must be pointer to TShape, not pointer to TTag\n"},
      {"print tRadius(tShapeVar);",
       "command:1: argument 1 of 'tRadius' must be pointer to TCircle, not pointer to TShape\n"},
      {"print tSides(tAny());",
       "command:1: argument 1 of 'tSides' must be pointer to TShape, not pointer\n"},
      {"tRec kr = tGetRec(0); kr.next = tGetCircle(); print tSides(kr.next);",
       "command:1: argument 1 of 'tSides' must be pointer to TShape, not pointer\n"},
      {"int vi = 0; tShapeVar = &vi;",
       "command:1: cannot store pointer to int in pointer to TShape variable 'tShapeVar'\n"},
      {"tShapeVar = tGetTag();",
       "command:1: cannot store pointer to TTag in pointer to TShape variable 'tShapeVar'\n"},
      {"int ki = 0; tKeep(&ki);",
       "command:1: argument 1 of 'tKeep' must be untyped pointer, not pointer to int\n"},
      {"tKeep(tGetCircle());",
       "command:1: argument 1 of 'tKeep' must be untyped pointer, not pointer to TCircle\n"},
  };
  tShapeVar = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    out.AddInput(c.program);
    EXPECT_EQ(c.expect, out.take());
  }
  EXPECT_EQ(static_cast<TShape*>(&tCircle), tShapeVar);  // refused stores left it
  EXPECT_EQ(nullptr, tKept);
  EXPECT_EQ(9, tTagObj.tag);
  EXPECT_EQ(5, tCircle.sides);
  recs[0].next = nullptr;
}

// In an activity the storage past an int is the next variable's type word: retyping
// `&i` as a record let a field write turn j into a pointer.
TEST_F(Kestrin, ActivityCannotRetypeAnIntAddressAsARecord) {
  out.AddInput("act over() { int i = 0; int j = 1094795585; ptr p = &i; tBox b = p; b.f6 = 2; print j; }");
  out.AddInput("act back() { ptr p = tGetRec(1); tRec r = p; print r.a + 1; }");
  out.AddInput("start over(); start back();");
  EXPECT_TRUE(out.waitFor(
      "command:1: in activity 'over': cannot store pointer to int in tBox variable", 20000))
      << out.peek();
  EXPECT_TRUE(out.waitFor("12\n", 20000)) << out.peek();
  EXPECT_EQ(std::string::npos, out.take().find("12.0784"));
}

// Addresses handed out by & stay usable for as long as the script can reach them.
TEST_F(Kestrin, AddressesNeverOutliveTheirVariables) {
  out.AddInput("int rx = 1; ptr rp = &rx; float rx = 2.5; tSetInt(rp); print rx;");
  EXPECT_EQ("2.5\n", out.take());

  out.AddInput("ptr kept;");
  out.AddInput("act keep() { float x; ptr p = &x; tOut(p); print x; kept = p; }");
  out.AddInput("act keep2(ptr q) { }");
  out.AddInput("act keep3() { float x; start keep2(&x); }");
  out.AddInput("start keep(); start keep3();");
  const char* refused =
      "the address of an activity's variable can only be kept in that activity's own variables";
  EXPECT_TRUE(out.waitFor(std::string("command:1: in activity 'keep': ") + refused, 10000));
  EXPECT_TRUE(out.waitFor(std::string("command:1: in activity 'keep3': ") + refused, 10000));
  EXPECT_NE(std::string::npos, out.peek().find("1.25\n"));
  out.AddInput("print kept == 0;");
  EXPECT_NE(std::string::npos, out.take().find("1\n"));
}

// A function handed the address of a pointer could leave a wild pointer behind, which
// the next call would write through.
TEST_F(Kestrin, AddressOfAPointerVariableIsRefusedInActivitiesToo) {
  out.AddInput("act pa() { ptr lp = 0; tOut(&lp); tOut(lp); }");
  out.AddInput("start pa();");
  EXPECT_TRUE(out.waitFor(
      "command:1: in activity 'pa': the address of a pointer or reference variable cannot be "
      "taken", 10000));
}

TEST_F(Kestrin, EndlessTopLevelLoopIsStopped) {
  out.AddInput("while (1) { }");
  EXPECT_NE(std::string::npos, out.take().find("statement ran too long"));
  out.AddInput("print 3;");
  EXPECT_EQ("3\n", out.take());
}

TEST_F(Kestrin, DeepNestingIsRefusedNotCrashed) {
  std::string deep(5000, '(');
  deep = "print " + deep + "1" + std::string(5000, ')') + ";";
  out.AddInput(deep.c_str());
  EXPECT_EQ("command:1: nesting too deep\n", out.take());
}

// The sanitizers make the compiler several times slower, as they do every program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Each name is looked up once per mention: a statement naming many variables takes
// time in proportion to its length (it took seconds when every mention scanned the
// names before it).
TEST_F(Kestrin, StatementNamingManyVariablesStaysFast) {
  const int n = 60000;
  std::string decl = "int";
  for (int i = 0; i < n; ++i) decl += (i ? ", m" : " m") + std::to_string(i);
  decl += " = 7;";
  // The compiler's own processor time: a busy machine stretches the wall-clock time
  // of this thread, not the work it does.
  auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
  };
  long start = cpuMs();
  out.AddInput(decl.c_str());
  out.AddInput(("print m" + std::to_string(n - 1) + ";").c_str());
  long ms = cpuMs() - start;
  EXPECT_EQ("7\n", out.take());
  EXPECT_LT(ms, kSanitized ? 3 * 2000 : 2000);
}

TEST_F(Kestrin, RegistrationChecksCodesAgainstTheFunction) {
  EXPECT_EQ(-1, qvAddEvalFn("bad1", tAdd, QV_INT, 3, QV_INT, QV_INT, QV_INT));
  EXPECT_EQ(-1, qvAddEvalFn("bad2", tAdd, QV_PTR, 2, QV_INT, QV_INT));
  EXPECT_EQ(-1, qvAddEvalFn("bad3", tOut, QV_VOID, 1, QV_INT));
  EXPECT_EQ(-1, qvAddEvalFn("9bad", tAdd, QV_INT, 2, QV_INT, QV_INT));
  EXPECT_EQ(-1, qvAddEvalVar("badv", 55, &tVar));
  // A pointer code must say what the C++ type does.
  EXPECT_EQ(-1, qvAddEvalFn("bad4", tOut, QV_VOID, 1, 101));
  EXPECT_EQ(-1, qvAddEvalFn("bad5", tSetInt, QV_VOID, 1, 102));
  EXPECT_EQ(-1, qvAddEvalVar("badv2", QV_FLOAT, &tVar));
  EXPECT_EQ(-1, qvAddEvalVar("badv3", QV_PTR, &tVar));
  EXPECT_EQ(-1, qvAddEvalVar("badv4", 102, &tShapeVar));
  EXPECT_EQ(-1, qvTypeRef(QV_INT));
  TRec sample;
  EXPECT_EQ(-1, qvAddEvalStruct("badS", 4, &sample, 1, "b", &sample.b, QV_FLOAT));
  std::string msgs = out.take();
  EXPECT_NE(std::string::npos, msgs.find("'bad1' takes 2 arguments, 3 given"));
  EXPECT_NE(std::string::npos, msgs.find("field 'b' lies outside 'badS'"));
  out.AddInput("print bad1(1, 2, 3);");
  EXPECT_EQ("command:1: unknown function 'bad1'\n", out.take());
}

TEST_F(Kestrin, StructureRegisteredAgainKeepsOrChangesItsCode) {
  TRec sample;
  int a = qvAddEvalStruct("twice", sizeof(TRec), &sample, 1, "a", &sample.a, QV_INT);
  EXPECT_EQ(a, qvAddEvalStruct("twice", sizeof(TRec), &sample, 1, "a", &sample.a, QV_INT));
  int b = qvAddEvalStruct("twice", sizeof(TRec), &sample, 1, "b", &sample.b, QV_FLOAT);
  EXPECT_NE(a, b);
  EXPECT_EQ(b + 100, qvTypeRef(b));
  EXPECT_EQ(a + 100, qvTypeRef(a));
}

TEST_F(Kestrin, HistoryWalksBackAndForth) {
  QvKestrinStream s(3);
  s.AddInput("int h1 = 1;");
  s.AddInput("int h2 = 2;");
  s.AddInput("");
  s.AddInput("int h3 = 3;");
  s.AddInput("int h4 = 4;");
  EXPECT_STREQ("int h4 = 4;", s.GetHistory(-1));
  EXPECT_STREQ("int h3 = 3;", s.GetHistory(-1));
  EXPECT_STREQ("int h2 = 2;", s.GetHistory(-1));
  EXPECT_EQ(nullptr, s.GetHistory(-1));  // only three lines are kept
  EXPECT_STREQ("int h2 = 2;", s.GetHistory(1));
  EXPECT_STREQ("int h3 = 3;", s.GetHistory(1));
  EXPECT_STREQ("int h4 = 4;", s.GetHistory(1));
  EXPECT_EQ(nullptr, s.GetHistory(1));
  out.take();
}

TEST_F(Kestrin, MessagesGoToTheDefaultStreamFromAnyThread) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) qvMessage("m %d %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::string all = out.take();
  int lines = 0;
  for (char c : all) lines += c == '\n';
  EXPECT_EQ(200, lines);
  EXPECT_NE(std::string::npos, all.find("m 3 49\n"));
}

}  // namespace
