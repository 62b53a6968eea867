/*
 * Plays the devices' side of the LAN protocol on top of one LAN endpoint. Texts from PCs are
 * applied to the shared world and answered, dials become calls in the call hub with a sink that
 * sends back over the same link, and incoming media is passed to the hub to be counted. The
 * handlers share a pattern: look up the device and change the world under the state's mutex,
 * collect what has to be sent, then release the lock before logging, replying or starting calls.
 * Start must succeed before anything can arrive, and a ticker it registers repeats the
 * announcements.
 */
#include "sim/cloudsim/LanDevices.h"

#include "outside/corvale/CoreOptions.h"
#include "outside/corvale/Udp.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "platform/media/H264Encoder.h"

namespace cloudsim {

namespace wire = corvale::wire;

namespace {

// A call's media over a LAN link.
class LanSink : public CallSink {
 public:
  // The sink holds the endpoint weakly, so a call that outlives it does not keep it alive; once
  // the endpoint is gone both sends return false. The key is the link's owner value, the same one
  // a later hangup is matched by.
  LanSink(std::weak_ptr<corvale::LanEndpoint> endpoint, std::uint32_t local, std::uint32_t remote, std::uint64_t key)
      : endpoint_(std::move(endpoint)), local_(local), remote_(remote), key_(key) {}
  bool SendFrame(std::uint32_t call, const std::vector<wire::ByteView>& blocks) override {
    auto endpoint = endpoint_.lock();
    return endpoint && endpoint->SendFrame(local_, remote_, call, blocks);
  }
  bool SendBody(const wire::Bytes& body, std::function<void(bool)> done) override {
    auto endpoint = endpoint_.lock();
    return endpoint && endpoint->SendBody(local_, remote_, body, std::move(done));
  }
  std::uint64_t Key() const override { return key_; }

