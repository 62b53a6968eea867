// The login and exit dialogs on the real database file of an app root laid
// out as the build does it: who signs in with which message, the stored
// password forms, the remembered sign-in of User.xml, the check boxes, the
// password limits, and the exit check of the signed-in operator's row.
#include <gtest/gtest.h>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/LoginService.h"
#include "client/shell/UserXmlFile.h"
#include "platform/sys/Base64.h"
#include "platform/sys/DataProtection.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "platform/sys/PasswordDigest.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace {
namespace login_test_cpp {

using shell_test::ReadBytes;
using shell_test::TestAppRoot;
using shell_test::TestServices;
using shell_test::WriteBytes;

// Runs the login and exit dialogs modally and checks what they returned, showed and stored. The
// fixture opens the database before each test; a test then adds user rows or writes a User.xml to
// set the starting state. RunLogin and RunExit queue a step that works on the dialog while DoModal
// blocks, and a dialog that the step leaves open is closed with IDCANCEL. Message boxes are caught
// by a script of their own, so a test can read their text after the run. What a sign-in left
// behind is read back from the UserList row and from User.xml.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n";

class LoginTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its database. The
  // members below are already constructed at this point.
  void SetUp() override { ASSERT_TRUE(OpenAppDatabase()); }

  // The password goes into the row exactly as given, so the caller chooses the stored form: a
  // digest or plain text. The result is the new UserID, which tests compare with the one signed
  // in.
  int AddUser(const std::string& name, const std::string& storedPassword, int right = RIGHT_PTZ,
              int level = USER_LEVEL_COMMON) {
    return DbInsertAndGetKey("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, ?, ?, ?)",
                             {name, storedPassword, right, level});
  }
  std::string StoredPassword(int userId) {
    return DbGetFieldByKey("UserList", "UserPsw", "UserID", userId);
  }
  std::filesystem::path UserXml() const { return root_.File("config/User.xml"); }
  // Name and password are put in unescaped and unconverted, so pass ASCII without XML special
  // characters. The password is the stored form, not necessarily the typed one: a test passes
  // Base64 or protected text here.
  void WriteUserXml(const std::string& password, int remember, int automatic, const std::string& name = "admin") {
    std::filesystem::create_directories(root_.File("config"));
    WriteBytes(UserXml(), std::string(kDeclaration) + "<User>\r\n<Default Name=\"" + name + "\" Password=\"" +
                              password + "\" RememberPsw=\"" + std::to_string(remember) + "\" AutoLogin=\"" +
                              std::to_string(automatic) + "\"/>\r\n</User>");
  }
  // Bytes that do not convert give an empty text. A check that something is absent would pass on
  // that, so pair it with one that finds or loads something.
  std::string UserXmlText() const { return platform::sys::Utf8FromGb18030(ReadBytes(UserXml())).value_or(""); }

  // One modal run of the login dialog; `act` works on it.
  int RunLogin(const std::function<void(ui::Dialog&)>& act, SignedInOperator* signedIn = nullptr) {
    // The script has to exist before DoModal, which does not return until the dialog ends.
    // IDCANCEL as a result therefore means that `act` did not bring about a sign-in.
    ui::testing::ModalScript script;
    script.Answer(ui::IDCANCEL, act);
    CLoginDlg login(root_.Path(), service_);
    const int result = login.DoModal();
    if (signedIn) *signedIn = login.SignedIn();
    return result;
  }
  static void Type(ui::Dialog& login, const std::string& name, const std::string& password) {
    ui::testing::SetText(login, IDC_LOGIN_NAME, name);
    ui::testing::SetText(login, IDC_LOGIN_PASSWORD, password);
  }

  // The order of these members matters: services_ takes the root's path while it is constructed,
  // and it is destroyed before the root.
  TestAppRoot root_;
  // Chinese is fixed here, which is why the expected messages below are Chinese.
  TestServices services_{root_.Path(), LANG_ID_CHINESE};
  LoginService service_;
};

