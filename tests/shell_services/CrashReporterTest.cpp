#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include <set>
#include <sstream>
#include <stdexcept>

#include "FolderFiles.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Paths.h"
#include "services/KRCrashReporter.h"
#include "support/QuietRegex.h"
#include "support/TempFolder.h"

using namespace korvia;
namespace fs = std::filesystem;

namespace {

using testservices::names;
using testservices::readFile;

// An exception that no frame catches, as on a thread of the program: thrown on a thread whose
// entry is a plain C function, so neither the test framework nor a noexcept boundary sees it.
void throwUncaught(const std::function<void()>& thrower) {
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, nullptr, entry, const_cast<std::function<void()>*>(&thrower));
  pthread_join(thread, nullptr);
}

// Points the program's home at a fresh folder for one test.
struct PrivateHome {
  testsupport::TempFolder folder{"private-home"};
  std::string previous = getenv("KORVIA_HOME") ? getenv("KORVIA_HOME") : "";
  PrivateHome() { setenv("KORVIA_HOME", folder.path.c_str(), 1); }
  ~PrivateHome() { setenv("KORVIA_HOME", previous.c_str(), 1); }
};

struct ChildResult {
  pid_t pid;
  int status;
};

// Runs body in a forked child that installs the reporter on folder first. The child never
// returns into the test framework.
template <typename Body>
ChildResult runChild(const fs::path& folder, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    KRCrashReporter::installWithLogDirectory(folder);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {pid, status};
}

void segfault() {
  // A real fault, not a raised signal: write to a page that allows no access.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// The stack trace of a report: the lines between "Stack Trace:" and the closing line.
std::vector<std::string> stackLines(const std::string& report) {
  std::vector<std::string> lines;
  const auto start = report.find("Stack Trace:\n");
  if (start == std::string::npos) return lines;
  std::istringstream in(report.substr(start + 13));
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

}  // namespace

// The crashes below are plain functions the test binary exports, so the report names them.
extern "C" {

__attribute__((noinline)) void korviaTestNullWrite() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

// A call through a pointer to code that is gone, as a method of a destroyed object is called:
// the fault is at an address that holds no code.
__attribute__((noinline)) void korviaTestCallThroughDanglingPointer() {
  void (*volatile gone)() = reinterpret_cast<void (*)()>(uintptr_t{0x10});
  gone();
  __asm__ volatile("");  // keeps the call from becoming a jump
}

// Recursion past the end of the stack, as a parser fed a deeply nested document recurses.
volatile bool korviaTestDeeper = true;
__attribute__((noinline)) int korviaTestRecurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return (korviaTestDeeper ? korviaTestRecurse(depth + 1) : 0) + frame[0];
}

#if defined(__x86_64__)
// A stack pointer that points nowhere, as after a stack was overwritten: the unwinder faults
// reading the first return address.
__attribute__((noinline)) void korviaTestWildStackPointer() {
  __asm__ volatile(
      "movq $0x10, %%rsp\n"
      "movq $0x10, %%rbp\n"
      "movq (%%rsp), %%rax\n" ::
          : "rax", "memory");
}
#endif
}

