// A child for the Windows platform tests: it waits, at most half a minute, until the event named by
// its argument is set, and then ends.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
  if (release == nullptr)
    return 3;
  // The handle goes with the process.
  return WaitForSingleObject(release, 30000) == WAIT_OBJECT_0 ? 0 : 1;
}
