#pragma once

#include <cstddef>

namespace foundation {

// Gives the calling thread an alternate signal stack of its own, so that a handler installed
// with SA_ONSTACK (the crash reporter's) still runs when the thread has used up its own stack,
// as a deep recursion does. The stack is kept until the thread ends (the main thread's until
// the process ends). A thread that already has one at least this large keeps it; calling again
// does nothing.
//
// Every thread the program starts calls it first thing; a thread that never does (one a library
// starts) still gets the handler, on its own stack, for every fault but running out of stack.
void useSignalStackOnThisThread();

// The usable size of the stacks made above (a guard page lies below each).
size_t signalStackSize();

}  // namespace foundation