 private:
  const std::weak_ptr<corvale::LanEndpoint> endpoint_;
  const std::uint32_t local_;
  const std::uint32_t remote_;
  const std::uint64_t key_;
};

wire::ByteView View(const std::string& text) {
  return wire::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The Wi-Fi networks a device sees, as "LocalWifi" carries them.
std::string WifiList() {
  struct Network {
    const char* name;
    const char* encoding;
    const char* safety;
  } networks[] = {{"cloudsim-home", "AES", "WPA2PSK"}, {"cloudsim-guest", "TKIP", "WPAPSK"}, {"cloudsim-old", "WEP", "WEP"},
                  {"cloudsim-open", "NONE", "NONE"}};
  ZyCmdPacket list;
  // Entries are numbered from 0 and Count gives their number, so the first network is ValueN0 with
  // WifiDataEnc0 and WifiSafeType0.
  list.SetParam("Count", static_cast<int>(std::size(networks)));
  for (std::size_t i = 0; i < std::size(networks); ++i) {
    const std::string n = std::to_string(i);
    list.SetParam("ValueN" + n, networks[i].name);
    list.SetParam("WifiDataEnc" + n, networks[i].encoding);
    list.SetParam("WifiSafeType" + n, networks[i].safety);
  }
  return list.PacketToString();
}

}  // namespace

LanDevices::LanDevices(ServiceState& state, CallHub& calls, const std::shared_ptr<corvale::Engine>& engine)
    : state_(state), calls_(calls), engine_(engine) {}

LanDevices::~LanDevices() { Stop(); }

bool LanDevices::Start(std::string* error) {
  const auto engine = engine_.lock();
  if (!engine) return false;
  corvale::LanOptions options;
  options.address = state_.config.lanAddress;
  options.port = state_.config.lanPort;
  if (!corvale::ParseDestinations(state_.config.lanDestinations, corvale::kDefaultLanPort, &options.destinations)) {
    if (error) *error = "bad LAN destinations: " + state_.config.lanDestinations;
    return false;
  }
  // The endpoint calls back into this object through the handler given here. A failed Open below
  // leaves endpoint_ set, so Stop still closes it.
  endpoint_ = corvale::LanEndpoint::Create(engine, std::move(options), this);
  {
    std::lock_guard lock(state_.mutex);
    for (const std::string& devid : state_.world.DeviceIds()) {
      const Device* device = state_.world.FindDevice(devid);
      if (device->config.lan) endpoint_->AddNode(device->node);
    }
  }
  // The LAN devices' nodes are added before this point, so the endpoint knows them by the time it
  // opens.
  if (!endpoint_->Open(error)) return false;
  // weak_from_this yields a usable pointer only when a shared_ptr owns this object, so Start
  // cannot do its work on one created on the stack or from within the constructor.
  engine->AddTicker(weak_from_this());
  return true;
}

// Does nothing before Start has created the endpoint. The destructor calls it too, so Close can
// run a second time after an explicit Stop.
void LanDevices::Stop() {
  if (endpoint_) endpoint_->Close();
}

std::uint16_t LanDevices::Port() const { return endpoint_ ? endpoint_->Port() : 0; }

// The text is parsed completely before the endpoint sees it, so a bad list returns false and
// leaves the current destinations in place.
bool LanDevices::SetDestinations(const std::string& destinations) {
  std::vector<sockaddr_in> parsed;
  if (!endpoint_ || !corvale::ParseDestinations(destinations, corvale::kDefaultLanPort, &parsed)) return false;
  endpoint_->SetDestinations(std::move(parsed));
  return true;
}

// Builds the texts as a snapshot under the state's mutex and sends them after releasing it.
// Callers must therefore not hold that mutex themselves.
void LanDevices::AnnounceAll() {
  std::vector<std::pair<std::uint32_t, std::string>> announcements;
  {
    std::lock_guard lock(state_.mutex);
    for (const std::string& devid : state_.world.DeviceIds()) {
      const Device* device = state_.world.FindDevice(devid);
      if (device->config.lan) announcements.emplace_back(device->node, state_.world.Announcement(*device));
    }
  }
  if (!endpoint_) return;
  for (const auto& [node, text] : announcements) endpoint_->Present(node, View(text));
}

void LanDevices::Tick(std::int64_t nowMs) {
  if (nowMs < nextAnnounceMs_) return;
  // The next time counts from now and not from the missed due time, so a late tick causes one
  // announcement and no burst. An announceMs of 20 is raised to 100, while 1000 stays as it is.
  // Announcements triggered by messages do not shift this schedule.
  nextAnnounceMs_ = nowMs + std::max(100, state_.config.announceMs);
  AnnounceAll();
}

void LanDevices::Reply(std::uint32_t local, std::uint32_t to, const ZyCmdPacket& answer) {
  const std::string text = answer.PacketToString();
  if (endpoint_) endpoint_->SendText(local, to, 337, View(text));
}

void LanDevices::Log(LoggedCommand logged) {
  {
    std::lock_guard lock(state_.mutex);
    // Printing comes first because the move below empties the entry. Changed is called after the
    // lock is released, so whoever it wakes can take the mutex.
    state_.Print(logged);
    state_.world.Log().push_back(std::move(logged));
  }
  state_.Changed();
}

// Finds the device's node under one mutex and the PCs under the other, one after the other and
// never nested, then sends without either. An unknown device or one not on the LAN is ignored, and
// a PC that has only announced its presence is not yet among the receivers.
void LanDevices::PushFromDevice(const std::string& devid, const std::string& text) {
  std::uint32_t node = 0;
  {
    std::lock_guard lock(state_.mutex);
    const Device* device = state_.world.FindDevice(devid);
    if (device == nullptr || !device->config.lan) return;
    node = device->node;
  }
  std::vector<std::uint32_t> pcs;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [device, pc] : clients_) {
      if (device == node) pcs.push_back(pc);
    }
  }
  for (const std::uint32_t pc : pcs) {
    if (endpoint_) endpoint_->SendText(node, pc, 337, View(text));
  }
}

