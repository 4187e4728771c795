// A shared library that is not an add-on module: it exports none of the entry points.

extern "C" __attribute__((visibility("default"))) int StashwellTestNothing() { return 0; }
