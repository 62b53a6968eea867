// The account's device list through the exports: the tree's item texts, add,
// add-own, rename, delete and the device passwords, checked in the simulated
// service's log and tree.
#include "outside/tamsel/Md5.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "tests/cloud/DrovaneFixture.h"

namespace drovane_test {
namespace {

// A tree item is one text whose fields are joined by %comma%, with %equal% between key and value.
// The tests compare whole texts, so field order and the spelling of each key count.
const char kFolder[] = "formid%equal%2%comma%parendid%equal%1%comma%formanme%equal%Warehouse%comma%type%equal%1";

// Device items carry type 2, where the folder above carries type 1. The folder argument becomes
// formid: the DVR passes 2, the formid that kFolder gives Warehouse.
std::string DeviceText(const std::string& video, int folder, const std::string& alias, const std::string& devid,
                       int count, const std::string& audio, int admin, int status, int popedom) {
  return "DevFlag%equal%" + video + "%comma%formid%equal%" + std::to_string(folder) + "%comma%alias%equal%" + alias +
         "%comma%devid%equal%" + devid + "%comma%Count%equal%" + std::to_string(count) +
         "%comma%type%equal%2%comma%audio%equal%" + audio + "%comma%admin%equal%" + std::to_string(admin) +
         "%comma%status%equal%" + std::to_string(status) + "%comma%popedom%equal%" + std::to_string(popedom);
}

// Keeps the order of arrival, so comparing the result with a list also checks the order of the
// items.
std::vector<std::string> Texts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.text);
  return out;
}

// Keys come out in the order the service logged them; comparing them with a list catches a missing
// key, an extra one and a changed order.
std::vector<std::string> Keys(const cloudsim::LoggedCommand& c) {
  std::vector<std::string> out;
  for (const auto& [key, value] : c.keys) out.push_back(key);
  return out;
}

class DeviceListTest : public DrovaneTest {
 protected:
  // Asks for the tree and returns its item texts. Clearing first keeps items of an earlier list
  // out of the result. The service's log does not wake the recorder's wait; the callbacks do, and
  // each one has the predicate look at the log again.
  std::vector<std::string> ListTree() {
    recorder.Clear();
    EXPECT_GE(zy_GetItem(), 0);
    EXPECT_TRUE(recorder.Wait([&] { return service->CommandsOf("104").size() >= lists_ + 1; }, 5s));
    ++lists_;
    // The log shows only that the request arrived, not that its items came back, and their number
    // is not known here. The pause gives them time to reach the recorder.
    std::this_thread::sleep_for(300ms);
    return Texts(recorder.EventsOf(DROVANE_EVENT_TREE_ITEM));
  }
  // Lists asked for so far. The service's log keeps the older 104 commands, so the second call has
  // to wait for two of them, not one.
  std::size_t lists_ = 0;
};

TEST_F(DeviceListTest, EveryFolderAndDeviceIsOneItemInTheTreesOwnText) {
  ASSERT_TRUE(SignIn());
  const auto items = ListTree();
  // Garage is listed although its status is 0, and the DVR is one item with Count 4 and an empty
  // audio field, not four items.
  EXPECT_EQ(items, (std::vector<std::string>{
                       kFolder,
                       DeviceText("H264", 1, "Front door", "CAM-0001", 1, "G726", 0, 1, 1),
                       // A blank alias is reported as the device id.
                       DeviceText("MJPEG", 1, "CAM-0002", "CAM-0002", 1, "PCM", 0, 1, 2),
                       DeviceText("H264", 1, "Garage", "CAM-0003", 1, "G726", 0, 0, 1),
                       DeviceText("H264", 1, "Office", "CAM-0004", 1, "G711", 1, 1, 9),
                       DeviceText("zydvr", 2, "Warehouse DVR", "DVR-0005", 4, "", 0, 1, 1),
                   }));
  // For tree items the length is the size of the text, unlike the add answer further down, which
  // reports 2048.
  for (const Event& e : recorder.EventsOf(DROVANE_EVENT_TREE_ITEM)) {
    EXPECT_EQ(e.length, static_cast<int>(e.text.size()));
  }
  const auto logged = service->CommandsOf("104");
  // One request brings the whole tree, and the sign-in sends no 104 of its own.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(Keys(logged[0]), (std::vector<std::string>{"MainCmd", "parendid", "Flag", "id"}));
  // The id is six characters, then $ and the user name, so cutting six off leaves "$demo".
  EXPECT_EQ(logged[0].Value("id").substr(6), "$demo");

  EXPECT_GE(zy_RegionMonServer(), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_REGION_REPLY));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_REGION_REPLY)[0].text, "1");
}