void LanDevices::OnLanText(std::uint32_t local, std::uint32_t from, std::uint16_t app, bool presence,
                           wire::ByteView text) {
  const ZyCmdPacket request(reinterpret_cast<const char*>(text.data()), text.size());
  // The command is read both as text and as a number, because some commands are words, such as
  // NetConfig, and others are compared as integers.
  const std::string mainText = request.GetParam("MainCmd").GetString();
  const int mainCmd = request.GetParam("MainCmd").GetInt();
  if (presence) {
    // A PC announcing itself: answer with our announcements at once.
    if (request.GetParam("userType").GetString() == "zyclient") AnnounceAll();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The pair is what PushFromDevice later looks up. Once 4096 are held, further PCs still get
    // their answers but receive no pushes.
    if (clients_.size() < 4096) clients_.insert({local, from});
  }
  LoggedCommand logged;
  logged.via = "lan";
  logged.mainCmd = mainText;
  logged.keys = request.GetParams();
  logged.keys.emplace_back("app", std::to_string(app));

  std::vector<ZyCmdPacket> replies;
  bool announce = false;
  std::string pushBack;
  {
    // Under this lock the branches only change the device and fill replies, pushBack and announce;
    // the sending follows below. A message for an unknown node returns early and is not logged.
    std::lock_guard lock(state_.mutex);
    World& world = state_.world;
    Device* device = world.FindDeviceByNode(local);
    if (device == nullptr) return;
    logged.from = device->config.devid;
    // Settings sent to every node are for the device whose MAC they name.
    const bool mine = request.GetParam("MacIP").GetString() == device->mac;
    if (mainText == "NetConfig") {
      if (mine) {
        // Anything other than "static" counts as dhcp, and the address fields are then left at
        // their former values.
        device->bootproto = request.GetParam("bootproto").GetString() == "static" ? "static" : "dhcp";
        if (device->bootproto == "static") {
          device->ip = request.GetParam("Ip").GetString();
          device->netmask = request.GetParam("netmask").GetString();
          device->gateway = request.GetParam("netwet").GetString();
          device->dns = request.GetParam("dns0").GetString();
        }
        // The MAC is replaced last, and from the next message on the sender must name the new one
        // in MacIP to reach this device. An empty NewMac keeps the old one.
        if (!request.GetParam("NewMac").GetString().empty()) device->mac = request.GetParam("NewMac").GetString();
        announce = true;
      }
    } else if (mainText == "700") {
      if (mine) {
        device->wifi["isopen"] = request.GetParam("isopen").GetString();
        // Keys the request leaves out keep their stored values. The address keys below go into the
        // Wi-Fi map only, so this command does not alter device->ip as NetConfig does.
        for (const char* key : {"wifisid", "safetype", "keytype", "encrytype", "safeoption"}) {
          if (request.HasParam(key)) device->wifi[key] = request.GetParam(key).GetString();
        }
        for (const char* key : {"bootproto", "Ip", "netmask", "netwet", "dns0"}) {
          if (request.HasParam(key)) device->wifi[key] = request.GetParam(key).GetString();
        }
        announce = true;
      }
    } else if (mainCmd == 703) {
      if (mine) {
        ZyCmdPacket answer;
        answer.SetParam("MainCmd", "LocalWifi");
        answer.SetParam("ZYID", device->node);
        answer.SetParam("MacIP", device->mac);
        // The lParam is echoed, so the PC can match the answer to its request.
        answer.SetParam("lParam", request.GetParam("lParam").GetString());
        answer.SetParam("netwet", WifiList());
        replies.push_back(answer);
      }
    } else if (mainCmd == 124) {
      // From here on the commands do not look at the MAC: they act on the node the message was
      // addressed to.
      ZyCmdPacket answer;
      answer.SetParam("MainCmd", 124);
      answer.SetParam("Flag", 1);
      answer.SetParam("lParam", request.GetParam("lParam").GetString());
      world.AddSdPage(answer, *device, request.GetParam("currentpage").GetInt(), request.GetParam("pagesize").GetInt());
      replies.push_back(answer);
    } else if (mainCmd == 121) {
      device->recordings.clear();
      announce = true;
    } else if (mainCmd == 227) {
      for (const char* key : {"SDRecQC", "MoveRec", "OutMoveRec", "AutoRec", "LoopWrite", "Splite", "sdAudioMux"}) {
        if (request.HasParam(key)) device->sd[key] = request.GetParam(key).GetInt();
      }
      // Last resort for the remaining commands. Only a setting that really changed something
      // produces a push; other results leave just the log entry.
      announce = true;
    } else if (ApplySetting(*device, mainCmd, request) == SettingResult::kChanged) {
      pushBack = world.InbandDesc(*device, true);
    }
  }
  // Logged before anything is sent, so a client that has received the answer finds its command
  // already in the log.
  Log(std::move(logged));
  for (const ZyCmdPacket& answer : replies) Reply(local, from, answer);
  if (!pushBack.empty() && endpoint_) endpoint_->SendText(local, from, 337, View(pushBack));
  // Comes after the locked block because AnnounceAll takes the state's mutex again.
  if (announce) AnnounceAll();
}