TEST_F(LoginTest, WhoSignsInAndWhatTheOthersAreTold) {
  // The first twin is inserted first and so gets the lower UserID. The second has another password
  // and more rights, so a sign-in that looked at the wrong row would show.
  const int twinFirst = AddUser("twin", *platform::sys::MakePasswordDigest("first"));
  AddUser("twin", *platform::sys::MakePasswordDigest("second"), RIGHT_ALL, USER_LEVEL_ADMIN);
  const int legacy = AddUser("老用户", "plain1");  // stored plain, as in older files
  // A null message marks a case that must sign in. The userId is compared only for those, so the 0
  // in the refused cases is just a filler.
  const struct {
    const char* what;
    const char* name;
    const char* password;
    int result;
    const char* message;  // [MSG_STRING] of Lang_CN.ini
    int userId;
  } cases[] = {
      {"empty name", "", "admin", ui::IDCANCEL, "名称不能为空", 0},
      {"empty password", "admin", "", ui::IDCANCEL, "密码不能为空", 0},
      {"unknown", "nobody", "admin", ui::IDCANCEL, "用户不存在", 0},
      {"differing in case", "Admin", "admin", ui::IDCANCEL, "用户不存在", 0},
      {"wrong", "admin", "nimda", ui::IDCANCEL, "密码错误", 0},
      {"right", "admin", "admin", ui::IDOK, nullptr, 1},
      {"a twin: only the lower UserID is compared", "twin", "second", ui::IDCANCEL, "密码错误", 0},
      {"a twin, the lower UserID's password", "twin", "first", ui::IDOK, nullptr, twinFirst},
      {"a row stored plain", "老用户", "plain1", ui::IDOK, nullptr, legacy},
  };
  // The cases share one database and one User.xml. A sign-in that succeeds leaves its name in the
  // file, so the next dialog may open already filled; Type replaces both texts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new script for each case, so that the count of one box below covers this case alone.
    ui::testing::MessageBoxScript boxes;
    bool stayedOpen = false;
    SignedInOperator signedIn;
    const int result = RunLogin(
        [&](ui::Dialog& login) {
          Type(login, c.name, c.password);
          ui::testing::Click(login, ui::IDOK);
          // Must be read inside the step: once it returns, the script ends an open dialog itself
          // and HasEnded() could no longer tell the two apart.
          stayedOpen = !login.HasEnded();
          if (stayedOpen) {  // the typed texts stay
            EXPECT_EQ(ui::testing::GetText(login, IDC_LOGIN_NAME), c.name);
            EXPECT_EQ(ui::testing::GetText(login, IDC_LOGIN_PASSWORD), c.password);
          }
        },
        &signedIn);
    EXPECT_EQ(result, c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(stayedOpen);
      ASSERT_EQ(boxes.Asked().size(), 1u);
      EXPECT_EQ(boxes.Asked()[0].text, c.message);
      EXPECT_EQ(boxes.Asked()[0].caption, "提示");
    } else {
      EXPECT_TRUE(boxes.Asked().empty());
      EXPECT_EQ(signedIn.name, c.name);
      EXPECT_EQ(signedIn.userId, c.userId);
    }
  }
  // The plain row now holds a digest of the same password.
  EXPECT_TRUE(platform::sys::IsPasswordDigest(StoredPassword(legacy)));
  // Being a digest is not enough; it must also be one of the old password, or the user would be
  // locked out after the first sign-in.
  EXPECT_TRUE(platform::sys::PasswordMatches(StoredPassword(legacy), "plain1"));
  // Rights and level come from the row.
  const SignInOutcome admin = service_.SignIn("admin", "admin");
  EXPECT_EQ(admin.signedIn.userRight, RIGHT_ALL);
  EXPECT_EQ(admin.signedIn.userLevel, USER_LEVEL_ADMIN);
  // The second sign-in of this user, so it is now compared with the digest and no longer with the
  // plain text.
  const SignInOutcome common = service_.SignIn("老用户", "plain1");
  EXPECT_EQ(common.signedIn.userRight, RIGHT_PTZ);
  EXPECT_EQ(common.signedIn.userLevel, USER_LEVEL_COMMON);
}

