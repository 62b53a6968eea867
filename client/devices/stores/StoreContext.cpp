/*
 * Supplies the stores with the app root and language through one lasting object. Each question
 * goes from ForwardingStoreContext through Installed to the context set at that moment, or to the
 * fallback over the real app root.
 */
#include "client/devices/stores/StoreContext.h"

#include "client/devices/stores/LanguageChoice.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"

namespace {

class AppRootStoreContext final : public StoreContext {
 public:
  // Reads the language file again on each call; nothing is cached here.
  int LanguageId() const override { return ReadLanguageId(platform::sys::AppRoot()); }
  std::filesystem::path AppRoot() const override { return platform::sys::AppRoot(); }
};

// The installed context; set on the user-interface thread only, where the
// stores are used.
const StoreContext* g_installedContext = nullptr;

// Looks at the pointer on each call, so installing or removing a context takes effect at the next
// question.
const StoreContext& Installed() {
  static const AppRootStoreContext fallback;
  return g_installedContext != nullptr ? *g_installedContext : fallback;
}

class ForwardingStoreContext final : public StoreContext {
 public:
  int LanguageId() const override { return Installed().LanguageId(); }
  std::filesystem::path AppRoot() const override { return Installed().AppRoot(); }
};

}  // namespace

std::filesystem::path StoreContext::FilePath(std::string_view systemText) const {
  return platform::sys::JoinSystemPath(AppRoot(), systemText);
}

const StoreContext& ProcessStoreContext() {
  // Stores keep a reference to this object, so it stays the same one while the context behind it
  // changes.
  static const ForwardingStoreContext context;
  return context;
}

void SetProcessStoreContext(const StoreContext* context) { g_installedContext = context; }
