#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

struct sqlite3;

namespace krlink {

// The program's embedded object database: one SQLite file whose schema version lives in
// PRAGMA user_version. Opening brings an older file up to the current schema in code, inside
// one transaction, so a failed migration leaves the file as it was.
class KRObjectDatabase {
 public:
  static constexpr int kCurrentSchemaVersion = 2;
  static constexpr const char* kFileName = "briskod_new.realm";
  static constexpr const char* kErrorDomain = "com.korvia.ObjectDatabase";

  using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
  using Row = std::vector<Value>;

  // Opens the file (creating it when missing) and migrates it to schemaVersion. A file that is
  // not a database at all is moved aside (its new name is logged) and a fresh one is started.
  static std::shared_ptr<KRObjectDatabase> open(const std::filesystem::path& file,
                                                int schemaVersion,
                                                foundation::Error* error = nullptr);

  // Makes "briskod_new.realm" in the folder the process's default database at the given schema
  // version and opens it once, migrating older files. Returns false when it can't be opened.
  static bool migrationConfigWithNewVersion(int version, const std::filesystem::path& folder);
  static bool migrationConfigWithNewVersion(int version);
  // The default database; configured on first use with the current schema when start-up has
  // not done it. Null only when the file can't be opened.
  static std::shared_ptr<KRObjectDatabase> defaultDatabase();
  static void setDefaultDatabase(std::shared_ptr<KRObjectDatabase> database);

  ~KRObjectDatabase();
  KRObjectDatabase(const KRObjectDatabase&) = delete;
  KRObjectDatabase& operator=(const KRObjectDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int schemaVersion();

  // Runs one statement with bound parameters (never spliced into the text); rows, when asked
  // for, are appended to *rows.
  std::optional<foundation::Error> execute(std::string_view sql, std::span<const Value> params = {},
                                           std::vector<Row>* rows = nullptr);
  std::optional<foundation::Error> execute(std::string_view sql,
                                           std::initializer_list<Value> params,
                                           std::vector<Row>* rows = nullptr) {
    return execute(sql, std::span<const Value>(params.begin(), params.size()), rows);
  }
  // Runs body inside one write transaction; an error from body (or from commit) rolls it back.
  std::optional<foundation::Error> writeTransaction(
      const std::function<std::optional<foundation::Error>()>& body);

 private:
  explicit KRObjectDatabase(std::filesystem::path path);
  std::optional<foundation::Error> openHandle();
  std::optional<foundation::Error> migrate(int schemaVersion);
  bool tableExists(const char* table);
  bool columnExists(const char* table, const char* column);
  foundation::Error lastError(int code, std::string_view what) const;

  std::filesystem::path path_;
  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace krlink
