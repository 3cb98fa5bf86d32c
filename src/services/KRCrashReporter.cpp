#include "services/KRCrashReporter.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SignalStack.h"

namespace korvia {

namespace fs = std::filesystem;

namespace {

// Everything the signal handler touches is prepared at installation: it allocates nothing and
// loads no library. The report file itself is made only by a crash, so a run that ends any
// other way leaves none behind.
char gReportPath[1024] = {};
char gPidLine[32] = {};  // "PID: <pid>\n\n"
// 1 from installation until a report is written: one report per process.
std::atomic<int> gArmed{0};
// A descriptor kept free for the report: a process that crashes because it ran out of
// descriptors still has one to write it with.
int gSpareFd = -1;
std::atomic<int> gInSignal{0};
std::atomic<int> gHandlerThread{0};
std::atomic<int> gInBacktrace{0};
sigjmp_buf gBacktraceJump;
static_assert(std::atomic<int>::is_always_lock_free);
std::terminate_handler gPreviousTerminate = nullptr;
std::once_flag gInstallOnce;
std::mutex gFolderMutex;
fs::path gReportFolder;

constexpr int kSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kMaxFrames = 128;

const char* signalName(int sig) {
  switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
  }
  return "UNKNOWN";
}

// --- async-signal-safe output: write(2) only ---

void putBytes(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void put(int fd, const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  putBytes(fd, text, length);
}

// Unsigned decimal without leading zeros, formed in a 20-byte buffer on the stack.
void putNumber(int fd, unsigned long long value) {
  char buf[20];
  size_t i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 0);
  putBytes(fd, buf + i, sizeof buf - i);
}

void restoreDefaultAction(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

int currentThread() { return static_cast<int>(syscall(SYS_gettid)); }

// Creates this process's report; -1 when a report was written already or none can be made.
int openReport() {
  if (!gArmed.exchange(0)) return -1;
  if (gSpareFd >= 0) {
    close(gSpareFd);
    gSpareFd = -1;
  }
  return open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Where the interrupted code was, as the unwinder will read it from the signal's context.
struct Resumption {
  bool moved = false;
  uintptr_t pc = 0;
  uintptr_t sp = 0;
};

// A call through a pointer to where no code is (a method of an object that is gone) faults on
// fetching the instruction itself: the unwinder finds nothing to start from there and, looking
// for a signal frame at that address, faults too. Its caller is one return away, so the walk
// starts at the call site instead. The registers are put back afterwards.
Resumption stepOutOfMissingCode(int sig, const siginfo_t* info, ucontext_t* context) {
  Resumption saved;
  if (!info || !context || (sig != SIGSEGV && sig != SIGBUS)) return saved;
#if defined(__x86_64__)
  auto& pc = context->uc_mcontext.gregs[REG_RIP];
  auto& sp = context->uc_mcontext.gregs[REG_RSP];
  if (reinterpret_cast<uintptr_t>(info->si_addr) != static_cast<uintptr_t>(pc)) return saved;
  saved = {true, static_cast<uintptr_t>(pc), static_cast<uintptr_t>(sp)};
  pc = *reinterpret_cast<const greg_t*>(sp);  // the return address the call pushed
  sp += sizeof(greg_t);
#elif defined(__aarch64__)
  auto& pc = context->uc_mcontext.pc;
  if (reinterpret_cast<uintptr_t>(info->si_addr) != static_cast<uintptr_t>(pc)) return saved;
  saved = {true, static_cast<uintptr_t>(pc), 0};
  pc = context->uc_mcontext.regs[30];  // the link register holds the return address
#endif
  return saved;
}

void putBack(const Resumption& saved, ucontext_t* context) {
  if (!saved.moved) return;
#if defined(__x86_64__)
  context->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(saved.pc);
  context->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(saved.sp);
#elif defined(__aarch64__)
  context->uc_mcontext.pc = saved.pc;
#endif
}

// What the walk changed, kept outside its stack frame: a fault inside it jumps back past it.
Resumption gSteppedFrom;

// The symbols of up to 128 return addresses of the crashed stack, one a line. A stack the
// unwinder cannot walk to its end (a return address or stack pointer that points nowhere)
// faults inside it; that fault comes back here, and the frames found until then are written.
void putStack(int fd, int sig, const siginfo_t* info, void* context) {
  void* frames[kMaxFrames];
  for (auto& frame : frames) frame = nullptr;
  auto* uc = static_cast<ucontext_t*>(context);
  gSteppedFrom = {};
  volatile int count = 0;
  gInBacktrace = 1;
  if (sigsetjmp(gBacktraceJump, 1) == 0) {
    gSteppedFrom = stepOutOfMissingCode(sig, info, uc);
    count = backtrace(frames, kMaxFrames);
  } else {
    int found = 0;
    while (found < kMaxFrames && frames[found]) ++found;
    count = found;
  }
  gInBacktrace = 0;
  putBack(gSteppedFrom, uc);
  backtrace_symbols_fd(frames, count, fd);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
  if (gInSignal.exchange(1)) {
    // The handler's own thread faulting while it walks a broken stack: back to where the walk
    // began. Any other second fault ends the process at once.
    if (gInBacktrace && gHandlerThread == currentThread()) siglongjmp(gBacktraceJump, 1);
    restoreDefaultAction(sig);
    raise(sig);
    return;
  }
  gHandlerThread = currentThread();
  int fd = openReport();
  if (fd >= 0) {
    put(fd, "=== KRCrashReporter Crash Log ===\n");
    put(fd, "Type: Signal\n");
    put(fd, "Signal: ");
    put(fd, signalName(sig));
    put(fd, " (");
    putNumber(fd, static_cast<unsigned long long>(sig));
    put(fd, ")\n");
    put(fd, "Time: ");
    time_t now = time(nullptr);
    putNumber(fd, now > 0 ? static_cast<unsigned long long>(now) : 0);
    put(fd, "\n");
    put(fd, gPidLine);
    put(fd, "Stack Trace:\n");
    putStack(fd, sig, info, context);
    put(fd, "\n===============================\n");
    fsync(fd);
    close(fd);
  }
  // The handler runs with its signal unblocked (so that a fault of the unwinder comes back
  // here): with the default action back, raising it ends the process as it would have ended
  // without us.
  restoreDefaultAction(sig);
  raise(sig);
}

// --- uncaught exceptions: may allocate ---

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

void writeFileAtomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  putBytes(fd, text.data(), text.size());
  fsync(fd);
  close(fd);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

void onUncaughtException() {
  std::exception_ptr current = std::current_exception();
  if (current && gReportPath[0]) {
    std::string name;
    std::optional<std::string> reason;
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      name = demangle(typeid(e).name());
      reason = e.what();
    } catch (...) {
      auto* type = abi::__cxa_current_exception_type();
      name = type ? demangle(type->name()) : "unknown";
    }
    // The stack of the throw is still in place: an exception nobody catches is not unwound.
    std::vector<std::string> stack;
    void* frames[128];
    int count = backtrace(frames, 128);
    if (char** symbols = backtrace_symbols(frames, count)) {
      for (int i = 0; i < count; ++i) stack.emplace_back(symbols[i]);
      std::free(symbols);
    }
    std::string text = KRCrashReporter::exceptionReport(
        name, reason, stack, KRCrashReporter::currentAppInfo(), std::chrono::system_clock::now(),
        static_cast<int>(getpid()));
    // Disarming first keeps the abort that follows from writing a signal report over it.
    if (gArmed.exchange(0)) writeFileAtomically(gReportPath, text);
  }
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string KRCrashReporter::reportFileName(int pid) {
  return "crash_report_" + std::to_string(pid) + ".log";
}

bool KRCrashReporter::isReportFileName(std::string_view name) {
  return name.starts_with("crash_report_") && hasSuffix(name, ".log");
}

void KRCrashReporter::pruneReports(const fs::path& folder, size_t keep) {
  struct Report {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Report> reports;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isReportFileName(it->path().filename().string())) continue;
    std::error_code timeError;
    auto modified = it->last_write_time(timeError);
    // A file without a date counts as the most distant past.
    reports.push_back({it->path(), timeError ? fs::file_time_type::min() : modified});
  }
  if (reports.size() <= keep) return;
  std::sort(reports.begin(), reports.end(),
            [](const Report& a, const Report& b) { return a.modified < b.modified; });
  for (size_t i = 0; i < reports.size() - keep; ++i) fs::remove(reports[i].path, ec);
}

void KRCrashReporter::removeEmptyReports(const fs::path& folder) {
  std::error_code ec;
  const pid_t self = getpid();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sizeError;
    if (!isReportFileName(name) || it->file_size(sizeError) != 0 || sizeError) continue;
    // A copy of an earlier version that is still running holds its empty report open and
    // would write into it if it crashed.
    const std::string id = name.substr(13, name.size() - 13 - 4);
    pid_t pid = 0;
    const auto [rest, parseError] = std::from_chars(id.data(), id.data() + id.size(), pid);
    if (parseError == std::errc() && rest == id.data() + id.size() && pid > 0 && pid != self &&
        (::kill(pid, 0) == 0 || errno == EPERM)) {
      continue;
    }
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

void KRCrashReporter::install() { installWithLogDirectory(foundation::Paths::cachesFolder()); }

void KRCrashReporter::installWithLogDirectory(const fs::path& folder) {
  std::call_once(gInstallOnce, [&] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Earlier versions made an empty report at every launch; only crashes count.
    removeEmptyReports(folder);
    pruneReports(folder, kKeptReports);
    {
      std::lock_guard lock(gFolderMutex);
      gReportFolder = folder;
    }

    const int pid = static_cast<int>(getpid());
    std::string path = (folder / reportFileName(pid)).string();
    size_t length = std::min(path.size(), sizeof gReportPath - 1);
    std::memcpy(gReportPath, path.data(), length);
    gReportPath[length] = '\0';
    std::snprintf(gPidLine, sizeof gPidLine, "PID: %d\n\n", pid);
    gSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // The first backtrace loads the unwinder; doing it now keeps the signal handler from
    // loading a library.
    void* warmUp[4];
    backtrace(warmUp, 4);
    // The handler runs on a stack of its own, so a thread that has used up its stack (a deep
    // recursion) still writes its report. The program's own threads make theirs as they start.
    foundation::useSignalStackOnThisThread();

    gPreviousTerminate = std::set_terminate(onUncaughtException);
    for (int sig : kSignals) {
      struct sigaction action {};
      action.sa_sigaction = onFatalSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
    gArmed = 1;
    std::fprintf(stderr, "[KRCrashReporter] Installed crash handlers, log dir: %s\n",
                 folder.c_str());
  });
}

bool KRCrashReporter::isDiagnosticReportName(std::string_view name, std::string_view process) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || process.empty()) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != "ips" && extension != "crash" && extension != "diag") return false;
  if (name.size() <= process.size() || !name.starts_with(process)) return false;
  char next = name[process.size()];
  return next == '-' || next == '.' || next == '_';
}

