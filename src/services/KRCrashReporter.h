#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Clock.h"

namespace korvia {

// Writes a plain-text report when the program dies of an uncaught exception or a fatal signal
// (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), into "crash_report_<pid>.log" in the
// report folder, keeping the newest five earlier reports. The file is made by the crash itself:
// a run that ends any other way leaves none. After writing, the process still ends with the
// signal's usual action. Nothing is sent anywhere.
//
// The signal handler uses only what installation prepared and calls that are safe in a signal
// handler, on an alternate signal stack (foundation::useSignalStackOnThisThread), so a thread
// that overflowed its stack still gets its report.
//
// main() calls KRCrashReporter::install() before anything else.
class KRCrashReporter {
 public:
  static constexpr size_t kKeptReports = 5;

  // Installs the handlers once per process, with reports in the caches folder.
  static void install();
  // Installs the handlers once per process; later calls do nothing, whatever folder they pass.
  static void installWithLogDirectory(const std::filesystem::path& folder);

  // Copies this program's crash reports, and any system reports named after processName, into
  // folder/"DiagnosticReports" for a log export. Files already there are left alone. An empty
  // name or folder does nothing.
  static void collectDiagnosticReportsForProcess(const std::string& processName,
                                                 const std::filesystem::path& folder);

  // --- pieces of the above, for tests and callers that need the names ---
  static std::string reportFileName(int pid);           // "crash_report_<pid>.log"
  static bool isReportFileName(std::string_view name);  // "crash_report_" ... ".log"
  // Deletes the empty reports earlier versions left at every launch (not one that a running
  // process could still write into).
  static void removeEmptyReports(const std::filesystem::path& folder);
  // Deletes all but the newest keep reports (by modification date) in the folder.
  static void pruneReports(const std::filesystem::path& folder, size_t keep = kKeptReports);
  // A system report of the process: extension ips, crash or diag (any case), and a name that
  // is the process name followed by "-", "." or "_".
  static bool isDiagnosticReportName(std::string_view fileName, std::string_view processName);

  struct AppInfo {
    std::string name;          // empty: "Unknown"
    std::string shortVersion;  // empty: "?"
    std::string buildVersion;  // empty: "?"
    std::string osVersion;
  };
  static AppInfo currentAppInfo();
  // The text of an uncaught-exception report.
  static std::string exceptionReport(std::string_view exceptionName,
                                     const std::optional<std::string>& reason,
                                     const std::vector<std::string>& stack, const AppInfo& app,
                                     foundation::WallTime time, int pid);
};

}  // namespace korvia