TEST_F(LoginTest, TheRememberedSignInIsWrittenInItsProtectedForm) {
  // Remember off: the name only.
  EXPECT_EQ(RunLogin([](ui::Dialog& login) {
              Type(login, "admin", "admin");
              ui::testing::Click(login, ui::IDOK);
            }),
            ui::IDOK);
  // The whole element is compared as text, so the order of the attributes and the spacing are part
  // of what is expected. The file is printed when the check fails.
  EXPECT_NE(UserXmlText().find("<Default Name=\"admin\" Password=\"\" RememberPsw=\"0\" AutoLogin=\"0\"/>"),
            std::string::npos)
      << UserXmlText();
  // The next start shows the name only.
  std::string shownName, shownPassword;
  // This step only reads, so the script cancels the dialog. A new CLoginDlg is built for the run,
  // so what it shows comes from the file and not from the earlier dialog.
  RunLogin([&](ui::Dialog& login) {
    shownName = ui::testing::GetText(login, IDC_LOGIN_NAME);
    shownPassword = ui::testing::GetText(login, IDC_LOGIN_PASSWORD);
  });
  EXPECT_EQ(shownName, "admin");
  EXPECT_EQ(shownPassword, "");

  // Remember on: neither the password nor its Base64, but the protected form.
  EXPECT_EQ(RunLogin([](ui::Dialog& login) {
              Type(login, "admin", "admin");
              ui::testing::SetCheck(login, IDC_LOGIN_REMEMBER, 1);
              ui::testing::Click(login, ui::IDOK);
            }),
            ui::IDOK);
  const std::string text = UserXmlText();
  // Password stands directly before RememberPsw, so this text would appear only if the password
  // were stored plain. The name does not match it, because Password follows the name.
  EXPECT_EQ(text.find("\"admin\" RememberPsw"), std::string::npos);
  // The Base64 of "admin" without its padding, so the check holds whether or not padding is
  // written.
  EXPECT_EQ(text.find("YWRtaW4"), std::string::npos);
  RememberedSignIn remembered;
  ASSERT_EQ(LoadUserXml(UserXml(), remembered), UserXmlRead::Read);
  EXPECT_EQ(remembered.password, "admin");
  EXPECT_EQ(remembered.rememberPassword, 1);
  // Password=" is 10 characters long, so `at` is the first character of the value; the substr on
  // the next line runs up to the closing quote.
  const std::size_t at = text.find("Password=\"") + 10;
  EXPECT_TRUE(platform::sys::IsProtectedText(text.substr(at, text.find('"', at) - at)));
}

TEST_F(LoginTest, AnOlderBase64PasswordSignsInAutomaticallyOnceTheDialogShows) {
  // Remember and automatic are both 1, so the dialog signs in without a click. Base64 is the older
  // stored form, which must still be readable.
  WriteUserXml(platform::sys::Base64Encode("admin", 5), 1, 1);
  bool buttonsOff = false;
  SignedInOperator signedIn;
  const int result = RunLogin(
      [&](ui::Dialog& login) {
        // Read before anything is pumped, while the automatic sign-in is still pending. Both
        // buttons are off then, so the user can neither sign in a second time nor cancel halfway.
        buttonsOff = !login.GetDlgItem(ui::IDOK)->IsWindowEnabled() && !login.GetDlgItem(ui::IDCANCEL)->IsWindowEnabled();
        EXPECT_FALSE(login.HasEnded());  // it runs from the dialog's own loop
        // The step waits until the dialog ends by itself. That is why the result is IDOK and not
        // the script's IDCANCEL.
        EXPECT_TRUE(ui::testing::WaitUntil([&] { return login.HasEnded(); }));
      },
      &signedIn);
  EXPECT_TRUE(buttonsOff);
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(signedIn.name, "admin");
  // Rewritten in the protected form.
  RememberedSignIn remembered;
  ASSERT_EQ(LoadUserXml(UserXml(), remembered), UserXmlRead::Read);
  EXPECT_EQ(remembered.password, "admin");
  // The load above shows that the password survived; this shows that the old form is gone from the
  // file.
  EXPECT_EQ(UserXmlText().find(platform::sys::Base64Encode("admin", 5)), std::string::npos);
}