TEST(CrashReporter, ReportKeepsTheStackOfEveryKindOfFault) {
  struct Case {
    const char* what;
    std::function<void()> crash;
    const char* frame;  // a function the stack trace must name
  };
  const std::vector<Case> cases = {
    {"null write", korviaTestNullWrite, "korviaTestNullWrite"},
    {"call through a dangling pointer", korviaTestCallThroughDanglingPointer,
     "korviaTestCallThroughDanglingPointer"},
    {"stack overflow on the main thread", [] { korviaTestRecurse(0); }, "korviaTestRecurse"},
    {"stack overflow on a queue's thread",
     [] {
       auto queue = foundation::DispatchQueue::serial("com.korvia.test.overflow");
       queue->async([] { korviaTestRecurse(0); });
       for (;;) pause();
     },
     "korviaTestRecurse"},
#if defined(__x86_64__)
    {"a stack pointer that points nowhere", korviaTestWildStackPointer,
     "korviaTestWildStackPointer"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder{"stack"};
    auto child = runChild(folder.path, c.crash);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    std::string report = readFile(folder.path / KRCrashReporter::reportFileName(child.pid));
    EXPECT_NE(report.find("Signal: SIGSEGV (11)\n"), std::string::npos) << report;
    auto stack = stackLines(report);
    // The handler's frames, then the crashed code's.
    EXPECT_GE(stack.size(), 3u) << report;
    EXPECT_TRUE(std::any_of(stack.begin(), stack.end(), [&](const std::string& l) {
      return l.find(c.frame) != std::string::npos;
    })) << report;
    EXPECT_TRUE(report.ends_with("\n===============================\n")) << report;
  }
}

TEST(CrashReporter, SegmentationFaultLeavesASignalReportAndStillKills) {
  testsupport::TempFolder folder{"segv"};
  auto child = runChild(folder.path, segfault);
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

  std::string report = readFile(folder.path / KRCrashReporter::reportFileName(child.pid));
  std::regex layout(
      "=== KRCrashReporter Crash Log ===\n"
      "Type: Signal\n"
      "Signal: SIGSEGV \\(11\\)\n"
      "Time: [1-9][0-9]*\n"
      "PID: " +
      std::to_string(child.pid) +
      "\n\n"
      "Stack Trace:\n"
      "(.+\n)+"
      "\n===============================\n");
  EXPECT_TRUE(std::regex_match(report, layout)) << report;
  EXPECT_NE(report.find("[0x"), std::string::npos) << "one line per return address";
}

TEST(CrashReporter, EachFatalSignalIsNamed) {
  struct Case {
    int sig;
    const char* line;
  };
  const std::vector<Case> cases = {
      {SIGABRT, "Signal: SIGABRT (6)\n"}, {SIGBUS, "Signal: SIGBUS (7)\n"},
      {SIGFPE, "Signal: SIGFPE (8)\n"},   {SIGILL, "Signal: SIGILL (4)\n"},
      {SIGTRAP, "Signal: SIGTRAP (5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testsupport::TempFolder folder{"signals"};
    auto child = runChild(folder.path, [&] { raise(c.sig); });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), c.sig);
    std::string report = readFile(folder.path / KRCrashReporter::reportFileName(child.pid));
    EXPECT_NE(report.find(c.line), std::string::npos) << report;
  }
}

TEST(CrashReporter, UncaughtExceptionLeavesAnExceptionReport) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string exceptionLine;
    std::string reasonLine;
  };
  const std::vector<Case> cases = {
      {"std exception", [] { throw std::runtime_error("disk on fire"); },
       "Exception: std::runtime_error\n", "Reason: disk on fire\n\n"},
      {"no reason", [] { throw 42; }, "Exception: int\n", "Reason: (none)\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder{"exception"};
    auto child = runChild(folder.path, [&] { throwUncaught(c.thrower); });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);

    std::string report = readFile(folder.path / KRCrashReporter::reportFileName(child.pid));
    std::regex layout(
        "=== KRCrashReporter Crash Log ===\n"
        "Type: NSException\n"
        "Date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n"
        "PID: " +
        std::to_string(child.pid) +
        "\n"
        "App: Korvia [^ ]+ \\([^)]+\\)\n"
        "OS: .+\n\n"
        "Exception: .+\n"
        "Reason: .+\n\n"
        "Stack Trace:\n"
        "(.+\n)+"
        "\n===============================\n");
    EXPECT_TRUE(std::regex_match(report, layout)) << report;
    EXPECT_NE(report.find(c.exceptionLine), std::string::npos) << report;
    EXPECT_NE(report.find(c.reasonLine), std::string::npos) << report;
    // The abort that follows finds the report closed and adds nothing.
    EXPECT_EQ(report.find("Type: Signal"), std::string::npos);
    EXPECT_EQ(names(folder.path),
              std::set<std::string>{KRCrashReporter::reportFileName(child.pid)});
  }
}

