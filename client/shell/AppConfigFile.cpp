#include "client/shell/AppConfigFile.h"

#include <string>
#include <string_view>

#include "client/devices/StoreFile.h"
#include "client/devices/XmlDoc.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config></Config>";

// One element of a group: where its value lives in AppConfig.
struct Field {
  const char* element;
  int AppConfig::*number = nullptr;
  char* (*text)(AppConfig&) = nullptr;
  std::size_t textSize = 0;
};

template <std::size_t N, char (AppConfig::*Member)[N]>
char* TextOf(AppConfig& config) {
  return config.*Member;
}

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
};

void ReadField(const CXmlDoc& doc, const Field& field, AppConfig& config) {
  const std::string text = doc.GetText();
  if (field.number != nullptr) {
    config.*field.number = StoreIntFromText(text);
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
}

ConfigFileRead LoadConfigFile(const std::filesystem::path& file, AppConfig& config) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return ConfigFileRead::Missing;
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) return ConfigFileRead::Damaged;
  if (!doc.FindElement("Config") || !doc.EnterElement()) return ConfigFileRead::Read;
  for (const Group& group : kGroups) {
    if (!doc.FindElement(group.element)) continue;
    doc.EnterElement();
    for (const Field& field : group.fields) {
      if (doc.FindElement(field.element)) ReadField(doc, field, config);
    }
    doc.LeaveElement();
  }
  doc.LeaveElement();
  return ConfigFileRead::Read;
}

namespace {

bool BuildDocument(CXmlDoc& doc, const AppConfig& config) {
  AppConfig values = config;  // the text accessors take a mutable record
  if (!doc.SetDocText(kDeclaration) || !doc.FindElement("Config") || !doc.EnterElement()) return false;
  for (const Group& group : kGroups) {
    if (!doc.AddElement(group.element) || !doc.EnterElement()) return false;
    for (const Field& field : group.fields) {
      const bool added = field.number != nullptr
                             ? doc.AddElementInt(field.element, values.*field.number)
                             : doc.AddElement(field.element,
                                              platform::sys::FieldText(field.text(values), field.textSize));
      if (!added) return false;
    }
    doc.LeaveElement();
  }
  doc.LeaveElement();
  return true;
}

}  // namespace

std::string ConfigDocumentText(const AppConfig& config) {
  CXmlDoc doc;
  return BuildDocument(doc, config) ? doc.GetDocText() : std::string();
}

bool SaveConfigFile(const std::filesystem::path& file, const AppConfig& config, std::string* error) {
  CXmlDoc doc;
  if (!BuildDocument(doc, config)) {
    if (error) *error = "the settings do not make a document";
    return false;
  }
  return SaveStoreDocument(doc, file, error);
}
