/*
 * Loads and saves the stores' XML documents with failures logged, builds numbered default names
 * and moves unusable files out of the way. A load that fails on an existing file marks the
 * caller's guard. SaveStoreDocument does not look at that guard, so a store has to ask MayWrite
 * before it saves.
 */
#include "client/devices/stores/StoreFile.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <system_error>

#include "client/devices/base/LanguageIds.h"
#include "client/devices/base/TextHelpers.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

int StoreIntFromText(std::string_view text) { return TextToInt(text); }

std::string StoreDefaultName(const char* chinese, const char* english, const char* portuguese, int languageId,
                             int number) {
  const char* format = languageId == LANG_ID_CHINESE ? chinese : languageId == LANG_ID_PORTUGUESE ? portuguese : english;
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, number);
  // snprintf keeps at most 159 bytes and may stop inside a multi-byte character; the cut to 126
  // drops such a broken end.
  return std::string(platform::sys::CutUtf8(buffer, 126));
}

bool StoreFileMissing(const std::filesystem::path& file) {
  // status follows links, so a dangling link counts as missing; an error such as denied access
  // gives another type and thus false.
  std::error_code ec;
  return std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found;
}

bool LoadStoreDocument(CXmlDoc& doc, const std::filesystem::path& file, DamagedFileGuard* damaged) {
  if (doc.LoadFile(file)) return true;
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one counts as existing here, while a
  // missing file stays silent.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    platform::sys::LogWarning("cannot use " + file.string() + ": " + doc.GetResultText());
    if (damaged != nullptr) damaged->MarkDamaged();
  }
  return false;
}

bool SaveStoreDocument(CXmlDoc& doc, const std::filesystem::path& file, std::string* error) {
  if (doc.SaveFile(file)) return true;
  platform::sys::LogWarning("cannot save " + file.string() + ": " + doc.GetResultText());
  if (error != nullptr) *error = doc.GetResultText();
  return false;
}

std::optional<std::filesystem::path> KeepDamagedFileAside(const std::filesystem::path& file) {
  for (int number = 1; number <= 1000; ++number) {
    std::filesystem::path aside = file;
    aside += number == 1 ? ".damaged" : ".damaged." + std::to_string(number);
    // link() never replaces a file that is there; the old name then goes.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) {
        // Saved at once, because the unlink that takes back the new name can overwrite errno.
        const int error = errno;
        ::unlink(aside.c_str());
        platform::sys::LogWarning("cannot put " + file.string() + " aside: " + std::strerror(error));
        return std::nullopt;
      }
      platform::sys::LogWarning(file.string() + " could not be used; it is kept as " + aside.string());
      return aside;
    }
    // Only a taken name leads to the next number: with x.xml.damaged present, x.xml.damaged.2 is
    // tried.
    if (errno != EEXIST) {
      platform::sys::LogWarning("cannot put " + file.string() + " aside: " + std::strerror(errno));
      return std::nullopt;
    }
  }
  platform::sys::LogWarning("cannot put " + file.string() + " aside: every name for it is taken");
  return std::nullopt;
}

bool DamagedFileGuard::MayWrite(const std::filesystem::path& file, std::string* error) {
  const std::string refused = "the damaged " + file.string() + " could not be put aside, so it is not written over";
  // Success clears damaged_, so later saves skip this step; refused_ stays set, so a failed
  // attempt is not repeated.
  if (!refused_ && damaged_) {
    if (KeepDamagedFileAside(file)) {
      damaged_ = false;
    } else {
      platform::sys::LogWarning("this run does not write it: " + refused);
      refused_ = true;
    }
  }
  if (refused_ && error != nullptr) *error = refused;
  return !refused_;
}