TEST_F(LoginTest, AStaleAutomaticSignInGivesTheButtonsBack) {
  // The text decodes well but is not the password in the admin row, as when it was changed after
  // being remembered.
  WriteUserXml(platform::sys::Base64Encode("old-one", 7), 1, 1);
  ui::testing::MessageBoxScript boxes;
  bool buttonsBack = false;
  const int result = RunLogin([&](ui::Dialog& login) {
    // A failed ASSERT leaves only this lambda. buttonsBack then stays false, so the check at the
    // end fails as well.
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return !boxes.Asked().empty(); }));
    // One more pump lets work still pending after the box run before the buttons are read.
    ui::testing::Pump();
    buttonsBack = login.GetDlgItem(ui::IDOK)->IsWindowEnabled() && login.GetDlgItem(ui::IDCANCEL)->IsWindowEnabled();
    EXPECT_FALSE(login.HasEnded());
  });
  EXPECT_EQ(result, ui::IDCANCEL);
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Asked()[0].text, "密码错误");
  EXPECT_TRUE(buttonsBack);
}

TEST_F(LoginTest, AProtectedPasswordThatDoesNotOpenLeavesThePasswordEmpty) {
  // Protected with another user's key.
  const std::string foreign = *platform::sys::ProtectText("admin", platform::sys::ProtectionScope::User);
  // The key goes only after the text was protected with it. The text keeps its protected form, but
  // the key that opens it is no longer there.
  std::filesystem::remove(platform::sys::ProtectionKeyFile(platform::sys::ProtectionScope::User));
  // Automatic is 0, so the dialog just stays open and its boxes can be read.
  WriteUserXml(foreign, 1, 0);
  // Capturing starts before the run, because the warning is logged while the dialog reads the
  // file.
  platform::sys::ScopedLogCapture log;
  std::string shownName, shownPassword;
  RunLogin([&](ui::Dialog& login) {
    shownName = ui::testing::GetText(login, IDC_LOGIN_NAME);
    shownPassword = ui::testing::GetText(login, IDC_LOGIN_PASSWORD);
  });
  EXPECT_EQ(shownName, "admin");
  EXPECT_EQ(shownPassword, "");
  bool warned = false;
  // Only the file's name is looked for, so the warning may be reworded freely.
  for (const std::string& line : log.Lines()) warned |= line.find("User.xml") != std::string::npos;
  EXPECT_TRUE(warned);
  // Without any usable key, nothing is remembered plain.
  const auto key = platform::sys::ProtectionKeyFile(platform::sys::ProtectionScope::User);
  std::filesystem::create_directories(key.parent_path());
  // The key file now exists but holds no key, so the password cannot be protected. Saving must
  // still succeed, with an empty password instead of a readable one.
  WriteBytes(key, "not a key");
  ASSERT_TRUE(SaveUserXml(UserXml(), RememberedSignIn{"admin", "admin", 1, 0}));
  EXPECT_NE(UserXmlText().find("Password=\"\""), std::string::npos);
}

TEST_F(LoginTest, ADamagedUserFileIsKeptAsideBeforeASignInRewritesIt) {
  std::filesystem::create_directories(root_.File("config"));
  // The file breaks off inside an attribute, and its last bytes are not valid in the declared
  // encoding.
  const std::string damaged = std::string(kDeclaration) + "<User><Default Name=\"\xff\xfe";
  WriteBytes(UserXml(), damaged);
  // The "?" tells an empty name box from a step that never ran.
  std::string shownName = "?";
  EXPECT_EQ(RunLogin([&](ui::Dialog& login) {
              shownName = ui::testing::GetText(login, IDC_LOGIN_NAME);
              Type(login, "admin", "admin");
              ui::testing::Click(login, ui::IDOK);
            }),
            ui::IDOK);
  EXPECT_EQ(shownName, "");
  // The copy has to match byte for byte, since the sign-in has already replaced User.xml with a
  // new one.
  EXPECT_EQ(ReadBytes(root_.File("config/User.xml.damaged")), damaged);
  EXPECT_NE(UserXmlText().find("Name=\"admin\""), std::string::npos);
}