TEST(CrashReporter, ExceptionReportText) {
  KRCrashReporter::AppInfo app;  // no name, no versions
  app.osVersion = "Linux 6.1.0";
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::string text = KRCrashReporter::exceptionReport(
      "std::logic_error", std::nullopt, {"0 frame one", "1 frame two"}, app, when, 77);
  EXPECT_EQ(text, std::string("=== KRCrashReporter Crash Log ===\n"
                              "Type: NSException\n"
                              "Date: 2024-05-06 07:08:09 ") +
                      zone +
                      "\n"
                      "PID: 77\n"
                      "App: Unknown ? (?)\n"
                      "OS: Linux 6.1.0\n"
                      "\n"
                      "Exception: std::logic_error\n"
                      "Reason: (none)\n"
                      "\n"
                      "Stack Trace:\n"
                      "0 frame one\n"
                      "1 frame two\n"
                      "\n"
                      "===============================\n");
}

TEST(CrashReporter, InstallKeepsTheNewestFiveEarlierReports) {
  testsupport::TempFolder folder{"prune"};
  auto now = fs::file_time_type::clock::now();
  // Six earlier reports, crash_report_1 the oldest; other files are not reports.
  for (int i = 1; i <= 6; ++i) {
    fs::path p = folder.path / KRCrashReporter::reportFileName(i);
    std::ofstream(p) << "old report " << i;
    fs::last_write_time(p, now - std::chrono::hours(10 - i));
  }
  std::ofstream(folder.path / "crash_report_7.txt") << "not a report";
  std::ofstream(folder.path / "notes.log") << "not a report";

  auto child = runChild(folder.path, [] {});
  ASSERT_TRUE(WIFEXITED(child.status));
  // No crash, no report of its own.
  const std::set<std::string> kept = {
      "crash_report_2.log", "crash_report_3.log", "crash_report_4.log", "crash_report_5.log",
      "crash_report_6.log", "crash_report_7.txt", "notes.log"};
  EXPECT_EQ(names(folder.path), kept);

  // A launch that crashes adds its report; the next launch prunes back to five.
  auto crashed = runChild(folder.path, [] { raise(SIGSEGV); });
  ASSERT_TRUE(WIFSIGNALED(crashed.status));
  std::string own = KRCrashReporter::reportFileName(crashed.pid);
  EXPECT_TRUE(fs::exists(folder.path / own));
  runChild(folder.path, [] {});
  size_t reports = 0;
  for (auto& n : names(folder.path)) reports += KRCrashReporter::isReportFileName(n);
  EXPECT_EQ(reports, 5u);
  EXPECT_TRUE(fs::exists(folder.path / own));
  EXPECT_FALSE(fs::exists(folder.path / "crash_report_2.log"));
}