TEST_F(DeviceListTest, AddRenameAndDeleteChangeTheServicesTreeSeenAtTheNextSignIn) {
  ASSERT_TRUE(SignIn());
  EXPECT_EQ(DoWanAddDev(nullptr, "x", "", 1), -1);
  EXPECT_GE(DoWanAddDev("CAM-0006", "Spare", " ", 7), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_ADD_DEV_RESULT, 2));  // the answer and the notice
  auto added = recorder.EventsOf(DROVANE_EVENT_ADD_DEV_RESULT);
  EXPECT_EQ(added[0].text, "result=1;Count=1;DevFlag=MPEG4;audio=PCM;devid=CAM-0006;alias=Spare;");
  // The length is 2048 although the text is far shorter, so a receiver has to go by the end of the
  // string.
  EXPECT_EQ(added[0].length, 2048);
  EXPECT_EQ(added[1].text, "result=2;Count=1;DevFlag=MPEG4;audio=PCM;devid=CAM-0006;alias=Spare;");
  const auto add = service->CommandsOf("174");
  // A single command is logged after two calls: the one with the null device id returned -1 and
  // sent nothing.
  ASSERT_EQ(add.size(), 1u);
  // A blank password sends no digest.
  EXPECT_EQ(Keys(add[0]), (std::vector<std::string>{"MainCmd", "devid", "id", "formid", "lParam", "devAlias"}));
  // The last argument of the call travels as lParam.
  EXPECT_EQ(add[0].Value("lParam"), "7");

  // Without the clear, the wait below would be met at once by the two results already recorded.
  recorder.Clear();
  EXPECT_GE(DoWanAddDev("CAM-0007", "Locked", "wrong", 8), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_ADD_DEV_RESULT));
  // "result=-2;" is ten characters long; the rest of the answer is left unchecked.
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_ADD_DEV_RESULT)[0].text.substr(0, 10), "result=-2;");
  // A password that is not blank adds the admindid key, holding the MD5 of its 5 characters. The
  // key was absent from the first add.
  EXPECT_EQ(service->CommandsOf("174").back().Value("admindid"), Md5Hex("wrong", 5));

  recorder.Clear();
  EXPECT_EQ(DoWanUpdateDevName(nullptr, "x", 1), -1);
  EXPECT_EQ(DoWanUpdateDevName("CAM-0001", nullptr, 1), -1);
  EXPECT_GE(DoWanUpdateDevName("CAM-0001", "Porch", 9), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_RENAME_RESULT));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_RENAME_RESULT)[0].text, "1");
  // The length is 2 for the one-character text "1", one more than the text, so each kind of event
  // has its own rule for length.
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_RENAME_RESULT)[0].length, 2);
  EXPECT_EQ(Keys(service->CommandsOf("108").back()),
            (std::vector<std::string>{"MainCmd", "lParam", "formid", "devid", "DEVNAME", "id"}));

  EXPECT_EQ(DoWanDeleteDev(nullptr, 1), -1);
  EXPECT_GE(DoWanDeleteDev("CAM-0002", 10), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_DELETE_RESULT));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_DELETE_RESULT)[0].text, "1");

  // A command that names another session changes nothing.
  ZyCmdPacket forged;
  // Built by hand with the keys, and in the order, that DoWanUpdateDevName sent above, so that the
  // session id is what sets it apart.
  forged.SetParam("MainCmd", 108);
  forged.SetParam("lParam", 1);
  forged.SetParam("formid", 0);
  forged.SetParam("devid", "CAM-0003");
  forged.SetParam("DEVNAME", "Hijacked");
  // The id has the usual shape, six characters and then "$demo"; the user name is right and only
  // the leading part belongs to no session here.
  forged.SetParam("id", "999999$demo");
  const std::string text = forged.PacketToString();
  recorder.Clear();
  // NetSend passes the text on as it stands, so the library does not put its own session id into
  // it.
  ASSERT_GT(NetSend("ZEVEVServer", text.c_str(), static_cast<int>(text.size())), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_RENAME_RESULT));
  // A refused rename is still answered, with "0" where the accepted one gave "1".
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_RENAME_RESULT)[0].text, "0");
  EXPECT_TRUE(service->CommandsOf("108").back().refused);

  // The changes must be seen in the service's own tree, so the list is fetched in a new session.
  wkzLogOut();
  ASSERT_TRUE(SignIn());
  const auto items = ListTree();
  // One joined text lets each check search all items at once, and a failure prints the whole tree.
  std::string all;
  for (const auto& item : items) all += item + "\n";
  // Alias and devid stand side by side in an item, so this match also proves that the new name
  // belongs to the right device.
  EXPECT_NE(all.find("alias%equal%Porch%comma%devid%equal%CAM-0001"), std::string::npos) << all;
  EXPECT_NE(all.find("alias%equal%Spare%comma%devid%equal%CAM-0006"), std::string::npos) << all;
  EXPECT_EQ(all.find("CAM-0002"), std::string::npos) << all;
  EXPECT_EQ(all.find("Hijacked"), std::string::npos) << all;
  // The add with the wrong password must leave no trace in the tree.
  EXPECT_EQ(all.find("CAM-0007"), std::string::npos) << all;
}

