/*
 * Follows an update from the service's reply to the swapped installation. The fixture runs a fake
 * HTTPS service with a fresh certificate, signs packages with a fresh key and replaces the
 * relaunch helper by a script that records its arguments. Controller tests set a reply, send a
 * query and wait on the run loop for the posted notification; driver tests publish a package with
 * its signature and wait for the install callback. Reply mapping, folder naming, archive
 * extraction and the helper's own steps are tested directly, without the service.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "services/KRBasicUpdateDriver.h"
#include "services/KRUpdateArchive.h"
#include "services/UpdateController.h"
#include "shell/relaunch/KRRelaunchTool.h"
#include "support/DeepDocuments.h"
#include "support/TempFolder.h"
#include "tests/shell_services/FakeUpdateServer.h"
#include "tests/shell_services/UpdateFixtures.h"

using namespace korvia;
using namespace testsupport;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

TEST(UpdateReply, RepliesMapToNotificationsAndDialogs) {
  // The type is 0 for an automatic query and 1 for a manual one. An empty notification means
  // nothing is posted, and storesUrl tells whether the action carries a package address.
  struct Row {
    const char* what;
    json reply;
    int type;
    std::optional<std::string> notification;
    std::string text;
    bool immediate;
    bool storesUrl;
  };
  const std::string pkg = "https://h/Korvia 2.zip";
  // The text and the address are decided apart from the notification: the last row, with type 5,
  // posts nothing yet still yields the default notes and an address.
  const Row rows[] = {
      {"automatic, ask the user, null notes",
       {{"needUpdate", true}, {"packageUrl", pkg}, {"updateFlag", 1}, {"updateInfo", nullptr}},
       0,
       "app_popUpdateDialog",
       "Default notes",
       false,
       true},
      {"manual, notes given",
       {{"needUpdate", true}, {"packageUrl", pkg}, {"updateFlag", 0}, {"updateInfo", "Faster"}},
       1,
       "popUpdateDialog",
       "Faster",
       false,
       true},
      {"empty notes",
       {{"needUpdate", true}, {"packageUrl", pkg}, {"updateInfo", ""}},
       0,
       "app_popUpdateDialog",
       "Default notes",
       false,
       true},
      {"flag 2 still asks the user, marked immediate",
       {{"needUpdate", true}, {"packageUrl", pkg}, {"updateFlag", 2}},
       0,
       "app_popUpdateDialog",
       "Default notes",
       true,
       true},
      {"a flag past the 64-bit range reads as no flag: asked, not immediate",
       {{"needUpdate", true}, {"packageUrl", pkg}, {"updateFlag", 1e300}},
       0,
       "app_popUpdateDialog",
       "Default notes",
       false,
       true},
      {"no package address: nothing",
       {{"needUpdate", true}, {"updateFlag", 2}},
       1,
       std::nullopt,
       "",
       false,
       false},
      {"manual without update", {{"needUpdate", false}}, 1, "noNeedUpdate", "", false, false},
      {"automatic without update posts nothing",
       {{"needUpdate", false}},
       0,
       std::nullopt,
       "",
       false,
       false},
      {"another type posts nothing",
       {{"needUpdate", true}, {"packageUrl", pkg}},
       5,
       std::nullopt,
       "Default notes",
       false,
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The function takes the reply and returns an action without posting or storing, so the table
    // needs no server.
    auto action = UpdateController::actionForReply(r.reply, r.type, "Default notes");
    EXPECT_EQ(action.notification, r.notification);
    EXPECT_EQ(action.text, r.text);
    EXPECT_EQ(action.immediate, r.immediate);
    EXPECT_EQ(action.packageUrl.has_value(), r.storesUrl);
  }
  // The space becomes %20, while the existing %20 stays as it is and does not turn into %2520. The
  // characters that structure the address are kept too.
  EXPECT_EQ(UpdateController::encodeQueryAllowed("https://h/Korvia 2.zip?a=b%20c"),
            "https://h/Korvia%202.zip?a=b%20c");
}

// Each test gets its own certificate, server, signing key and configuration. Tests that need a
// deviating setup copy config and change the copy.
class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    // In-memory defaults keep what a test stores within the process.
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    // The files must exist before the server is built from their paths, and the client trusts the
    // same certificate through caFile.
    writeLoopbackCertificate(dir.path / "cert.pem", dir.path / "key.pem");
    server = std::make_unique<FakeUpdateServer>((dir.path / "cert.pem").string(),
                                                (dir.path / "key.pem").string());
    signer.writePublicKey(dir.path / "publisher.pem");
    config.host = server->host();
    config.appKey = "Ab6eZb4iOw9tEy3qXu3lKj4uQv5dAf9w";
    config.serial = "398240561973058264719";
    config.signature = "placeholdersignaturexy";
    config.caFile = (dir.path / "cert.pem").string();
    config.publicKeyFile = dir.path / "publisher.pem";
    // The helper stub records its arguments, one per line.
    config.relaunchTool = dir.path / "relaunch-stub";
    // The script writes args.tmp and then renames it to args. A rename within one folder is
    // atomic, so a reader that finds args finds it complete.
    std::ofstream(config.relaunchTool)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path / "args.tmp").string()
        << "\"\nmv \"" << (dir.path / "args.tmp").string() << "\" \""
        << (dir.path / "args").string() << "\"\n";
    fs::permissions(config.relaunchTool, fs::perms(0755));
    config.installedApplication = dir.path / "opt" / "Korvia";
    fs::create_directories(config.installedApplication);
    caches = foundation::Paths::cachesFolder();
    // This file is a bystander: installs clear out earlier update folders in the same place, and
    // tests check that it survives.
    std::ofstream(caches / "crash_report_77.log") << "an earlier crash";
  }
  void TearDown() override {
    // The caches folder lies outside dir's control, so it is emptied here. With the error code, a
    // folder that is missing ends the loop without throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(caches, ec)) fs::remove_all(e.path(), ec);
  }

  // Posts of the named notifications, in order, with the text object when there is one.
  std::vector<std::string> record(const std::vector<std::string>& names) {
    // The handles are kept in the fixture and the handler appends to posted as notifications
    // arrive. Tests read that member, since the returned copy holds just what was there at the
    // call.
    for (const auto& name : names) {
      observations.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, [this](const foundation::Notification& n) {
            const std::string* text = n.objectAs<std::string>();
            const bool* immediate = n.info<bool>(UpdateController::kImmediateKey);
            const bool* notConfigured = n.info<bool>(UpdateController::kNotConfiguredKey);
            // A post becomes one string, such as "app_popUpdateDialog: Bug fixes."; the suffixes
            // appear only when the matching info value is present and true.
            posted.push_back(n.name + (text ? ": " + *text : "") +
                             (immediate && *immediate ? " (immediate)" : "") +
                             (notConfigured && *notConfigured ? " (not configured)" : ""));
          }));
    }
    return posted;
  }

  // The signature is served at the package's path plus ".sig". The archive also stays in dir as
  // package.zip, where a later step can read or sign it again.
  void publishPackage(const std::string& path, const std::vector<ZipEntry>& entries) {
    fs::path file = dir.path / "package.zip";
    writeZip(file, entries);
    server->setFile(path, readFile(file));
    server->setFile(path + ".sig", signer.sign(file));
  }

  // Runs one install and waits for its end.
  std::pair<bool, std::string> install(const std::string& url) {
    // The local pointer keeps the driver alive until the callback has run or the wait has timed
    // out.
    auto driver = KRBasicUpdateDriver::create(config);
    std::optional<std::pair<bool, std::string>> result;
    driver->downloadUpdate(url, [&](bool launched, const std::string& reason) {
      result = std::make_pair(launched, reason);
    });
    // This has to be EXPECT, because ASSERT cannot be used in a function that returns a value. A
    // timeout then comes back as a failed launch with "no answer".
    EXPECT_TRUE(
        foundation::RunLoop::runUntil([&] { return result.has_value(); }, foundation::seconds(30)));
    // Kept for checks after the driver is gone. It may be empty, which the failure test allows
    // for.
    lastTempDir = driver->tempDir();
    return result.value_or(std::make_pair(false, std::string("no answer")));
  }

  std::vector<std::string> recordedArguments() {
    fs::path file = dir.path / "args";
    // The stub is a separate process and may still be running after the install callback. If the
    // file never appears, the result is an empty list and the caller's comparison fails.
    foundation::RunLoop::runUntil([&] { return fs::exists(file); }, foundation::seconds(10));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared first and so destroyed last, which keeps the certificate and key files in place while
  // the server exists.
  TempFolder dir{"update"};
  std::unique_ptr<FakeUpdateServer> server;
  PackageSigner signer;
  KRUpdateConfig config;
  fs::path caches;
  fs::path lastTempDir;
  std::vector<foundation::Observation> observations;
  std::vector<std::string> posted;
};

TEST_F(UpdateService, QueriesOverHttpsAndPostsWhatTheReplyAsks) {
  record({"app_popUpdateDialog", "popUpdateDialog", "noNeedUpdate", "update_requestFail"});
  UpdateController controller(config);
  controller.setDefaultUpdateText("Bug fixes.");
  // With null notes the controller falls back to the default text set above, and flag 1 leaves out
  // the immediate mark.
  server->setReply(R"({"needUpdate":true,"packageUrl":")" + server->url("/Korvia-2.zip") +
                   R"(","updateFlag":1,"updateInfo":null})");
  controller.getSoftwareUpdate(0);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 1; }, foundation::seconds(20)));
  EXPECT_EQ(posted[0], "app_popUpdateDialog: Bug fixes.");
  EXPECT_EQ(controller.updateURL(), server->url("/Korvia-2.zip"));
  // The form allows repeated names, so the count of 1 shows that each field was sent, and sent
  // once.
  auto form = server->lastForm();
  EXPECT_EQ(form.find("app_key")->second, config.appKey);
  EXPECT_EQ(form.find("serial")->second, "398240561973058264719");
  for (const char* field :
       {"version_code", "model", "platform", "signature", "locale", "mac_address"}) {
    EXPECT_EQ(form.count(field), 1u) << field;
  }

  // The manual type matters: by the mapping table, an automatic query with the same reply would
  // post nothing and the wait would time out.
  server->setReply(R"({"needUpdate":false})");
  controller.getSoftwareUpdate(1);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 2; }, foundation::seconds(20)));
  EXPECT_EQ(posted[1], "noNeedUpdate");

  // Status 503 with a body that is not JSON counts as a failed query, not as the absence of an
  // update.
  server->setReply("<html>busy</html>", 503);
  controller.getSoftwareUpdate(0);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 3; }, foundation::seconds(20)));
  EXPECT_EQ(posted[2], "update_requestFail");
  EXPECT_FALSE(controller.bootCheck());
}

TEST_F(UpdateService, AReplyWhoseValuesAreOfOtherKindsIsReadAsNoUpdate) {
  record({"app_popUpdateDialog", "popUpdateDialog", "noNeedUpdate", "update_requestFail"});
  UpdateController controller(config);
  // The text "yes" is not read as true, nor the number 7 as an address. A manual query therefore
  // reports no update and stores no address.
  server->setReply(R"({"needUpdate":"yes","packageUrl":7,"updateFlag":"2"})");
  controller.getSoftwareUpdate(1);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 1; }, foundation::seconds(20)));
  EXPECT_EQ(posted[0], "noNeedUpdate");
  EXPECT_EQ(controller.updateURL(), "");
}

TEST_F(UpdateService, AReplyNestedBeyondThePeerLimitIsAFailedQuery) {
  record({"app_popUpdateDialog", "popUpdateDialog", "noNeedUpdate", "update_requestFail"});
  UpdateController controller(config);
  // The reply is well formed and says there is no update, but 200000 levels of nesting exceed what
  // is accepted. The whole query fails rather than giving noNeedUpdate.
  server->setReply(R"({"needUpdate":false,"updateInfo":)" + testsupport::nestedJson(200000) + "}");
  controller.getSoftwareUpdate(1);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 1; }, foundation::seconds(20)));
  EXPECT_EQ(posted[0], "update_requestFail");
}

TEST_F(UpdateService, AServiceWhoseCertificateIsNotTrustedIsNeverAsked) {
  record({"app_popUpdateDialog", "update_requestFail"});
  KRUpdateConfig untrusted = config;
  // Another certificate for the same address: not the one the server presents.
  writeLoopbackCertificate(dir.path / "other-cert.pem", dir.path / "other-key.pem");
  // The address matches in both certificates, so the refusal comes from trust alone.
  untrusted.caFile = (dir.path / "other-cert.pem").string();
  UpdateController controller(untrusted);
  server->setReply(R"({"needUpdate":true,"packageUrl":"https://x/Korvia.zip"})");
  controller.getSoftwareUpdate(0);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return !posted.empty(); }, foundation::seconds(20)));
  EXPECT_EQ(posted, std::vector<std::string>{"update_requestFail"});
  // The handshake fails before a request is sent, which is why the server counts no query at all.
  EXPECT_EQ(server->queries(), 0) << "no query reached the service over an unchecked channel";
  // Without configuration there is no service to ask, and the outcome says so.
  UpdateController unconfigured(KRUpdateConfig{});
  unconfigured.getSoftwareUpdate(1);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return posted.size() == 2; }, foundation::seconds(5)));
  EXPECT_EQ(posted[1], "update_requestFail (not configured)");
}

TEST_F(UpdateService, AGoodSignedPackageStartsTheHelperWithItsSixArguments) {
  // Were this folder left in place, the new one would be named "Korvia 1 1". Getting "Korvia 1"
  // again shows that the old one was removed before the name was chosen.
  fs::create_directories(caches / "Korvia 1" / "old");  // an earlier update's folder
  publishPackage("/Korvia-2.0.zip", {{"Korvia/", "", 0755},
                                     {"Korvia/korvia", "#!/bin/sh\necho new\n", 0755},
                                     {"Korvia/assets/en.json", "{}"}});
  record({"TerminateSelfForUpdate"});
  auto [launched, reason] = install(server->url("/Korvia-2.0.zip"));
  ASSERT_TRUE(launched) << reason;
  EXPECT_EQ(lastTempDir, caches / "Korvia 1") << "the earlier update folder made way";
  EXPECT_TRUE(fs::exists(caches / "crash_report_77.log")) << "crash reports stay";
  fs::path unpacked = lastTempDir / "contents" / "Korvia" / "korvia";
  ASSERT_TRUE(fs::exists(unpacked));
  // The mode 0755 travels in the archive's attributes; without it the unpacked program could not
  // be started.
  EXPECT_NE(fs::status(unpacked).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The order is the one relaunch::parseArguments reads: two paths, which are equal here, the
  // process number to wait for, the update folder and two flags of 0 or 1.
  std::vector<std::string> expected = {config.installedApplication.string(),
                                       config.installedApplication.string(),
                                       std::to_string(getpid()),
                                       lastTempDir.string(),
                                       "1",
                                       "1"};
  EXPECT_EQ(recordedArguments(), expected);
  EXPECT_TRUE(fs::exists(caches / "Korvia (Autoupdate)")) << "the helper runs from its copy";
  // The request to quit arrives through the main queue, so it may come after the install callback
  // and needs its own wait.
  foundation::RunLoop::runUntil([&] { return !posted.empty(); }, foundation::seconds(5));
  EXPECT_EQ(posted, std::vector<std::string>{"TerminateSelfForUpdate"});
}

// Each case has one defect, and each must end with a reason, no update folder, no helper run and
// no request to quit. The good package is published first because its bytes are the base of the
// forged and the shortened one.
TEST_F(UpdateService, BadPackagesInstallNothingAndLeaveTheRestOfTheCaches) {
  publishPackage("/Korvia-2.0.zip", {{"Korvia/", "", 0755}, {"Korvia/korvia", "new", 0755}});
  std::string good = readFile(dir.path / "package.zip");
  // Signed by someone else.
  PackageSigner stranger;
  server->setFile("/forged/Korvia.zip", good + "tampered");
  fs::path forged = dir.path / "forged.zip";
  // The signer reads from disk, so the forged bytes are also written to a file; the temporary
  // stream closes before the next statement signs it. The signature fits these bytes, but belongs
  // to another key.
  std::ofstream(forged, std::ios::binary) << good + "tampered";
  server->setFile("/forged/Korvia.zip.sig", stranger.sign(forged));
  // Cut short after signing (the signature is of the whole file).
  server->setFile("/short/Korvia.zip", good.substr(0, good.size() / 2));
  server->setFile("/short/Korvia.zip.sig", signer.sign(dir.path / "package.zip"));
  // A signed package that tries to write outside its folder.
  fs::path escaping = dir.path / "escape.zip";
  writeZip(escaping, {{"Korvia/", "", 0755}, {"Korvia/../../../outside", "x"}});
  server->setFile("/escape/Korvia.zip", readFile(escaping));
  // This signature is correct, so the refusal has to come from the entry name during extraction.
  server->setFile("/escape/Korvia.zip.sig", signer.sign(escaping));

  record({"TerminateSelfForUpdate"});
  // Nothing is published under /missing, and the plain HTTP case names the path of the good
  // package, so there the scheme is the only thing wrong.
  const std::pair<const char*, std::string> cases[] = {
      {"signed by another key", server->url("/forged/Korvia.zip")},
      {"truncated", server->url("/short/Korvia.zip")},
      {"an error page", server->url("/missing/Korvia.zip")},
      {"entries outside the folder", server->url("/escape/Korvia.zip")},
      {"a plain HTTP address", "http://" + server->host() + "/Korvia-2.0.zip"},
  };
  for (const auto& [what, url] : cases) {
    SCOPED_TRACE(what);
    auto [launched, reason] = install(url);
    EXPECT_FALSE(launched);
    EXPECT_FALSE(reason.empty());
    // An install refused early may not have chosen a folder yet, and then there is nothing to look
    // for.
    if (!lastTempDir.empty()) {
      EXPECT_FALSE(fs::exists(lastTempDir)) << "update folder removed";
    }
    EXPECT_TRUE(fs::exists(caches / "crash_report_77.log"));
  }
  EXPECT_FALSE(fs::exists(dir.path / "args")) << "the helper never ran";
  EXPECT_FALSE(fs::exists(dir.path / "outside"));
  // An installed update asks the application to end from the main queue.
  foundation::DispatchQueue::main().drain();
  // The queue was drained first; otherwise a post still waiting there would go unnoticed.
  EXPECT_TRUE(posted.empty()) << "the application keeps running";
}

// Update folders share the caches with reports and exports, so both the naming and the clean-up
// are tested next to files that must remain.
TEST(UpdateFolders, NamingAndCleanUpTouchOnlyUpdateFolders) {
  TempFolder caches{"caches"};
  EXPECT_EQ(KRBasicUpdateDriver::updateFolderIn(caches.path, "Korvia"), caches.path / "Korvia 1");
  fs::create_directories(caches.path / "Korvia 1");
  // A taken name gets another " 1" appended, so the second folder is "Korvia 1 1".
  EXPECT_EQ(KRBasicUpdateDriver::updateFolderIn(caches.path, "Korvia"), caches.path / "Korvia 1 1");
  fs::create_directories(caches.path / "Korvia 1 1");
  fs::create_directories(caches.path / "Korvia 1 2");
  // The ending is a word and not a number, so this folder does not count as an update folder and
  // survives.
  fs::create_directories(caches.path / "Korvia 1 notes");
  std::ofstream(caches.path / "crash_report_1.log") << "x";
  std::ofstream(caches.path / "KorviaClientLog-2026-01-01-00-00-00.zip") << "x";
  KRBasicUpdateDriver::removeEarlierUpdateFolders(caches.path, "Korvia");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(caches.path)) left.push_back(e.path().filename());
  // Directory order is unspecified. In byte order the space comes before C, and capitals come
  // before small letters, which gives the list below.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"Korvia 1 notes", "KorviaClientLog-2026-01-01-00-00-00.zip",
                                      "crash_report_1.log"}));

  // The query part is cut off. A file name that starts with the application's name is kept, while
  // download.zip is replaced by Korvia.zip.
  EXPECT_EQ(KRBasicUpdateDriver::packageFileName("https://h/a/Korvia-2.0.zip?x=1", "Korvia"),
            "Korvia-2.0.zip");
  EXPECT_EQ(KRBasicUpdateDriver::packageFileName("https://h/a/download.zip", "Korvia"),
            "Korvia.zip");
  // The variable carries the last logged step from call to call. With a total of 100, 10 opens a
  // step, 15 and 19 stay within it, 20 opens the next, 99 falls in the nineties and 100 closes.
  int64_t last = -1;
  std::vector<int64_t> logged;
  for (int64_t w : {0, 5, 9, 10, 15, 19, 20, 99, 100}) {
    if (KRBasicUpdateDriver::shouldLogProgress(w, 100, last)) logged.push_back(w);
  }
  EXPECT_EQ(logged, (std::vector<int64_t>{10, 20, 99, 100})) << "one line per 10 % step";
  // With a total of zero there is no percentage to work out, so nothing is logged.
  EXPECT_FALSE(KRBasicUpdateDriver::shouldLogProgress(5, 0, last));
}

TEST(UpdateArchive, EntryNamesThatLeaveTheFolderAreRefused) {
  // The name "a/.." is refused although it would end in the folder itself: a parent component is
  // enough, wherever it leads. A backslash counts as a separator, and an empty name is refused
  // too.
  for (const char* bad : {"/etc/passwd", "../x", "a/../../x", "a/..", "a\\..\\b", ""}) {
    EXPECT_FALSE(KRUpdateArchive::isSafeEntryName(bad)) << bad;
  }
  // Two dots matter only as a whole component, so "a..b" and "..a" are ordinary names.
  for (const char* good : {"Korvia/", "Korvia/bin/korvia", "a..b/c", "..a"}) {
    EXPECT_TRUE(KRUpdateArchive::isSafeEntryName(good)) << good;
  }
  TempFolder dir{"archive"};
  // The last value marks the entry as a symbolic link, with /etc as its target. Its own name is
  // harmless, so the refusal must rest on the entry's type.
  writeZip(dir.path / "link.zip", {{"Korvia/", "", 0755}, {"Korvia/l", "/etc", 0777, true}});
  std::string error;
  EXPECT_FALSE(KRUpdateArchive::extractZip(dir.path / "link.zip", dir.path / "out", &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos);
  writeZip(dir.path / "setuid.zip", {{"Korvia/", "", 0755}, {"Korvia/x", "x", 04755}});
  ASSERT_TRUE(KRUpdateArchive::extractZip(dir.path / "setuid.zip", dir.path / "out2"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "out2" / "Korvia" / "x").c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits, so 04755 has to come out as exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits from a package";
}

TEST(RelaunchHelper, ArgumentsAndTheSwap) {
  auto parsed =
      relaunch::parseArguments({"/opt/Korvia", "/opt/Korvia", "123", "/c/Korvia 1", "1", "1"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pid, 123);
  EXPECT_TRUE(parsed->relaunch);
  // A process number must be digits to its end, a flag must be 0 or 1, and a list that is too
  // short is refused as a whole.
  EXPECT_FALSE(relaunch::parseArguments({"/opt/Korvia", "/opt/Korvia", "12x", "/c", "1", "1"}));
  EXPECT_FALSE(relaunch::parseArguments({"/opt/Korvia", "/opt/Korvia", "1", "/c", "2", "1"}));
  EXPECT_FALSE(relaunch::parseArguments({"/opt/Korvia"}));

  TempFolder dir{"swap"};
  fs::path installed = dir.path / "Korvia";
  fs::create_directories(installed);
  std::ofstream(installed / "korvia") << "old";
  fs::path update = dir.path / "Korvia 1";
  // This is the layout the driver leaves after unpacking: the application folder sits below
  // contents in the update folder.
  fs::create_directories(update / "contents" / "Korvia");
  std::ofstream(update / "contents" / "Korvia" / "korvia") << "new";
  auto found = relaunch::findNewApplication(update);
  ASSERT_TRUE(found);
  ASSERT_TRUE(relaunch::swapInstallation(installed, *found));
  EXPECT_EQ(readFile(installed / "korvia"), "new");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
  // The two entries are the installation and the update folder; a third would be the old version
  // set aside during the swap.
  EXPECT_EQ(left.size(), 2u) << "the old installation is gone, not left aside";
  EXPECT_FALSE(relaunch::launchTarget(installed)) << "not executable";
  // A file created through a stream has no execute bit, so the same path is refused before this
  // line and accepted after it.
  fs::permissions(installed / "korvia", fs::perms(0755));
  EXPECT_EQ(relaunch::launchTarget(installed), installed / "korvia");
  // A process that already ended is waited for at once.
  EXPECT_TRUE(relaunch::waitForExit(999999999, std::chrono::milliseconds(10)));
  // A missing replacement leaves the installation as it was.
  EXPECT_FALSE(relaunch::swapInstallation(installed, dir.path / "nothing"));
  // The content is still that of the first swap, so the failed one did not move the installation
  // away for good.
  EXPECT_EQ(readFile(installed / "korvia"), "new");
}

}  // namespace
