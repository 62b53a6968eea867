// Makes the database file "access" from the schema script, with the first
// operator row: level 1, every right, the given name and the digest of the
// given password.
//
//   make_access_db --schema FILE --output FILE [--name NAME] [--password PASSWORD] [--if-missing]
//
// An existing output file is never replaced: the tool fails, or with
// --if-missing leaves it as it is and succeeds (the build uses this to lay out
// the app root). The file is made under a temporary name in the output's
// folder and linked into place only when complete, so no half-made database
// is ever found under the output name.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/db/Database.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/PasswordDigest.h"

namespace {

// The first operator: level 1 (USER_LEVEL_ADMIN) with all six rights
// (RIGHT_DEVICEMGR | RIGHT_RECORDPLAN | RIGHT_ALARMSCHEME | RIGHT_EMAPCFG |
// RIGHT_PTZ | RIGHT_OPTION).
constexpr int kAdminLevel = 1;
constexpr int kAllRights = 0x3F;

struct Options {
  std::filesystem::path schema;
  std::filesystem::path output;
  std::string name = "admin";
  std::string password = "admin";
  bool ifMissing = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: make_access_db --schema FILE --output FILE [--name NAME] [--password PASSWORD] "
               "[--if-missing]\n");
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--if-missing") {
      options.ifMissing = true;
    } else if (arg == "--schema" && hasValue) {
      options.schema = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--name" && hasValue) {
      options.name = argv[++i];
    } else if (arg == "--password" && hasValue) {
      options.password = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (options.schema.empty() || options.output.empty() || options.name.empty() || options.password.empty()) {
    return std::nullopt;
  }
  return options;
}

bool Exists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(file, ec));
}

// Removes the temporary database and the journal SQLite may have left beside it.
void RemoveTemporary(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(file.string() + "-journal", ec);
}

// Fills the empty file with the schema and the first operator row.
bool FillDatabase(const std::filesystem::path& file, const std::string& schema, const Options& options) {
  const std::optional<std::string> digest = platform::sys::MakePasswordDigest(options.password);
  if (!digest) {
    std::fprintf(stderr, "make_access_db: the password digest could not be made\n");
    return false;
  }
  platform::db::Database database;
  database.SetErrorReporter(
      [](const std::string& text) { std::fprintf(stderr, "make_access_db: database error: %s\n", text.c_str()); });
  return database.Open(file) && database.ExecuteScript(schema) &&
         database.Execute("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, ?, ?, ?)",
                          {options.name, *digest, kAllRights, kAdminLevel});
}

int Run(const Options& options) {
  if (Exists(options.output)) {
    if (options.ifMissing) return 0;
    std::fprintf(stderr, "make_access_db: %s exists; it is not replaced\n", options.output.c_str());
    return 1;
  }
  const std::optional<std::string> schema = platform::sys::ReadWholeFile(options.schema);
  if (!schema) {
    std::fprintf(stderr, "make_access_db: cannot read the schema %s\n", options.schema.c_str());
    return 1;
  }

  // An empty file is an empty database to SQLite.
  std::filesystem::path folder = options.output.parent_path();
  if (folder.empty()) folder = ".";
  std::string temporary = (folder / ".access-XXXXXX").string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "make_access_db: cannot create a file in %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  close(fd);

  if (!FillDatabase(temporary, *schema, options)) {
    RemoveTemporary(temporary);
    return 1;
  }
  // link() never replaces a file that appeared in the meantime.
  const int linked = link(temporary.c_str(), options.output.c_str());
  const int linkError = errno;
  RemoveTemporary(temporary);
  if (linked != 0) {
    if (linkError == EEXIST && options.ifMissing) return 0;
    std::fprintf(stderr, "make_access_db: cannot create %s: %s\n", options.output.c_str(), std::strerror(linkError));
    return 1;
  }
  std::printf("make_access_db: made %s with the operator \"%s\"\n", options.output.c_str(), options.name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  return Run(*options);
}
