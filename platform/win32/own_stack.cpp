// Every Windows program gets the stack its file asks for (a mebibyte reserved for the main thread),
// which the user cannot make smaller: the work runs on the caller's stack.
#include "platform/own_stack.h"

namespace platform {

bool RunOnOwnStack(OwnStackBody body, void* context) {
  body(context);
  return true;
}

}  // namespace platform
