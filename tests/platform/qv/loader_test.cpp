// Plug-ins and activity files: lookup of relative names, load order and symbol
// resolution between plug-ins, and the refusals that change nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Qv.h"
#include "capture_stream.h"
#include "test_env.h"

namespace {

// Writes text to dir/name, replacing any file already there, and returns the full path. The stream
// is a temporary, so it is flushed and closed at the end of the statement, before the caller uses
// the path.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Loader, PluginsRegisterAndResolveEachOtherInLoadOrder) {
  CaptureStream out;
  // The folder that holds the built test libraries; absolute names built from it skip the relative
  // lookup.
  std::string lib = testsupport::lib_dir();

  // Missing file and a library without an entry: reported, nothing changes.
  EXPECT_EQ(-1, qvLoadLibraryFile("libqvtest_missing.so"));
  // The message repeats the name exactly as it was passed in.
  EXPECT_EQ("Cannot find library file libqvtest_missing.so\n", out.take());
  EXPECT_EQ(-1, qvLoadLibraryFile((lib + "/libqvtest_noinit.so").c_str()));
  EXPECT_EQ("Library " + lib + "/libqvtest_noinit.so has no qvLoadInit\n", out.take());
  // The refused library's symbol cannot be seen in the process afterwards.
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "qvtest_noinit_marker"));

  // B needs A's symbol: refused before A is loaded.
  EXPECT_EQ(-1, qvLoadLibraryFile((lib + "/libqvtest_b.so").c_str()));
  // The message is taken once and checked for two substrings, not compared whole.
  std::string msg = out.take();
  EXPECT_NE(std::string::npos, msg.find("Cannot load library"));
  EXPECT_NE(std::string::npos, msg.find("qvtest_a_value"));
  // The command input reports pbValue as unknown, which shows that B's entry never registered
  // anything.
  out.AddInput("pbValue()");
  EXPECT_EQ("command:1: unknown function 'pbValue'\n", out.take());

  // An activity file names both in the right order, by relative name: found beside
  // the core library.
  std::string dir = testsupport::make_temp_dir("qv-load");
  std::string act = writeFile(dir, "plugins.act",
                              "load \"libqvtest_a.so\";\n"
                              "load \"libqvtest_b.so\";\n"
                              "print \"values \", paValue(), \" \", pbValue(), \" \", paInits;\n");
  EXPECT_EQ(0, qvLoadActivityFile(act.c_str()));
  // 41 comes from A, and 42 is A's value plus one from B. paInits is 1 because A's entry ran
  // exactly once.
  EXPECT_EQ("values 41 42 1\n", out.take());

  // Loading again does not run the entry again.
  EXPECT_EQ(0, qvLoadLibraryFile("libqvtest_a.so"));
  out.AddInput("paInits");
  // Both the notice and the value of paInits come out in the same take, because the capture
  // collects everything until it is taken.
  EXPECT_EQ("Library libqvtest_a.so is already loaded\n= 1\n", out.take());
}

// A plug-in's entry may wait for another thread that loads a library meanwhile.
TEST(Loader, EntryRunsWithoutHoldingTheLoader) {
  CaptureStream out;
  // C's entry starts a thread that loads A and waits up to 5 s (500 steps of 10 ms) for it. It
  // records that thread's result, or -2 if the thread did not finish in time.
  ASSERT_EQ(0, qvLoadLibraryFile("libqvtest_c.so"));
  // Throws away whatever the load reported, which depends on whether A was loaded earlier.
  out.take();
  out.AddInput("pcWaited");
  // 0 means the other thread's load finished while C's entry was still running.
  EXPECT_EQ("= 0\n", out.take());
}

