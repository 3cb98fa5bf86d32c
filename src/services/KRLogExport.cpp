#include "services/KRLogExport.h"

#include <cerrno>
#include <cstdio>

#include "link/store/KRLogArchive.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Scheduler.h"
#include "services/KRCrashReporter.h"

namespace korvia {

namespace fs = std::filesystem;

std::string KRLogExport::executableName() { return program_invocation_short_name; }

fs::path KRLogExport::getLogsItemClickAction(const RevealFolder& reveal, Completion done) {
  fs::path folder = foundation::Paths::cachesFolder();
  // The folder goes into the archive whole: only reports of crashes belong there.
  KRCrashReporter::removeEmptyReports(folder);
  KRCrashReporter::collectDiagnosticReportsForProcess(executableName(), folder);
  krlink::KRLogArchive::deleteZipFilesInLogDirectory(folder, false);
  return createZipLog(folder, reveal, std::move(done));
}

void KRLogExport::exportTo(const fs::path& archive, Completion done) {
  // The log folder, with this program's crash reports copied in: the caches folder alone holds
  // the reports but none of the log files.
  fs::path folder = foundation::Paths::logsFolder();
  KRCrashReporter::collectDiagnosticReportsForProcess(executableName(), folder);
  krlink::KRLogArchive::deleteZipFilesInLogDirectory(folder, false);
  foundation::DispatchQueue::global().async([folder, archive, done = std::move(done)] {
    bool ok = krlink::KRLogArchive::zipFolderAtPath(folder, archive);
    foundation::DispatchQueue::main().async([ok, archive, done] {
      std::fprintf(stderr,
                   ok ? "Main Folder successfully zipped!\n" : "Main Failed to zip the folder.\n");
      if (done) done(ok, archive);
    });
  });
}

fs::path KRLogExport::createZipLog(const fs::path& folder, const RevealFolder& reveal,
                                   Completion done) {
  fs::path archive = folder / krlink::KRLogArchive::clientLogArchiveName(foundation::wallNow());
  if (reveal) reveal(folder);
  foundation::DispatchQueue::global().async([folder, archive, done = std::move(done)] {
    // The store lists the folder before it writes and never packs the archive into itself.
    bool ok = krlink::KRLogArchive::zipFolderAtPath(folder, archive);
    foundation::DispatchQueue::main().async([ok, archive, done] {
      std::fprintf(stderr,
                   ok ? "Main Folder successfully zipped!\n" : "Main Failed to zip the folder.\n");
      if (done) done(ok, archive);
    });
  });
  return archive;
}

}  // namespace korvia