// Turns a dial into a call. The source in ftN0 decides its kind, and opN0 depends on it: a channel
// number for video, a nested packet naming the file for a recording.
void LanDevices::OnLanDial(std::uint32_t local, std::uint32_t from, const wire::Dial& dial) {
  const ZyCmdPacket stages(dial.text);
  const std::string source = stages.GetParam("ftN0").GetString();
  const std::string sink = stages.GetParam("ftN2").GetString();
  LoggedCommand logged;
  logged.via = "lan";
  logged.mainCmd = "dial";
  logged.keys = stages.GetParams();
  logged.keys.emplace_back("sid", dial.sid);

  CallSpec spec;
  // Sid "12" dialled to node 7 gives "lan:7:12". The bare sid is kept as spec.dial, since a hangup
  // names only that.
  spec.id = "lan:" + std::to_string(local) + ":" + dial.sid;
  spec.dial = dial.sid;
  spec.device = sink;
  spec.args = stages.GetParam("opN2").GetString();
  bool start = true;
  {
    std::lock_guard lock(state_.mutex);
    Device* device = state_.world.FindDeviceByNode(local);
    if (device == nullptr) return;
    logged.from = device->config.devid;
    spec.devid = device->config.devid;
    if (source.rfind("video.vbVideo.", 0) == 0) {
      spec.kind = CallKind::kVideo;
      VideoSource video;
      video.title = device->config.name.empty() ? device->config.devid : device->config.name;
      video.serial = device->serial;
      video.frameRate = state_.config.frameRate;
      video.jpegQuality = state_.config.jpegQuality;
      video.sent = state_.config.frameSent;
      // The prefix is 14 characters long, so "video.vbVideo.MPEG4" leaves "MPEG4" and selects the
      // 1280 by 720 main stream. Other names keep the default size of VideoSource.
      const std::string name = source.substr(14);
      // Channels count from 1, so 0 or a negative number is taken as channel 1.
      video.channel = std::max(1, stages.GetParam("opN0").GetInt());
      if (name.rfind("MPEG4", 0) == 0) {
        video.mainStream = true;
        video.width = 1280;
        video.height = 720;
        video.h264 = state_.config.h264 && platform::media::H264Encoder::Available();
      }
      spec.video = video;
    } else if (source == "audio.vbAudio.Out") {
      spec.kind = CallKind::kListen;
    } else if (source == "File.SDStorage.out") {
      spec.kind = CallKind::kSd;
      const ZyCmdPacket option(stages.GetParam("opN0").GetString());
      const SdRecording* recording = state_.world.Recording(*device, option.GetParam("recFile").GetString());
      if (recording != nullptr) {
        spec.recording = recording->bytes;
      } else {
        // An unknown recording is logged as refused, and no call is started for it.
        start = false;
        logged.refused = true;
      }
    } else {
      start = false;  // talk: the PC opens its media towards us
    }
  }
  Log(std::move(logged));
  if (!start || !endpoint_) return;
  // OnLanHangup asks for the owner with the same two nodes, so the key stored in the sink matches
  // there.
  const std::uint64_t key = endpoint_->OwnerOf(local, from);
  calls_.Start(std::move(spec), std::make_shared<LanSink>(endpoint_, local, from, key));
}

// Unlike a dial, a hangup for an unknown node is still logged, with no sender, and is still passed
// to the hub.
void LanDevices::OnLanHangup(std::uint32_t local, std::uint32_t from, const std::string& sid) {
  LoggedCommand logged;
  logged.via = "lan";
  logged.mainCmd = "hangup";
  logged.keys = {{"sid", sid}};
  {
    std::lock_guard lock(state_.mutex);
    if (const Device* device = state_.world.FindDeviceByNode(local)) logged.from = device->config.devid;
  }
  Log(std::move(logged));
  if (endpoint_) calls_.EndDial(endpoint_->OwnerOf(local, from), sid);
}

void LanDevices::OnLanMediaOpen(std::uint32_t local, std::uint32_t, std::uint64_t owner,
                                const wire::MediaOpen& open) {
  std::string devid;
  {
    std::lock_guard lock(state_.mutex);
    if (const Device* device = state_.world.FindDeviceByNode(local)) devid = device->config.devid;
  }
  // Only media flowing towards the device is accepted, which is how talk arrives after its dial
  // started no call. Opens in the other direction or for an unknown node are dropped without a log
  // entry.
  if (!devid.empty() && open.direction == wire::Direction::kToReceiver) {
    calls_.AcceptIncoming(owner, open.call, devid, open.dial);
  }
}

// Only the size matters here: blocks of 4 and 160 bytes count as 164, and their content is not
// looked at.
void LanDevices::OnLanMediaFrame(std::uint32_t, std::uint32_t, std::uint64_t owner, corvale::LinkFrame frame) {
  std::size_t bytes = 0;
  for (const auto& block : frame.blocks) bytes += block.size();
  calls_.OnIncoming(owner, frame.call, bytes);
}

}  // namespace cloudsim
