// Test plug-in D: an entry that does nothing, copied to several folders by the tests.
extern "C" void qvLoadInit() {}
