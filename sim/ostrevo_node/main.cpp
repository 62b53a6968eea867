// ostrevo_node: a small program that uses the networking stack the way an
// outside program does, through linkapi/Ostrevo.h and libOstrevo.so alone.
//
// It connects to the server named on its command line, registers once the
// server connection is up (again on every connect "reconnect" makes, after
// the server was lost or while registered), prints every callback as one
// line, and runs
// commands given after "--" on the command line or, without them, one per
// line on standard input (kUsage lists them; --help prints it).
// The exit status is 0 when every command succeeded, 1 otherwise, 2 for bad
// arguments.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linkapi/Ostrevo.h"

namespace {

constexpr const char* kUsage =
    "usage: ostrevo_node [--server HOST:PORT] [--fallback-server HOST:PORT] [--tcp] [--udp-port N] [--tcp-port N]\n"
    "                    [--name TEXT] [--log LEVEL] [-- COMMAND ARGS ; ...]\n"
    "  --server HOST:PORT  the registration server (its UDP port; TCP tries the ladder's ports);\n"
    "                    without it the node runs its LAN side only\n"
    "  --fallback-server HOST:PORT  where the node registers instead when the server's host name\n"
    "                    does not resolve (default: nowhere)\n"
    "  --tcp             connect TCP first (the record's type 3 in place of 14)\n"
    "  --udp-port N      a UDP port of the node's own (0: any free one); repeat it for more\n"
    "                    endpoints (default: one, on any free port)\n"
    "  --tcp-port N      a TCP port the node listens on (default: none)\n"
    "  --name TEXT       sent with the registration\n"
    "  --log LEVEL       the stack's log on stderr from this level on: 0 trace, 1 information,\n"
    "                    2 warnings (default, or the level in ZY_LOG_LEVEL), 3 errors only\n"
    "Commands go after -- separated by ';', or one per line on standard input:\n"
    "  write PIPE CLASS LEVEL COUNT SIZE RATE [FIRST]\n"
    "                                          numbered payloads to a pipe (RATE per second, 0: at once),\n"
    "                                          numbered from FIRST (default 0) so series can follow each other\n"
    "  writer PIPE CLASS LEVEL COUNT SIZE RATE [FIRST]\n"
    "                                          the same on a thread of its own, while commands go on; it prints\n"
    "                                          \"wrote N to pipe PIPE\" with the number it wrote when it ends\n"
    "  stop-writers                            end the writers after the write each is in (close ends them too)\n"
    "  expect PIPE COUNT MS                    wait until COUNT numbered payloads in all came from PIPE,\n"
    "                                          whole and in order\n"
    "  wait KIND MS                            wait for a WAN status (9 connected, 13 pipe running, ...)\n"
    "  registered MS                           wait for the server's 334 (registration accepted)\n"
    "  reconnect                               drop the server session (its pipes end) and connect along the\n"
    "                                          ladder again; the node registers anew, registered before or not\n"
    "  lan-init | lan-uninit                   start or stop the LAN side\n"
    "  lan-flash TEXT                          announce the node on the LAN (a command text, ';' for line breaks)\n"
    "  lan-add IP PORT                         add a LAN peer (prints its id)\n"
    "  lan-connect ID                          start the handshake with a LAN peer\n"
    "  lan-write ID CLASS LEVEL SUB TEXT       send a text to a LAN peer (ID 0: to all)\n"
    "  lan-rem ID                              remove a LAN peer\n"
    "  sleep MS\n"
    "  close                                   close the stack and end\n";

// Numbered payloads: a u32 sequence number, then bytes that follow from it,
// so a receiver sees whether a payload came whole.
void FillPayload(std::vector<char>& out, uint32_t seq, std::size_t size) {
  // The sequence number needs four bytes, so a smaller size is raised to four. It is stored in the
  // machine's own byte order, as PayloadIsWhole reads it back. With seq 5 and size 6 the bytes
  // after the number are 9 and 10.
  out.assign(size < 4 ? 4 : size, 0);
  std::memcpy(out.data(), &seq, 4);
  for (std::size_t i = 4; i < out.size(); ++i) out[i] = static_cast<char>((seq + i) & 0xFF);
}

// Recomputes the pattern FillPayload wrote. `seq` is left alone when the payload is shorter than
// four bytes, but it is set even when a later byte is wrong, and OnWAN then uses it to find its
// place in the series.
bool PayloadIsWhole(const char* data, int len, uint32_t& seq) {
  if (len < 4) return false;
  std::memcpy(&seq, data, 4);
  for (int i = 4; i < len; ++i) {
    if (data[i] != static_cast<char>((seq + static_cast<uint32_t>(i)) & 0xFF)) return false;
  }
  return true;
}

// Keeps an event on one output line whatever bytes it carries. The backslash is doubled so that a
// real line break, shown as \n, cannot be confused with a backslash and an n in the text.
std::string Printable(const char* data, int len) {
  std::string text;
  for (int i = 0; i < len; ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and would be widened to more
    // than two hex digits below.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\r') text += "\\r";
    else if (c == '\n') text += "\\n";
    else if (c == '\\') text += "\\\\";
    else if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

// What the callbacks saw, for the commands that wait on it. `lock` guards
// everything here and the output.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::map<int, int> statuses;  // WAN status kind -> times seen
  // The running check of one pipe: `next` is the number expected, `whole` counts payloads that
  // came intact and in order, `broken` the others. Nothing resets these, not even a reconnect, so
  // after a series 0 to 9 the next one has to start at 10 or its first payload counts as broken.
  struct Pipe {
    uint32_t next = 0;
    int whole = 0;
    int broken = 0;
  };
  std::map<int, Pipe> pipes;
  // Set while the arguments are parsed, before NetInit is given the callback, so SendRegistration
  // can read it without the lock.
  std::string name;
  // Keeps a repeated accepted status from registering twice on one connection. ConnectToServer and
  // a disconnect status clear it.
  bool registerSent = false;
  bool registered = false;
};

// The server as the command line named it: the ladder rewrites the record it
// is given, so each connect starts from a copy.
_ZYHOSTInfo g_server;

Seen g_seen;

// One write per line: stdio keeps a single call whole between threads.
void Print(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Sends the command code in two bytes and then "Key=Value" lines, the layout OnWAN takes apart on
// receipt. The name line is left out when no name was given.
void SendRegistration() {
  std::string text = "MainCmd=Register\r\n";
  if (!g_seen.name.empty()) text += "Name=" + g_seen.name + "\r\n";
  std::vector<char> payload(2);
  const uint16_t code = OSTREVO_CMD_REGISTER;
  std::memcpy(payload.data(), &code, 2);
  payload.insert(payload.end(), text.begin(), text.end());
  _ZYPacketInfo info;
  std::memset(&info, 0, sizeof info);
  info.level = OSTREVO_LEVEL_ACKED;
  info.id = 0;
  info.type = OSTREVO_CLASS_COMMAND;
  NetWrite(&info, payload.data(), static_cast<int>(payload.size()));
}

// Prints the event and updates what the waiting commands look at. A command may carry the answer
// to the registration, media and data go through the sequence check, and an empty event of another
// kind is counted as a status. `data` is a pointer carried as an integer.
void OnWAN(int id, int kind, int len, intptr_t data) {
  const char* bytes = reinterpret_cast<const char*>(data);
  bool registerNow = false;
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    std::ostringstream line;
    line << "wan " << id << ' ' << kind << ' ' << len;
    if (kind == OSTREVO_CLASS_COMMAND && len >= 2) {
      uint16_t code = 0;
      std::memcpy(&code, bytes, 2);
      line << " code=" << code << " text=" << Printable(bytes + 2, len - 2);
      if (code == OSTREVO_CMD_REGISTERED) g_seen.registered = true;
    } else if (kind == OSTREVO_CLASS_MEDIA || kind == OSTREVO_CLASS_DATA) {
      uint32_t seq = 0;
      Seen::Pipe& pipe = g_seen.pipes[id];
      if (PayloadIsWhole(bytes, len, seq) && seq == pipe.next) {
        ++pipe.whole;
        ++pipe.next;
        line << " seq=" << seq;
      } else {
        ++pipe.broken;
        line << " broken seq=" << seq << " expected=" << pipe.next;
        // Takes up the series again at the number that came, so a gap counts once: with 3 expected
        // and 5 received, `broken` rises by one and 6 is expected next. Below four bytes there is
        // no number to go by, and `next` stays.
        if (len >= 4) pipe.next = seq + 1;
      }
    } else if (len == 0) {
      ++g_seen.statuses[kind];
      if (kind == OSTREVO_STATUS_ACCEPTED && !g_seen.registerSent) {
        // The decision is made under the lock, so two accepted statuses cannot both find the flag
        // clear; the send itself waits until the lock is released.
        g_seen.registerSent = true;
        registerNow = true;
      }
      // The server connection is gone: the next one registers again.
      if (kind == OSTREVO_STATUS_DISCONNECT) {
        g_seen.registerSent = false;
        g_seen.registered = false;
      }
    }
    // Printed while the lock is held, so that the result line of a command woken by this event
    // comes after the event's own line.
    Print(line.str());
    g_seen.changed.notify_all();
  }
  // Sent without the lock, so that NetWrite does not hold up other callbacks or waiting commands,
  // and a callback made from inside it could still take the lock.
  if (registerNow) SendRegistration();
}

// Takes the lock just to keep its lines in order with the others. It records nothing and wakes no
// waiter, so LAN results show in the output alone.
void OnLAN(int id, int sub, int kind, int len, intptr_t data) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::lock_guard<std::mutex> hold(g_seen.lock);
  std::ostringstream line;
  line << "lan " << id << ' ' << sub << ' ' << kind << ' ' << len;
  if (len > 0 && bytes != nullptr) line << " text=" << Printable(bytes, len);
  Print(line.str());
}

// Splits at runs of white space and knows no quoting, so a TEXT argument is a single word:
// anything after a space in it becomes a further word, which the LAN commands do not read.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A missing word reads as 0, which is what makes 0 the default for FIRST. Text that does not start
// with a number reads as 0 too.
int Number(const std::vector<std::string>& words, std::size_t at) {
  return at < words.size() ? std::atoi(words[at].c_str()) : 0;
}

// A command text typed on one line: ';' ends a pair; the last pair ends too.
std::string LineBreaks(const std::string& text) {
  // "A=1;B=2" becomes the two lines A=1 and B=2, each ended by CR LF. A trailing ';' adds no
  // second line end, and empty text stays empty. Commands after "--" are already split at ';', so
  // a text with several pairs has to come from standard input.
  std::string out;
  for (char c : text) {
    if (c == ';') out += "\r\n";
    else out += c;
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// The writers that run on threads of their own. `lock` guards `stop` and
// `threads`; `stopped` wakes a writer that waits for its next write's time.
struct Writers {
  std::mutex lock;
  std::condition_variable stopped;
  // Stays true once set: a writer started after "stop-writers" leaves its loop before the first
  // payload and prints that it wrote 0.
  bool stop = false;
  std::vector<std::thread> threads;
};

Writers g_writers;

// Writes COUNT numbered payloads, RATE a second; a writer of its own
// (`background`) ends early once the writers are stopped.
bool WritePipe(int pipe, int msgClass, int level, int count, int size, int rate, int first, bool background = false) {
  std::vector<char> payload;
  const auto start = std::chrono::steady_clock::now();
  int written = 0;
  for (int n = 0; n < count; ++n) {
    // Due times count from the start and not from the last write, so a slow write does not shift
    // the rest of the series: at RATE 50, payload 3 is due 60000 microseconds after the start. The
    // long long factor matters, since the product no longer fits in 32 signed bits from n = 2148
    // on.
    const auto due = start + std::chrono::microseconds(rate > 0 ? 1000000LL * n / rate : 0);
    if (background) {
      std::unique_lock<std::mutex> hold(g_writers.lock);
      // True means that `stop` is set; when the due time comes first the result is false and the
      // payload is written. With RATE 0 the due time has already passed, so this merely checks
      // `stop`. The lock is released at the end of this block, before NetWrite, so a write that
      // waits there does not block StopWriters.
      if (g_writers.stopped.wait_until(hold, due, [] { return g_writers.stop; })) break;
    } else if (rate > 0) {
      std::this_thread::sleep_until(due);
    }
    FillPayload(payload, static_cast<uint32_t>(first + n), static_cast<std::size_t>(size));
    _ZYPacketInfo info;
    std::memset(&info, 0, sizeof info);
    info.level = static_cast<uint16_t>(level);
    info.id = static_cast<uint32_t>(pipe);
    info.type = static_cast<uint16_t>(msgClass);
    NetWrite(&info, payload.data(), static_cast<int>(payload.size()));
    // Counts calls to NetWrite, not arrivals; "expect" on the receiving side tells what came
    // through.
    ++written;
  }
  Print("wrote " + std::to_string(written) + " to pipe " + std::to_string(pipe));
  return true;
}

// The lambda copies the arguments, because this call may have returned before the thread reads
// them. The lock is held while the thread is added, so a new writer cannot pass its first check of
// `stop` before it is in the list.
void StartWriter(int pipe, int msgClass, int level, int count, int size, int rate, int first) {
  std::lock_guard<std::mutex> hold(g_writers.lock);
  g_writers.threads.emplace_back(
      [=] { WritePipe(pipe, msgClass, level, count, size, rate, first, true); });
}

// Asks the writers to end but does not wait for them. One inside NetWrite notices at its next
// payload, and the threads stay in the list until JoinWriters collects them.
void StopWriters() {
  std::lock_guard<std::mutex> hold(g_writers.lock);
  g_writers.stop = true;
  g_writers.stopped.notify_all();
}

// After NetClose, which releases a writer that waits inside NetWrite.
void JoinWriters() {
  StopWriters();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(g_writers.lock);
    // The threads are moved out so that the joins run without the lock: a writer needs it to check
    // `stop`, and joining while holding it could deadlock. They do have to be joined, since
    // destroying a joinable std::thread ends the program.
    threads.swap(g_writers.threads);
  }
  for (std::thread& thread : threads) thread.join();
}

// COUNT is a total since the program began, so a second batch of 100 is awaited as 200. A broken
// payload does not end the wait, but a single one on this pipe, however early, makes the result a
// failure. A pipe that has not been heard from starts at zero.
bool Expect(int pipe, int count, int ms) {
  std::unique_lock<std::mutex> hold(g_seen.lock);
  const bool done = g_seen.changed.wait_for(hold, std::chrono::milliseconds(ms),
                                            [&] { return g_seen.pipes[pipe].whole >= count; });
  const Seen::Pipe& seen = g_seen.pipes[pipe];
  Print(std::string(done && seen.broken == 0 ? "expect ok " : "expect failed ") + std::to_string(pipe) + " whole=" +
        std::to_string(seen.whole) + " broken=" + std::to_string(seen.broken));
  return done && seen.broken == 0;
}

// Statuses are counted and not used up, so one that came before this command satisfies it at once,
// even one from before a "reconnect".
bool WaitStatus(int kind, int ms) {
  std::unique_lock<std::mutex> hold(g_seen.lock);
  const bool seen = g_seen.changed.wait_for(hold, std::chrono::milliseconds(ms),
                                            [&] { return g_seen.statuses[kind] > 0; });
  Print(std::string(seen ? "waited " : "timeout ") + std::to_string(kind));
  return seen;
}

// Unlike WaitStatus this looks at the present connection: the flag is cleared by a new connect and
// by a disconnect, so after "reconnect" it waits for a fresh answer.
bool WaitRegistered(int ms) {
  std::unique_lock<std::mutex> hold(g_seen.lock);
  const bool done = g_seen.changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return g_seen.registered; });
  Print(done ? "registered" : "not registered");
  return done;
}

