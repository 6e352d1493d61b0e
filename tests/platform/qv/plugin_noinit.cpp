// Test plug-in without an entry: the loader must refuse it and unload it.
extern "C" int qvtest_noinit_marker() { return 7; }