TEST(CrashReporter, InstallRunsOnceAndACrashReplacesAReusedReport) {
  testsupport::TempFolder first{"once-a"};
  testsupport::TempFolder second{"once-b"};
  auto child = runChild(first.path, [&] {
    // A report left by an earlier process with this id is replaced by this one's crash.
    std::ofstream(first.path / KRCrashReporter::reportFileName(getpid())) << "stale";
    std::ofstream(second.path / KRCrashReporter::reportFileName(getpid())) << "stale";
    KRCrashReporter::installWithLogDirectory(second.path);  // already installed: ignored
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  std::string own = KRCrashReporter::reportFileName(child.pid);
  std::string report = readFile(first.path / own);
  EXPECT_TRUE(report.starts_with("=== KRCrashReporter Crash Log ===\n")) << report;
  EXPECT_NE(report.find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(readFile(second.path / own), "stale");
}

TEST(CrashReporter, OnlyACrashLeavesAReport) {
  struct Case {
    const char* what;
    std::function<void()> end;
    bool report;
  };
  const std::vector<Case> cases = {
      {"return from main", [] { std::exit(0); }, false},
      {"exit at once", [] { _exit(3); }, false},
      {"killed", [] { raise(SIGKILL); }, false},
      {"ended by SIGTERM", [] { raise(SIGTERM); }, false},
      // The program's static objects go after main: a crash there is still reported.
      {"crash after main",
       [] {
         std::atexit([] { raise(SIGSEGV); });
         std::exit(0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder{"only-crash"};
    auto child = runChild(folder.path, c.end);
    std::set<std::string> expected;
    if (c.report) expected.insert(KRCrashReporter::reportFileName(child.pid));
    EXPECT_EQ(names(folder.path), expected);
  }
}

// Earlier versions made an empty report at every launch, a second launch included.
TEST(CrashReporter, InstallRemovesTheEmptyReportsOfEarlierLaunches) {
  testsupport::TempFolder folder{"leftovers"};
  // A process id that is free again, one of a process that still runs (this one), and a report
  // of a real crash.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::ofstream(folder.path / KRCrashReporter::reportFileName(gone));
  std::ofstream(folder.path / KRCrashReporter::reportFileName(getpid()));
  std::ofstream(folder.path / "crash_report_1.log") << "=== KRCrashReporter Crash Log ===\n";
  std::ofstream(folder.path / "crash_report_x.log");

  runChild(folder.path, [] {});
  EXPECT_EQ(names(folder.path), (std::set<std::string>{"crash_report_1.log",
                                                       KRCrashReporter::reportFileName(getpid())}));
}

TEST(CrashReporter, DiagnosticReportNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"korvia_2024-01-01-100000.ips", true},
      {"korvia-2024-01-01.crash", true},
      {"korvia.2024.DIAG", true},
      {"korvia.ips", true},
      {"korviax_2024-01-01.ips", false},  // a longer process name
      {"korvia_2024-01-01.txt", false},
      {"other_2024-01-01.ips", false},
      {"korvia", false},
      {"xkorvia_1.ips", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(KRCrashReporter::isDiagnosticReportName(name, "korvia"), expected) << name;
  EXPECT_FALSE(KRCrashReporter::isDiagnosticReportName("korvia_1.ips", ""));
}

TEST(CrashReporter, CollectsReportsOnceIntoTheExportFolder) {
  // Nothing is installed in this process, so the program's own reports are looked for in the
  // caches folder under the test's home.
  PrivateHome home;
  fs::path caches = foundation::Paths::cachesFolder();
  std::ofstream(caches / "crash_report_101.log") << "=== KRCrashReporter Crash Log ===\n";
  std::ofstream(caches / "crash_report_102.log");  // empty: a launch that did not crash
  fs::path system = foundation::Paths::stateDir() / "Logs" / "DiagnosticReports";
  fs::create_directories(system / "Retired");
  std::ofstream(system / "korvia_2024-01-01-100000.ips") << "system report";
  std::ofstream(system / "korviax_2024-01-01-100000.ips") << "another program";
  std::ofstream(system / "Retired" / "korvia-old.crash") << "retired report";

  testsupport::TempFolder exportFolder{"export"};
  testing::internal::CaptureStderr();
  KRCrashReporter::collectDiagnosticReportsForProcess("korvia", exportFolder.path);
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("[KRCrashReporter] Collected 3 diagnostic report(s) for process 'korvia'"),
            std::string::npos)
      << console;
  EXPECT_EQ(names(exportFolder.path / "DiagnosticReports"),
            (std::set<std::string>{"crash_report_101.log", "korvia_2024-01-01-100000.ips",
                                   "korvia-old.crash"}));

  testing::internal::CaptureStderr();
  KRCrashReporter::collectDiagnosticReportsForProcess("korvia", exportFolder.path);
  console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("Collected 0 diagnostic report(s)"), std::string::npos) << console;

  // Collecting into the caches folder itself does not copy its reports a second time.
  KRCrashReporter::collectDiagnosticReportsForProcess("korvia", caches);
  EXPECT_FALSE(fs::exists(caches / "DiagnosticReports" / "crash_report_101.log"));

  testsupport::TempFolder untouched{"untouched"};
  testing::internal::CaptureStderr();
  KRCrashReporter::collectDiagnosticReportsForProcess("", untouched.path);
  KRCrashReporter::collectDiagnosticReportsForProcess("korvia", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(untouched.path / "DiagnosticReports"));
}