void KRCrashReporter::collectDiagnosticReportsForProcess(const std::string& processName,
                                                         const fs::path& folder) {
  if (processName.empty() || folder.empty()) return;
  fs::path destination = folder / "DiagnosticReports";
  std::error_code ec;
  fs::create_directories(destination, ec);

  fs::path reportFolder;
  {
    std::lock_guard lock(gFolderMutex);
    reportFolder = gReportFolder.empty() ? foundation::Paths::cachesFolder() : gReportFolder;
  }
  // Where reports of this program are found, and which names count there: the reports this
  // program writes itself, then the system's report folders (none are written on most Linux
  // desktops, but a report placed there under the program's name is taken along).
  fs::path systemReports = foundation::Paths::stateDir() / "Logs" / "DiagnosticReports";
  struct Source {
    fs::path folder;
    bool ownReports;
  };
  const Source sources[] = {
      {reportFolder, true},
      {systemReports, false},
      {systemReports / "Retired", false},
  };

  unsigned long copied = 0;
  for (const auto& source : sources) {
    if (!fs::is_directory(source.folder, ec)) continue;
    // The reports already lie in a folder that is being archived as a whole.
    if (fs::equivalent(source.folder, folder, ec)) continue;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(source.folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string name = file.filename().string();
      if (source.ownReports) {
        // Every launch leaves an empty report behind; only a crash fills it.
        if (!isReportFileName(name) || fs::file_size(file, ec) == 0) continue;
      } else if (!isDiagnosticReportName(name, processName)) {
        continue;
      }
      fs::path target = destination / name;
      if (fs::exists(target, ec)) continue;
      std::error_code copyError;
      if (fs::copy_file(file, target, copyError)) {
        ++copied;
      } else {
        std::fprintf(stderr, "[KRCrashReporter] Failed to copy %s: %s\n", name.c_str(),
                     copyError.message().c_str());
      }
    }
  }
  std::fprintf(stderr, "[KRCrashReporter] Collected %lu diagnostic report(s) for process '%s'\n",
               copied, processName.c_str());
}