TEST_F(DeviceListTest, OwnDevicesAndDevicePasswordsTravelOnlyAsDigests) {
  ASSERT_TRUE(SignIn());
  EXPECT_EQ(DoWanAddMyDev(nullptr, 1), -1);
  EXPECT_EQ(DoWanAddMyDev("devid=CAM-0007\r\nalias=Mine\r\n", 1), -1);  // no "pwd": nothing to prove with
  // The settings are key=value lines, each ended by \r\n. The checks below show that pwd travels
  // as Psw and accpwd as admindid, both as digests.
  EXPECT_GE(DoWanAddMyDev("devid=CAM-0007\r\npwd=admin\r\nalias=Mine\r\naccpwd=9999\r\npopedom=2\r\n", 11), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_ADD_MY_DEV_RESULT));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_ADD_MY_DEV_RESULT)[0].text, "1");
  const auto own = service->CommandsOf("156");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(Keys(own[0]), (std::vector<std::string>{"MainCmd", "lParam", "id", "devid", "Psw", "authstatus", "popedom",
                                                    "devAlias", "admindid"}));
  EXPECT_EQ(own[0].Value("Psw"), Md5Hex("admin", 5));
  EXPECT_EQ(own[0].Value("admindid"), Md5Hex("9999", 4));
  // The service keeps the digest as the device's access value, so later access is compared with
  // digests too.
  EXPECT_EQ(service->DeviceState("CAM-0007")->accessDigest, Md5Hex("9999", 4));

  EXPECT_GE(DoMonUpdatePasswd("CAM-0001", "new-device-pw"), 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_DEV_PASSWD_RESULT));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_DEV_PASSWD_RESULT)[0].text, "1");
  EXPECT_EQ(service->CommandsOf("158")[0].Value("newpasswd"), Md5Hex("new-device-pw", 13));

  EXPECT_GE(DoSetAccessPswd("CAM-0001", "4321", 2, 12), 0);
  // A blank access password leaves out admindid, which is the one difference between the two key
  // lists below.
  EXPECT_GE(DoSetAccessPswd("CAM-0002", " ", 1, 13), 0);
  // No event is awaited for these two calls, so the service's log is the sign that both arrived.
  ASSERT_TRUE(service->WaitUntil([&] { return service->CommandsOf("233").size() == 2; }, 3s));
  const auto access = service->CommandsOf("233");
  EXPECT_EQ(Keys(access[0]), (std::vector<std::string>{"MainCmd", "id", "devid", "admindid", "popedom", "lParam"}));
  EXPECT_EQ(Keys(access[1]), (std::vector<std::string>{"MainCmd", "id", "devid", "popedom", "lParam"}));
  // Goes through every value of every logged command, whichever call sent it. The comparison is
  // with the whole value, and the sign-in password is among the secrets.
  for (const auto& c : service->Commands()) {
    for (const auto& [key, value] : c.keys) {
      for (const char* secret : {"admin", "9999", "new-device-pw", "4321", "demo1234"}) {
        EXPECT_NE(value, secret) << c.mainCmd << " " << key;
      }
    }
  }
}

TEST_F(DeviceListTest, ALongSessionIdIsSentWholeInTheSignOut) {
  const std::string name(120, 'n');
  const std::string server = service->Server();
  // The account must exist before it can sign in, and the demo data is not relied on for a name
  // this long.
  ASSERT_EQ(DoRegistrationUser(name.c_str(), "long-pw", "", server.c_str()), 0);
  ASSERT_TRUE(SignIn(name, "long-pw"));
  EXPECT_GE(wkzLogOut(), 0);
  ASSERT_TRUE(service->WaitUntil([&] { return !service->CommandsOf("147").empty(); }, 3s));
  const std::string id = service->CommandsOf("147")[0].Value("id");
  // 6 characters, the $ and 120 for the name make 127; a shorter id would mean that it was cut on
  // the way.
  EXPECT_EQ(id.size(), 127u);
  EXPECT_EQ(id.substr(7), name);
}

}  // namespace
}  // namespace drovane_test
