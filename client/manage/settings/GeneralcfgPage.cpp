/*
 * Moves three on/off settings between check boxes and AppConfig, while a fourth box acts on
 * User.xml as soon as it is clicked. OnInitDialog loads the members from the configuration and
 * DoDataExchange ties them to their boxes. OnApply reads them back, commits the configuration and
 * then brings the automatic start into line with it.
 */
#include "client/manage/settings/GeneralcfgPage.h"

#include "client/devices/base/AutoRun.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "client/manage/settings/SettingsTexts.h"

const ui::DialogTemplate& GeneralcfgPageTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_PAGE_GENERAL,
      TGeneralcfgPage::kSection,
      {0, 0, 340, 160},
      "宋体",
      9,
      ui::WS_CHILD,
      0,
      "",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::CheckBox, IDC_CHECK_AUTORUN, "IDC_CHECK_AUTORUN", {20, 22, 300, 10}, "开机自动运行", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_SAVEWND, "IDC_CHECK_SAVEWND", {20, 42, 300, 10}, "保存并恢复预览布局", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_CANCEL_AUTOLOGIN, "IDC_CHECK_CANCEL_AUTOLOGIN", {20, 62, 300, 10}, "取消自动登录", ui::WS_TABSTOP, 0, false, false, true},
          {ControlKind::CheckBox, IDC_CHECK_SHOWPIC, "IDC_CHECK_SHOWPIC", {20, 82, 300, 10}, "抓图后显示图片", ui::WS_TABSTOP, 0, true},
          // clang-format on
      },
  };
  return kTemplate;
}

TGeneralcfgPage::TGeneralcfgPage() : COptionPage(GeneralcfgPageTemplate()) {
  // This box has a command handler instead of an entry in DoDataExchange, so OnApply takes no part
  // in its effect.
  MapCommand(IDC_CHECK_CANCEL_AUTOLOGIN, &TGeneralcfgPage::OnCancelAutoLogin);
}

void TGeneralcfgPage::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_CHECK_AUTORUN, autoRun_);
  ui::DDX_Check(dx, IDC_CHECK_SHOWPIC, showPicture_);
  ui::DDX_Check(dx, IDC_CHECK_SAVEWND, saveLayout_);
}

bool TGeneralcfgPage::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  const AppConfig& config = GetAppServices().Config();
  autoRun_ = config.AutoRun;
  showPicture_ = config.ShowPicture;
  saveLayout_ = config.PreviewWndSave;
  return COptionPage::OnInitDialog();
}

void TGeneralcfgPage::OnCancelAutoLogin() {
  const std::filesystem::path file = GetAppServices().FilePath("\\config\\User.xml");
  CXmlDoc doc;
  if (!doc.LoadFile(file)) return;
  // EnterElement steps into User, so that the next search looks for Default among its children. If
  // either is absent, the method returns and the file stays untouched.
  if (!doc.FindElement("User") || !doc.EnterElement() || !doc.FindElement("Default")) return;
  if (!doc.SetAttributeInt(doc.GetCurrentElement(), "AutoLogin", 0)) return;
  std::string error;
  if (!SaveStoreDocument(doc, file, &error)) ShowSaveFailure(this, error);
}

bool TGeneralcfgPage::OnApply() {
  if (!UpdateData(true)) return false;
  AppConfig& config = GetAppServices().Config();
  const AppConfig before = config;
  config.PreviewWndSave = saveLayout_;
  config.ShowPicture = showPicture_;
  config.AutoRun = autoRun_;
  // The automatic start is changed only after the commit succeeds, so a failed save leaves it as
  // it was. A value of 1 sets it and any other value clears it, even when the box has not changed.
  if (!CommitConfig(before)) return false;
  if (autoRun_ == 1) {
    SetAutoRun();
  } else {
    ClearAutoRun();
  }
  return true;
}
