/*
 * One table, kGroups, ties the element names of the file to members of AppConfig, and loading,
 * building the document and setting by name all walk it, so the three stay in step. Loading runs
 * from the file through a CXmlDoc and ReadField into the record; saving runs from the record
 * through BuildDocument into a CXmlDoc and then to the file. The record holds the secret plain, so
 * ReadField unprotects it and BuildDocument protects it again. SetFirstRunValues works apart from
 * the table and sets the members one by one.
 */
#include "client/shell/AppConfigFile.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/devices/model/DevicePassword.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"

namespace {

// The empty root is part of the starting text, so BuildDocument only has to enter it and add the
// groups.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config></Config>";

// One element of a group: where its value lives in AppConfig. A secret is
// plain in the record and protected in the file.
struct Field {
  // Each row of kGroups sets either number or text and leaves the other null. The code tests
  // number first and uses textSize and secret only for a text.
  const char* element;
  int AppConfig::*number = nullptr;
  char* (*text)(AppConfig&) = nullptr;
  std::size_t textSize = 0;
  bool secret = false;
};

// Gives char arrays of different lengths one function type, so that they all fit Field::text. N
// must equal the declared length of the member, otherwise the row does not compile.
template <std::size_t N, char (AppConfig::*Member)[N]>
char* TextOf(AppConfig& config) {
  return config.*Member;
}

// The list only refers to an array behind it. That array lasts for the whole run because kGroups
// is initialised in place at namespace scope; a Group copied out of a function's local one would
// point at a dead array.
struct Group {
  const char* element;
  std::initializer_list<Field> fields;
};

// The file's layout, in its order.
const Group kGroups[] = {
    {"softConfig",
     {{"AutoRun", &AppConfig::AutoRun},
      {"PreviewWndSpliter", &AppConfig::PreviewWndSpliter},
      {"PreviewWndSave", &AppConfig::PreviewWndSave},
      {"ShowPicture", &AppConfig::ShowPicture},
      {"ping_interval", &AppConfig::ping_interval}}},
    {"RecordConfig",
     {{"ReservedSpace", &AppConfig::ReservedSpace},
      {"PackaginTime", &AppConfig::PackaginTime},
      {"RecDisk", nullptr, &TextOf<64, &AppConfig::RecDisk>, sizeof(AppConfig::RecDisk)}}},
    {"Path", {{"Capture", nullptr, &TextOf<260, &AppConfig::Capture>, sizeof(AppConfig::Capture)}}},
    {"Sounfile",
     {{"md", nullptr, &TextOf<260, &AppConfig::md>, sizeof(AppConfig::md)},
      {"alarmin", nullptr, &TextOf<260, &AppConfig::alarmin>, sizeof(AppConfig::alarmin)}}},
    {"CloudConfig", {{"Server", nullptr, &TextOf<128, &AppConfig::CloudServer>, sizeof(AppConfig::CloudServer)}}},
    {"DeviceLogin",
     {{"LoginName", nullptr, &TextOf<32, &AppConfig::DeviceLoginName>, sizeof(AppConfig::DeviceLoginName)},
      {"LoginPsw", nullptr, &TextOf<32, &AppConfig::DevicePassword>, sizeof(AppConfig::DevicePassword), true}}},
};

// The caller must have just found the field's element, since the text is taken from where the
// document stands.
void ReadField(const CXmlDoc& doc, const Field& field, AppConfig& config) {
  const std::string text = doc.GetText();
  if (field.number != nullptr) {
    config.*field.number = StoreIntFromText(text);
  } else if (field.secret) {
    // A value that does not unprotect is the plain secret (a file set by hand).
    platform::sys::CopyToField(field.text(config), field.textSize, UnprotectLoginPsw(text));
  } else {
    platform::sys::CopyToField(field.text(config), field.textSize, text);
  }
}

}  // namespace