int ConnectToServer() {
  {
    // Every connect makes a new server session, whatever the last one's
    // state: the node registers again on its (0, 9).
    std::lock_guard<std::mutex> hold(g_seen.lock);
    // Cleared before the connect call, because the accepted status may arrive while that call is
    // still running, and clearing afterwards would wipe out what OnWAN had recorded.
    g_seen.registerSent = false;
    g_seen.registered = false;
  }
  _ZYHOSTInfo server = g_server;
  const int connecting = ConRemoteHostInfo(&server);
  Print("connecting " + std::to_string(connecting));
  return connecting;
}

// Runs one command; false when it failed. `closed` is set by "close".
bool Run(const std::string& command, bool& closed) {
  const std::vector<std::string> w = Words(command);
  // An empty command succeeds, so blank input lines and a ';' at the end do no harm to the exit
  // status.
  if (w.empty()) return true;
  const std::string& verb = w[0];
  // Seven words are the verb and six arguments; FIRST is the optional eighth. A known verb with
  // too few words matches no branch and ends as an unknown command at the bottom, which counts as
  // a failure.
  if (verb == "write" && w.size() >= 7) {
    return WritePipe(Number(w, 1), Number(w, 2), Number(w, 3), Number(w, 4), Number(w, 5), Number(w, 6),
                     Number(w, 7));
  }
  if (verb == "writer" && w.size() >= 7) {
    StartWriter(Number(w, 1), Number(w, 2), Number(w, 3), Number(w, 4), Number(w, 5), Number(w, 6), Number(w, 7));
    // Success here means that the thread was started; what it wrote shows up later in its own
    // output line.
    return true;
  }
  if (verb == "stop-writers") {
    StopWriters();
    return true;
  }
  if (verb == "expect" && w.size() >= 4) return Expect(Number(w, 1), Number(w, 2), Number(w, 3));
  if (verb == "wait" && w.size() >= 3) return WaitStatus(Number(w, 1), Number(w, 2));
  if (verb == "registered" && w.size() >= 2) return WaitRegistered(Number(w, 1));
  if (verb == "reconnect") return ConnectToServer() == 1;
  if (verb == "sleep" && w.size() >= 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Number(w, 1)));
    return true;
  }
  if (verb == "lan-init") {
    const int result = InitLAN(OnLAN);
    Print("lan-init " + std::to_string(result));
    return result == 1;
  }
  if (verb == "lan-uninit") {
    UnInitLAN();
    return true;
  }
  if (verb == "lan-flash" && w.size() >= 2) {
    const std::string text = LineBreaks(w[1]);
    LANReFlash(text.c_str(), static_cast<int>(text.size()));
    return true;
  }
  if (verb == "lan-add" && w.size() >= 3) {
    const unsigned short id = AddLANEP(w[1].c_str(), Number(w, 2));
    Print("lan-add " + std::to_string(id));
    return id != 0 && id != 0xFFFF;
  }
  if (verb == "lan-connect" && w.size() >= 2) {
    const int result = LANConRemoteHostInfo(Number(w, 1));
    Print("lan-connect " + std::to_string(result));
    return result >= 0;
  }
  if (verb == "lan-write" && w.size() >= 6) {
    std::string text = LineBreaks(w[5]);
    _ZYPacketInfo info;
    std::memset(&info, 0, sizeof info);
    info.level = static_cast<uint16_t>(Number(w, 3));
    info.type = static_cast<uint16_t>(Number(w, 2));
    // SUB travels in the packet's `id`, while the peer's ID is the first argument of LANNetWrite.
    info.id = static_cast<uint32_t>(Number(w, 4));
    const int result = LANNetWrite(Number(w, 1), &info, text.data(), static_cast<int>(text.size()));
    Print("lan-write " + std::to_string(result));
    return result >= 0;
  }
  if (verb == "lan-rem" && w.size() >= 2) {
    RemLANEP(Number(w, 1));
    return true;
  }
  if (verb == "close") {
    // The order matters: first the writers that wait for their next due time are told to leave,
    // then NetClose releases one held inside NetWrite, and then the join can finish. Joining
    // before NetClose could wait on a blocked write. `closed` keeps main from doing all this
    // again.
    StopWriters();
    NetClose();
    JoinWriters();
    closed = true;
    Print("closed");
    return true;
  }
  Print("unknown command: " + command);
  return false;
}

