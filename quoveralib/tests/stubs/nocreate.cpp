// A library file in place of Kyrrel that loads but exports no CreateVFS.
extern "C" __attribute__((visibility("default"))) int KyrrelStubWithoutCreateVFS() { return 0; }