void SetFirstRunValues(AppConfig& config, const std::filesystem::path& appRoot) {
  config.AutoRun = 0;
  config.PreviewWndSpliter = 9;
  config.PreviewWndSave = 1;
  config.ShowPicture = 0;
  config.ping_interval = 30;
  config.PackaginTime = 20;
  platform::sys::CopyToField(config.RecDisk, sizeof config.RecDisk, "C");
  config.ReservedSpace = 10240;
  platform::sys::CopyToField(config.Capture, sizeof config.Capture, "C:\\VistrelPath\\Capture");
  const std::string sound = platform::sys::JoinSystemPath(appRoot, "Sound\\Alarm1.wav").string();
  platform::sys::CopyToField(config.md, sizeof config.md, sound);
  platform::sys::CopyToField(config.alarmin, sizeof config.alarmin, sound);
  // A default-built record carries the shipped values. Source and target are the same member, so
  // the sizes agree and the whole array is copied, terminator included.
  const AppConfig shipped;
  std::memcpy(config.CloudServer, shipped.CloudServer, sizeof config.CloudServer);
  std::memcpy(config.DeviceLoginName, shipped.DeviceLoginName, sizeof config.DeviceLoginName);
  std::memcpy(config.DevicePassword, shipped.DevicePassword, sizeof config.DevicePassword);
}

ConfigFileRead LoadConfigFile(const std::filesystem::path& file, AppConfig& config) {
  if (StoreFileMissing(file)) return ConfigFileRead::Missing;
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) return ConfigFileRead::Damaged;
  // A document without a Config root still counts as read, and every field then keeps the value it
  // came with.
  if (!doc.FindElement("Config") || !doc.EnterElement()) return ConfigFileRead::Read;
  for (const Group& group : kGroups) {
    // The skip comes before EnterElement, so entering and leaving stay paired and the search for
    // the next group goes on at the group level.
    if (!doc.FindElement(group.element)) continue;
    doc.EnterElement();
    for (const Field& field : group.fields) {
      // The rows must follow the file's order. If PreviewWndSave stood before PreviewWndSpliter in
      // the file, its search would start behind PreviewWndSpliter, find nothing and leave the
      // field alone.
      if (doc.FindElement(field.element)) ReadField(doc, field, config);
    }
    doc.LeaveElement();
  }
  doc.LeaveElement();
  return ConfigFileRead::Read;
}

// Groups play no part in the lookup: the first field with exactly this name is set, so element
// names must stay unique across groups. A secret is stored as given, without the unprotecting that
// ReadField does. For example, "ping_interval" with "45s" stores 45.
bool SetConfigValue(AppConfig& config, std::string_view element, std::string_view value) {
  for (const Group& group : kGroups) {
    for (const Field& field : group.fields) {
      if (element != field.element) continue;
      if (field.number != nullptr) {
        config.*field.number = StoreIntFromText(value);
      } else {
        platform::sys::CopyToField(field.text(config), field.textSize, value);
      }
      return true;
    }
  }
  return false;
}

namespace {

// On false the document may be half built, so neither caller uses it.
bool BuildDocument(CXmlDoc& doc, const AppConfig& config) {
  AppConfig values = config;  // the text accessors take a mutable record
  if (!doc.SetDocText(kDeclaration) || !doc.FindElement("Config") || !doc.EnterElement()) return false;
  for (const Group& group : kGroups) {
    if (!doc.AddElement(group.element) || !doc.EnterElement()) return false;
    for (const Field& field : group.fields) {
      const std::string_view text =
          field.number != nullptr ? std::string_view() : platform::sys::FieldText(field.text(values), field.textSize);
      bool added = false;
      if (field.number != nullptr) {
        added = doc.AddElementInt(field.element, values.*field.number);
      } else if (field.secret) {
        // Without a usable key the secret is left out (logged), never
        // written plain; the next start then has the built-in value.
        const std::optional<std::string> stored = ProtectLoginPsw(text);
        // A secret that could not be protected counts as added, so that the other settings are
        // still saved.
        added = !stored || doc.AddElement(field.element, *stored);
      } else {
        added = doc.AddElement(field.element, text);
      }
      if (!added) return false;
    }
    // Goes back up to Config; without it the next group would be nested inside this one.
    doc.LeaveElement();
  }
  doc.LeaveElement();
  return true;
}

}  // namespace

// An empty string means that the document could not be built.
std::string ConfigDocumentText(const AppConfig& config) {
  CXmlDoc doc;
  return BuildDocument(doc, config) ? doc.GetDocText() : std::string();
}

bool SaveConfigFile(const std::filesystem::path& file, const AppConfig& config, std::string* error) {
  CXmlDoc doc;
  // The whole document is made in memory first, so a failure here happens before the file is
  // touched.
  if (!BuildDocument(doc, config)) {
    if (error) *error = "the settings do not make a document";
    return false;
  }
  return SaveStoreDocument(doc, file, error);
}
