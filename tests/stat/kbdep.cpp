// A library of the tests' own that a statistics library imports by name (kbdep.dll), so that the
// tests can see which copy of it the loader took.
#include "platform/module.h"

extern "C" PLATFORM_EXPORT int KbdepMark(void) {
  return 1;
}