TEST(Loader, RelativeLibrariesUseWorkingFolderThenLoadDirectory) {
  CaptureStream out;
  std::string work = testsupport::make_temp_dir("qv-libwork");
  std::string load = testsupport::make_temp_dir("qv-libload");
  std::string built = testsupport::lib_dir() + "/libqvtest_d.so";
  auto copy = [&](const std::string& to) {
    std::ifstream in(built, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
  };
  // The same plug-in is copied under two names: dw exists in both folders, dl only in the load
  // directory.
  copy(work + "/libqvtest_dw.so");
  copy(load + "/libqvtest_dw.so");
  copy(load + "/libqvtest_dl.so");

  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(work.c_str()));
  // The load directory and the working folder are restored before any expectation that reads the
  // results.
  std::string saved = qvLoadDirectory;
  qvLoadDirectory = load;
  EXPECT_EQ(0, qvLoadLibraryFile("libqvtest_dw.so"));
  EXPECT_EQ(0, qvLoadLibraryFile("libqvtest_dl.so"));
  qvLoadDirectory = saved;
  ASSERT_EQ(0, chdir(old));
  EXPECT_EQ("", out.take());
  // With RTLD_NOLOAD, dlopen returns a handle only for a library that is already loaded and never
  // loads one. So these lines show which copy of each library the loader picked.
  EXPECT_NE(nullptr, dlopen((work + "/libqvtest_dw.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
  EXPECT_EQ(nullptr, dlopen((load + "/libqvtest_dw.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
  EXPECT_NE(nullptr, dlopen((load + "/libqvtest_dl.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
}

TEST(Loader, RelativeActivityFilesUseWorkingFolderThenLoadDirectory) {
  CaptureStream out;
  std::string work = testsupport::make_temp_dir("qv-work");
  std::string load = testsupport::make_temp_dir("qv-loaddir");
  // here.act exists in both folders, so the first lookup shows which folder wins.
  writeFile(work, "here.act", "print \"from the working folder\";\n");
  writeFile(load, "here.act", "print \"from the load directory\";\n");
  // nested.act exists only in the load directory, so a load inside a file uses the same lookup.
  writeFile(load, "there.act", "load \"nested.act\";\nprint \"there\";\n");
  writeFile(load, "nested.act", "print \"nested\";\n");
  writeFile(load, "bad.act", "print 1;\nprint 2 +;\nprint 3;\n");
  writeFile(load, "loop.act", "load \"loop.act\";\n");

  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(work.c_str()));
  std::string saved = qvLoadDirectory;
  qvLoadDirectory = load;
  EXPECT_EQ(0, qvLoadActivityFile("here.act"));
  EXPECT_EQ("from the working folder\n", out.take());
  EXPECT_EQ(0, qvLoadActivityFile("there.act"));
  EXPECT_EQ("nested\nthere\n", out.take());
  EXPECT_EQ(-1, qvLoadActivityFile("bad.act"));
  EXPECT_EQ("1\nbad.act:2: expression expected, found ';'\n", out.take());
  EXPECT_EQ(-1, qvLoadActivityFile("absent.act"));
  EXPECT_EQ("Cannot find activity file absent.act\n", out.take());
  // Nothing but regular files is read: a FIFO would block the loading thread.
  ASSERT_EQ(0, mkfifo((load + "/fifo.act").c_str(), 0600));
  ASSERT_EQ(0, mkdir((work + "/dir.so").c_str(), 0700));
  EXPECT_EQ(-1, qvLoadActivityFile("fifo.act"));
  // A name ending in .so is handed to the library loader, and so is its message.
  EXPECT_EQ(-1, qvLoadActivityFile("dir.so"));
  EXPECT_EQ("The activity file fifo.act is not a regular file\n"
            "The library file dir.so is not a regular file\n",
            out.take());
  // loop.act loads itself. The depth limit stops the recursion, and only the message is checked.
  qvLoadActivityFile("loop.act");
  EXPECT_NE(std::string::npos, out.take().find("Activity file loop.act: files nested too deeply"));
  qvLoadDirectory = saved;
  ASSERT_EQ(0, chdir(old));
}

}  // namespace
