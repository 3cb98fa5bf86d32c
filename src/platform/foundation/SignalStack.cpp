#include "platform/foundation/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace foundation {
namespace {

// Room for the crash reporter's handler: the unwinder's state for a stack trace and the symbol
// look-ups, on top of what the kernel puts on the stack for the signal itself.
constexpr size_t kHandlerRoom = 64 * 1024;

size_t pageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

// The stack of one thread, given back when the thread ends. The main thread's is never given
// back: thread-local objects of the main thread go before the static ones, whose destructors
// can still crash.
struct ThreadSignalStack {
  void* mapping = nullptr;
  size_t mappingSize = 0;
  stack_t previous{};

  ~ThreadSignalStack() {
    if (!mapping || ::syscall(SYS_gettid) == ::getpid()) return;
    // What was there before (a sanitizer's own stack, or none) comes back before ours goes.
    if (previous.ss_flags & SS_DISABLE) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    } else {
      ::sigaltstack(&previous, nullptr);
    }
    ::munmap(mapping, mappingSize);
  }
};

thread_local ThreadSignalStack tStack;

}  // namespace

size_t signalStackSize() {
  long minimum = 0;
#ifdef _SC_MINSIGSTKSZ
  minimum = ::sysconf(_SC_MINSIGSTKSZ);  // grows with the CPU's register state
#endif
  const size_t page = pageSize();
  const size_t wanted = kHandlerRoom + static_cast<size_t>(std::max<long>(minimum, MINSIGSTKSZ));
  return (wanted + page - 1) / page * page;
}

void useSignalStackOnThisThread() {
  if (tStack.mapping) return;
  const size_t size = signalStackSize();
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return;
  if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= size) return;

  // A guard page below the stack: a handler that outgrows it faults instead of writing over
  // whatever lies beneath.
  const size_t page = pageSize();
  void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size + page);
    return;
  }
  tStack.mapping = mapping;
  tStack.mappingSize = size + page;
  tStack.previous = current;
}

}  // namespace foundation