// Splits at the last colon: "node:7000" gives host "node" and port 7000, while ":7000" and "node"
// are refused. Ports run from 1 to 65535, and the host must be shorter than its field so that the
// closing null fits. `host` and `port` may have been changed even when the answer is false.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  port = std::atoi(text.c_str() + colon + 1);
  return port > 0 && port < 65536 && host.size() < sizeof(_ZYHOSTInfo{}.host);
}

}  // namespace

int main(int argc, char** argv) {
  std::string serverHost;
  int serverPort = 0;
  std::string fallback;
  bool tcpFirst = false;
  std::vector<int> udpPorts;  // one UDP endpoint per entry
  // -1 stands for no TCP port at all; 0 could not, because 0 given on the command line does ask
  // for a TCP entry.
  int tcpPort = -1;
  std::vector<std::string> commands;
  bool fromArgs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last fails its own test and is reported as an
    // unknown argument.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--server" && hasValue) {
      if (!SplitHostPort(argv[++i], serverHost, serverPort)) {
        std::fprintf(stderr, "ostrevo_node: bad server address %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (arg == "--fallback-server" && hasValue) {
      // The parts are thrown away: the split just checks the form, and the whole text goes into
      // the host record later.
      std::string host;
      int port = 0;
      fallback = argv[++i];
      if (!SplitHostPort(fallback, host, port) || fallback.size() >= sizeof(_ZYHOSTInfo{}.secondText)) {
        std::fprintf(stderr, "ostrevo_node: bad fallback server address %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (arg == "--tcp") {
      tcpFirst = true;
    } else if (arg == "--udp-port" && hasValue) {
      udpPorts.push_back(std::atoi(argv[++i]));
    } else if (arg == "--tcp-port" && hasValue) {
      tcpPort = std::atoi(argv[++i]);
    } else if (arg == "--name" && hasValue) {
      g_seen.name = argv[++i];
    } else if (arg == "--log" && hasValue) {
      // The stack reads its level from the environment when it first logs.
      const std::string level = argv[++i];
      if (level.size() != 1 || level[0] < '0' || level[0] > '3') {
        std::fprintf(stderr, "ostrevo_node: --log needs a level 0..3, not %s\n%s", level.c_str(), kUsage);
        return 2;
      }
      ::setenv("ZY_LOG_LEVEL", level.c_str(), 1);
    } else if (arg == "--") {
      // Takes all remaining arguments, so the outer loop ends too. They are joined with spaces
      // before the split, so a ';' may stand alone or touch a word: "sleep 5 ; close" gives "sleep
      // 5 " and " close ", and Words drops the extra spaces.
      std::string joined;
      for (++i; i < argc; ++i) joined += std::string(argv[i]) + " ";
      std::string one;
      for (char c : joined) {
        if (c == ';') {
          commands.push_back(one);
          one.clear();
        } else {
          one += c;
        }
      }
      // What follows the last ';' is a command as well. With nothing after "--" this is one empty
      // command, and standard input is still not read.
      commands.push_back(one);
      fromArgs = true;
    } else {
      std::fprintf(stderr, "ostrevo_node: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (NetInit(OnWAN) != 1) {
    std::fprintf(stderr, "ostrevo_node: the stack did not open\n");
    return 1;
  }
  if (udpPorts.empty()) udpPorts.push_back(0);
  // The stack gets its ports as "Key=Value" lines numbered from 0. UDP ports 5000 and 0 give
  // UDPSize=2, UDPPort0=5000 and UDPPort1=0; without port options the list is UDPSize=1,
  // UDPPort0=0 and TCPSize=0.
  std::string ports = "UDPSize=" + std::to_string(udpPorts.size()) + "\r\n";
  for (std::size_t n = 0; n < udpPorts.size(); ++n) {
    ports += "UDPPort" + std::to_string(n) + "=" + std::to_string(udpPorts[n]) + "\r\n";
  }
  ports += tcpPort >= 0 ? "TCPSize=1\r\nTCPPort0=" + std::to_string(tcpPort) + "\r\n" : "TCPSize=0\r\n";
  SetMonPortInfoList(ports.data(), static_cast<int>(ports.size()));

  std::memset(&g_server, 0, sizeof g_server);
  std::snprintf(g_server.host, sizeof g_server.host, "%s", serverHost.c_str());
  g_server.port = static_cast<uint16_t>(serverPort);
  g_server.type = tcpFirst ? OSTREVO_HOST_TCP : OSTREVO_HOST_UDP;
  std::snprintf(g_server.secondText, sizeof g_server.secondText, "%s", fallback.c_str());
  bool ok = true;
  // A failed connect does not keep the commands from running, but it makes the exit status 1.
  // Without a server `ok` stays true.
  if (!serverHost.empty()) ok = ConnectToServer() == 1;
  bool closed = false;
  if (fromArgs) {
    for (const std::string& command : commands) {
      // Run stands on the left of && so that a command still runs after an earlier one failed; the
      // other way round it would be skipped.
      ok = Run(command, closed) && ok;
      if (closed) break;
    }
  } else {
    // `closed` is tested before the next read, so the program does not wait for another line after
    // "close".
    for (std::string line; !closed && std::getline(std::cin, line);) ok = Run(line, closed) && ok;
  }
  if (!closed) {
    // The same order as for "close", needed when the commands ran out without one.
    StopWriters();
    NetClose();
    JoinWriters();
  }
  return ok ? 0 : 1;
}
