/*
 * Gives the rest of the program one access point for settings, language and sign-in state.
 * GetAppServices returns the installed object, or a built-in fallback until SetAppServices has
 * been called. The shared helpers of the base class go through its virtual methods, so they follow
 * whichever object is in use.
 */
#include "client/devices/app/AppServices.h"

#include <string_view>

#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/net/LanSearch.h"
#include "client/devices/base/LanguageIds.h"
#include "platform/sys/TextLimit.h"

namespace {

// The built-in credential is the cameras' factory account, the one camsim and
// the tests know by name.
static_assert(std::string_view(AppConfig{}.DeviceLoginName) == kShippedDeviceLoginName);
static_assert(std::string_view(AppConfig{}.DevicePassword) == kShippedDevicePassword);

// Stands in while no application object is installed: nothing signed in, the
// built-in settings, no texts.
class FallbackAppServices final : public AppServices {
 public:
  int LanguageId() const override { return ProcessStoreContext().LanguageId(); }
  std::filesystem::path AppRoot() const override { return ProcessStoreContext().AppRoot(); }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  // Reports success without writing anything; changes made through Config last as long as the
  // process.
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {}; }

 private:
  CIniFile language_;
  AppConfig config_;
};

// The installed services; set on the user-interface thread only.
AppServices* g_installedServices = nullptr;

}  // namespace

std::string AppServices::GetString(std::string_view section, std::string_view key) const {
  return Language().GetString(section, key);
}

// Copies both fields into strings, so the result stays the same when the settings change later.
DefaultDeviceLogin DeviceLoginOf(const AppConfig& config) {
  return {std::string(platform::sys::FieldText(config.DeviceLoginName, sizeof config.DeviceLoginName)),
          std::string(platform::sys::FieldText(config.DevicePassword, sizeof config.DevicePassword))};
}

DefaultDeviceLogin AppServices::DeviceLogin() { return DeviceLoginOf(Config()); }

LanSearchSettings AppServices::LanSearch() const { return {}; }

std::string AppServices::CloudServer() {
  const AppConfig& config = Config();
  return std::string(platform::sys::FieldText(config.CloudServer, sizeof config.CloudServer));
}

bool AppServices::IsChinese() const { return LanguageId() == LANG_ID_CHINESE; }

// Languages other than Chinese and Portuguese get the English text.
const char* AppServices::BuiltInText(const char* chinese, const char* english, const char* portuguese) const {
  if (LanguageId() == LANG_ID_CHINESE) return chinese;
  return LanguageId() == LANG_ID_PORTUGUESE ? portuguese : english;
}

// The fallback is built on the first call and then shared. The choice is made per call, so a
// reference kept across SetAppServices still means the earlier object.
AppServices& GetAppServices() {
  static FallbackAppServices fallback;
  return g_installedServices != nullptr ? *g_installedServices : fallback;
}

// The caller keeps ownership and must keep the object alive while it is installed; null brings the
// fallback back.
void SetAppServices(AppServices* services) { g_installedServices = services; }