KRCrashReporter::AppInfo KRCrashReporter::currentAppInfo() {
  AppInfo app;
  app.name = foundation::ProcessInfo::bundleName();
  app.shortVersion = foundation::ProcessInfo::appVersion();
  utsname system{};
  if (uname(&system) == 0) app.osVersion = std::string(system.sysname) + " " + system.release;
  return app;
}

std::string KRCrashReporter::exceptionReport(std::string_view exceptionName,
                                             const std::optional<std::string>& reason,
                                             const std::vector<std::string>& stack,
                                             const AppInfo& app, foundation::WallTime time,
                                             int pid) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", &local);

  std::string text;
  text += "=== KRCrashReporter Crash Log ===\n";
  text += "Type: NSException\n";
  text += std::string("Date: ") + date + "\n";
  text += "PID: " + std::to_string(pid) + "\n";
  text += "App: " + (app.name.empty() ? std::string("Unknown") : app.name) + " " +
          (app.shortVersion.empty() ? std::string("?") : app.shortVersion) + " (" +
          (app.buildVersion.empty() ? std::string("?") : app.buildVersion) + ")\n";
  text += "OS: " + app.osVersion + "\n\n";
  text += "Exception: " + std::string(exceptionName) + "\n";
  text += "Reason: " + reason.value_or("(none)") + "\n\n";
  text += "Stack Trace:\n";
  for (const auto& frame : stack) text += frame + "\n";
  text += "\n===============================\n";
  return text;
}

}  // namespace korvia