TEST_F(LoginTest, TheCheckBoxesCoupleAndThePasswordTakesFifteenCharacters) {
  RunLogin([](ui::Dialog& login) {
    // Four states are passed through: automatic on switches remembering on, remembering off
    // switches automatic off, and remembering on again leaves automatic off. The coupling is not
    // symmetric.
    ui::testing::Click(login, IDC_LOGIN_AUTO);  // automatic needs remembering
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_AUTO), 1);
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_REMEMBER), 1);
    ui::testing::Click(login, IDC_LOGIN_REMEMBER);  // and goes with it
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_REMEMBER), 0);
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_AUTO), 0);
    ui::testing::Click(login, IDC_LOGIN_REMEMBER);
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_REMEMBER), 1);
    EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_AUTO), 0);

    auto* password = login.Item<ui::Edit>(IDC_LOGIN_PASSWORD);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->GetLimitText(), kMaxPasswordChars);
    // 20 characters are typed and the first 15 stay. The rest is dropped without disturbing what
    // is already there.
    password->TypeText("0123456789abcdefghij");
    EXPECT_EQ(password->GetWindowText(), "0123456789abcde");
  });
}

TEST_F(LoginTest, TheDialogIsPlacedShapedAndDraggedAsDesigned) {
  RunLogin([](ui::Dialog& dialog) {
    // The cast holds because RunLogin opens a CLoginDlg and this step opens no other dialog.
    auto& login = static_cast<CLoginDlg&>(dialog);
    EXPECT_EQ(login.GetClientRect(), (ui::Rect{0, 0, 356, 234}));
    ui::Rect name = login.GetDlgItem(IDC_LOGIN_NAME)->GetWindowRect();
    // GetWindowRect gives screen coordinates; converting them makes the numbers independent of
    // where the dialog was placed. The name box is 146 wide and 17 high.
    login.ScreenToClient(name);
    EXPECT_EQ(name, (ui::Rect{124, 109, 270, 126}));
    ui::Rect ok = login.GetDlgItem(ui::IDOK)->GetWindowRect();
    login.ScreenToClient(ok);
    EXPECT_EQ(ok, (ui::Rect{115, 200, 177, 222}));
    EXPECT_EQ(login.GetWindowRgn().GetKind(), ui::Region::Kind::RoundRect);
    EXPECT_EQ(login.GetWindowRgn().Ellipse(), (ui::Size{10, 10}));
    EXPECT_FALSE(login.GetWindowRgn().Contains(ui::Point{0, 0}));  // the rounded corner
    EXPECT_TRUE(login.HasIcon());
    // Pressing anywhere starts a drag; the hit test then answers caption.
    ui::testing::Mouse(login, ui::WM_LBUTTONDOWN, ui::Point{20, 20});
    EXPECT_TRUE(login.IsDragging());
    ui::Point inside{40, 40};
    // WM_NCHITTEST carries screen coordinates, so the client point has to be converted first.
    login.ClientToScreen(inside);
    // HTCAPTION makes the system treat the point as a title bar, which this dialog uses to be
    // moved by its client area. The same point must stop answering so after the button is
    // released, or clicks there would keep dragging.
    EXPECT_EQ(login.SendMessage(ui::WM_NCHITTEST, 0, ui::MAKELPARAM(inside.x, inside.y)), ui::HTCAPTION);
    ui::testing::Mouse(login, ui::WM_LBUTTONUP, ui::Point{20, 20});
    EXPECT_FALSE(login.IsDragging());
    EXPECT_NE(login.SendMessage(ui::WM_NCHITTEST, 0, ui::MAKELPARAM(inside.x, inside.y)), ui::HTCAPTION);
  });
}

class ExitTest : public LoginTest {
 protected:
  // The exit dialog is given the signed-in operator, so callers sign in through service_ first or
  // build the operator by hand. As in RunLogin, IDCANCEL means the password was not accepted.
  int RunExit(const SignedInOperator& signedIn, const std::function<void(ui::Dialog&)>& act) {
    ui::testing::ModalScript script;
    script.Answer(ui::IDCANCEL, act);
    ExitDlg exit(signedIn, service_);
    return exit.DoModal();
  }
};

TEST_F(ExitTest, OnlyTheSignedInOperatorsPasswordEndsIt) {
  const SignedInOperator admin = service_.SignIn("admin", "admin").signedIn;
  ASSERT_EQ(admin.userId, 1);
  const struct {
    const char* what;
    const char* password;
    int result;
    const char* message;
  } cases[] = {
      {"empty", "", ui::IDCANCEL, "密码不能为空"},
      {"wrong", "nimda", ui::IDCANCEL, "密码错误"},
      {"right", "admin", ui::IDOK, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui::testing::MessageBoxScript boxes;
    const int result = RunExit(admin, [&](ui::Dialog& exit) {
      EXPECT_EQ(exit.GetWindowText(), "退出系统");
      EXPECT_EQ(ui::testing::GetText(exit, IDC_EXIT_NAME), "admin");
      EXPECT_FALSE(exit.GetDlgItem(IDC_EXIT_NAME)->IsWindowEnabled());
      EXPECT_EQ(ui::testing::GetText(exit, IDC_EXIT_PASSWORD), "");
      EXPECT_EQ(exit.Item<ui::Edit>(IDC_EXIT_PASSWORD)->GetLimitText(), kMaxPasswordChars);
      ui::testing::SetText(exit, IDC_EXIT_PASSWORD, c.password);
      ui::testing::Click(exit, ui::IDOK);
      // Checked inside the step, before the script can end the dialog. It must end exactly when no
      // message is expected.
      EXPECT_EQ(exit.HasEnded(), c.message == nullptr);
      if (c.message != nullptr) {
        EXPECT_EQ(ui::testing::GetText(exit, IDC_EXIT_PASSWORD), "") << "a wrong password is cleared";
      }
    });
    EXPECT_EQ(result, c.result);
    if (c.message != nullptr) {
      ASSERT_EQ(boxes.Asked().size(), 1u);
      EXPECT_EQ(boxes.Asked()[0].text, c.message);
      EXPECT_EQ(boxes.Asked()[0].caption, "提示") << "the program's message caption in the language";
    }
  }
}

TEST_F(ExitTest, TheRowOfTheSignedInUserIdDecidesAlsoWhenRenamedOrPlain) {
  const int legacy = AddUser("legacy", "plain1");
  SignedInOperator signedIn = service_.SignIn("admin", "admin").signedIn;
  // The user manager renamed the row meanwhile.
  ASSERT_TRUE(DbExecute("UPDATE UserList SET UserName=? WHERE UserID=?", {"administrator", signedIn.userId}));
  // The operator still carries the old name "admin" while the row says "administrator". The exit
  // works only because the row is found by its UserID.
  EXPECT_EQ(RunExit(signedIn, [](ui::Dialog& exit) {
              ui::testing::SetText(exit, IDC_EXIT_PASSWORD, "admin");
              ui::testing::Click(exit, ui::IDOK);
            }),
            ui::IDOK);
  // A row still plain (no digest could be made) is taken too.
  SignedInOperator plain{"legacy", legacy, RIGHT_PTZ, USER_LEVEL_COMMON};
  EXPECT_EQ(RunExit(plain, [](ui::Dialog& exit) {
              ui::testing::SetText(exit, IDC_EXIT_PASSWORD, "plain1");
              ui::testing::Click(exit, ui::IDOK);
            }),
            ui::IDOK);
  // An empty name is refused although the password is right, so the name is checked before the
  // row.
  EXPECT_EQ(service_.CheckExitPassword(plain, "", "plain1"), ExitCheckResult::UserNameEmpty);
  // A row that is gone ends nothing.
  ASSERT_TRUE(DbExecute("DELETE FROM UserList WHERE UserID=?", {legacy}));
  // The same name and password were good for an exit before the delete, so only the missing row
  // can cause NoMatch.
  EXPECT_EQ(service_.CheckExitPassword(plain, "legacy", "plain1"), ExitCheckResult::NoMatch);
}

}  // namespace login_test_cpp
}  // namespace
