#include "network/seedlink/seedlink_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/feed.h"
#include "feed/scratch_folder.h"
#include "network/core/io_loop.h"
#include "network/seedlink/seedlink_test_client.h"

namespace trv::net::seedlink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SeedLinkTestClient;
constexpr std::int64_t kStart = 1'709'251'200'000'000;  // 2024-03-01 00:00 UTC

feed::FeedFrame frameAt(std::int64_t i) {
  feed::FeedFrame f;
  f.arrivalMicros = kStart + i * 10000;
  f.accelCounts = {static_cast<std::int32_t>(std::lround(5000 * std::sin(i * 0.1))), static_cast<std::int32_t>(i),
                   static_cast<std::int32_t>(-980665 + i % 7)};
  f.weatherCounts = {2150, 4500, 101325};
  return f;
}

// A station's feed side: ring (optionally on disk), the loop and the server.
class Station {
 public:
  explicit Station(const fs::path& ringFile = {}, SeedLinkSettings settings = quick()) {
    feed::RecordRingSettings rs;
    rs.stateFile = ringFile;
    ring = std::make_unique<feed::RecordRing>(rs);
    std::string error;
    EXPECT_TRUE(ring->load(error)) << error;
    settings.port = 0;
    server = std::make_unique<SeedLinkServer>(loop.context(), *ring, StationInfo{"XX", "TRV01", "Test station"},
                                              settings, [this](const std::string& m) {
                                                std::lock_guard lock(mutex);
                                                messages.push_back(m);
                                              });
    EXPECT_TRUE(server->start(error)) << error;
    loop.start();
  }
  ~Station() {
    server->stop();
    loop.stop();
  }
  static SeedLinkSettings quick() {
    SeedLinkSettings s;
    s.handshakeTimeout = 2s;
    s.writeTimeout = 2s;
    return s;
  }
  // Runs frames [from, to) through a feed into the ring (and an archive).
  void feedFrames(std::int64_t from, std::int64_t to, const fs::path& archive = {}) {
    feed::FeedOptions o;
    o.ring = ring.get();
    o.archiveRoot = archive;
    o.waitWhenFull = true;
    o.clockState = [] { return feed::ClockState{{true, false, 100}, true, 0.0005}; };
    o.settings.lineDelayMilliseconds = 0;  // the arrival times are the sending times
    feed::Feed f(o);
    f.start();
    for (std::int64_t i = from; i < to; ++i) f.push(frameAt(i));
    f.stop();
  }
  std::vector<std::string> said() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::uint16_t port() const { return server->port(); }

  IoLoop loop;
  std::unique_ptr<feed::RecordRing> ring;
  std::unique_ptr<SeedLinkServer> server;
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Samples per channel, keyed by time, from the packets a client received.
using Samples = std::map<std::string, std::map<std::int64_t, std::int32_t>>;

void addPacket(Samples& samples, const test::SeedLinkPacket& p) {
  const auto timed = test::samplesOf({p.record});
  for (const auto& s : timed) {
    auto [it, fresh] = samples[p.record.channel].emplace(s.micros, s.counts);
    EXPECT_TRUE(fresh) << p.record.channel << " duplicate sample at " << s.micros;
  }
}

bool handshake(SeedLinkTestClient& c, const std::string& dataCommand) {
  for (const std::string& line : {std::string("STATION TRV01 XX"), std::string("SELECT 00HN?.D"), dataCommand}) {
    c.send(line);
    const auto answer = c.readLine();
    if (answer != "OK") {
      ADD_FAILURE() << line << " -> " << answer.value_or("(nothing)");
      return false;
    }
  }
  return c.send("END");
}

// A client in multi-station mode gets live data, and exactly the samples,
// with the same times, that the archive holds.
TEST(SeedLinkServerTest, ClientReceivesWhatTheArchiveHolds) {
  const fs::path archive = test::scratchFolder("seedlink");
  Station station;
  SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(station.port()));
  client.send("HELLO");
  const auto hello = client.readLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->rfind("SeedLink v3.1", 0), 0u) << *hello;
  EXPECT_EQ(client.readLine(), "Test station");
  ASSERT_TRUE(handshake(client, "DATA"));
  std::this_thread::sleep_for(100ms);  // the client is streaming before data arrive
  station.feedFrames(0, 1234, archive);

  Samples received;
  std::optional<std::uint32_t> previous;
  while (auto p = client.readPacket(1s)) {
    if (previous) {
      EXPECT_GT(p->sequence, *previous) << "in order";
    }
    previous = p->sequence;
    addPacket(received, *p);
  }
  for (const char* chan : {"HNE", "HNN", "HNZ"}) {
    SCOPED_TRACE(chan);
    const auto archived =
        test::samplesOf(test::decodeFile(feed::SdsArchive::dayFile(archive, {"XX", "TRV01", "00", chan}, kStart)));
    ASSERT_EQ(archived.size(), 1234u);
    ASSERT_EQ(received[chan].size(), archived.size());
    for (const auto& s : archived) {
      const auto it = received[chan].find(s.micros);
      ASSERT_NE(it, received[chan].end()) << "time " << s.micros;
      ASSERT_EQ(it->second, s.counts) << "time " << s.micros;
    }
  }
  EXPECT_EQ(received.count("LKO"), 0u) << "not selected";
}

// Records survive a restart of the station (the ring on disk); a client
// that resumes with DATA <last + 1> gets the rest without a gap or a
// duplicate.
TEST(SeedLinkServerTest, ResumesAfterARestartWithoutGapOrDuplicate) {
  const fs::path ringFile = test::scratchFolder("seedlink") / "ring";
  Samples received;
  std::uint32_t last = 0;
  {
    Station first(ringFile);
    first.feedFrames(0, 500);
    SeedLinkTestClient client;
    ASSERT_TRUE(client.connect(first.port()));
    ASSERT_TRUE(handshake(client, "DATA 000000"));
    while (auto p = client.readPacket(1s)) {
      last = p->sequence;
      addPacket(received, *p);
    }
  }
  Station second(ringFile);
  second.feedFrames(500, 1000);  // the next run numbers on
  SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(second.port()));
  char resume[32];
  std::snprintf(resume, sizeof resume, "DATA %06X", last + 1);
  ASSERT_TRUE(handshake(client, resume));
  auto p = client.readPacket();
  ASSERT_TRUE(p);
  // The weather records between are not selected; the samples show that
  // nothing of the selected streams is missing.
  EXPECT_GT(p->sequence, last);
  EXPECT_LE(p->sequence, last + 4);
  addPacket(received, *p);
  while (auto q = client.readPacket(1s)) addPacket(received, *q);
  for (const char* chan : {"HNE", "HNN", "HNZ"}) {
    const auto& s = received[chan];
    ASSERT_EQ(s.size(), 1000u) << chan;
    EXPECT_EQ(s.rbegin()->first - s.begin()->first, 999 * 10000) << chan << ": evenly spaced, no gap";
  }
}

// Uni-station mode, FETCH (ends with "END"), TIME windows and INFO.
TEST(SeedLinkServerTest, FetchTimeWindowAndInfo) {
  Station station;
  station.feedFrames(0, 1000);  // 10 s
  {
    SeedLinkTestClient client;
    ASSERT_TRUE(client.connect(station.port()));
    client.send("SELECT HNZ");
    EXPECT_EQ(client.readLine(), "OK");
    client.send("FETCH 000000");
    int packets = 0;
    while (auto p = client.readPacket(2s)) {
      EXPECT_EQ(p->record.channel, "HNZ");
      ++packets;
    }
    EXPECT_EQ(packets, 10);
    EXPECT_TRUE(client.sawEnd());
  }
  {
    SeedLinkTestClient client;
    ASSERT_TRUE(client.connect(station.port()));
    client.send("SELECT 00HNE.D");
    EXPECT_EQ(client.readLine(), "OK");
    client.send("TIME 2024,03,01,00,00,03 2024,03,01,00,00,05");
    std::vector<std::int64_t> starts;
    while (auto p = client.readPacket(2s)) starts.push_back(p->record.startMicros);
    EXPECT_TRUE(client.sawEnd());
    ASSERT_FALSE(starts.empty());
    EXPECT_LE(starts.front(), kStart + 3'000'000);
    EXPECT_LE(starts.back(), kStart + 5'000'000);
    EXPECT_GE(starts.back(), kStart + 4'000'000);
  }
  SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(station.port()));
  client.send("INFO STREAMS");
  const std::string streams = client.readInfo();
  EXPECT_NE(streams.find("<seedlink"), std::string::npos) << streams;
  for (const char* chan : {"HNE", "HNN", "HNZ", "LKO", "LIO", "LDO"})
    EXPECT_NE(streams.find("seedname=\"" + std::string(chan) + "\""), std::string::npos) << chan;
  client.send("INFO CAPABILITIES");
  EXPECT_NE(client.readInfo().find("multistation"), std::string::npos);
  client.send("CAT");
  EXPECT_EQ(client.readLine(), "XX TRV01 Test station");
  EXPECT_EQ(client.readLine(), "END");
  client.send("STATION NOPE XX");
  EXPECT_EQ(client.readLine(), "ERROR");
  client.send("BYE");
  EXPECT_TRUE(client.closedWithin(2s));
}

// A client that stops reading is dropped after the write time-out; another
// client meanwhile receives everything at once, and the feed never waits.
TEST(SeedLinkServerTest, StalledClientIsDroppedAndDelaysNobody) {
  SeedLinkSettings settings = Station::quick();
  settings.writeTimeout = 500ms;
  settings.maxLagRecords = 100000;  // the burst below is far faster than real time
  Station station({}, settings);
  SeedLinkTestClient stalled, good;
  ASSERT_TRUE(stalled.connect(station.port(), 4096));
  ASSERT_TRUE(good.connect(station.port()));
  ASSERT_TRUE(handshake(stalled, "DATA"));
  ASSERT_TRUE(handshake(good, "DATA"));
  std::this_thread::sleep_for(100ms);
  std::size_t got = 0;
  std::thread reader([&] {
    while (good.readPacket(2s)) ++got;
  });
  const auto fedAt = std::chrono::steady_clock::now();
  station.feedFrames(0, 60000);  // 10 min: 1800 HN records, ~1 MB
  const auto feedTook = std::chrono::steady_clock::now() - fedAt;
  reader.join();
  EXPECT_EQ(got, 1800u);
  EXPECT_LT(feedTook, 30s) << "the feed waited on a client";  // generous: sanitizer builds are slow
  for (int i = 0; i < 60 && station.server->clientsDropped() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(station.server->clientsDropped(), 1u);
  std::size_t dropMessages = 0;
  for (const auto& m : station.said()) dropMessages += m.find("dropped") != std::string::npos;
  EXPECT_EQ(dropMessages, 1u);
}

// Bad clients: each is dropped (and said once) or closed quietly, within
// bounds, while a good client keeps its answers.
TEST(SeedLinkServerTest, GarbageOverlongLinesFloodsAndIdleConnections) {
  SeedLinkSettings settings = Station::quick();
  settings.handshakeTimeout = 300ms;
  settings.maxClients = 40;
  Station station({}, settings);
  struct Case {
    const char* what;
    std::string bytes;
    bool said;
  } cases[] = {
      {"nonsense", std::string(10, 'x') + "\r\nFOO\r\nBAR\r\nBAZ\r\nQUUX\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", true},
      {"overlong line", std::string(100000, 'A'), true},
      {"flood", [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "HELLO\r\n";
         return s;
       }(), true},
      {"binary", std::string("\0\xff\x01\x02\r\n", 6), false},
      {"half a line, then silence", "HELL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = station.said().size();
    SeedLinkTestClient bad;
    ASSERT_TRUE(bad.connect(station.port()));
    bad.sendRaw(c.bytes);
    EXPECT_TRUE(bad.closedWithin(3s));
    EXPECT_EQ(station.said().size() - before, c.said ? 1u : 0u);
  }
  // Many idle connections: at most maxClients are held, the rest refused
  // at once, all closed after the handshake time-out; memory stays bounded.
  std::vector<std::unique_ptr<SeedLinkTestClient>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<SeedLinkTestClient>());
    ASSERT_TRUE(idle.back()->connect(station.port()));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(station.server->clients(), 40u);
  SeedLinkTestClient good;
  for (int i = 0; i < 100 && station.server->clients() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(station.server->clients(), 0u) << "the idle ones time out";
  ASSERT_TRUE(good.connect(station.port()));
  good.send("HELLO");
  EXPECT_TRUE(good.readLine());
}

// Multi-station requests that name stations this server does not have: each
// unknown station is refused alone (with what the client sends for it), and
// the accepted one streams as if it had been asked for alone.
TEST(SeedLinkServerTest, UnknownStationIsRefusedAloneInMultiStationMode) {
  Station station;
  station.feedFrames(0, 500);  // 5 s: five HN records of each axis
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> dialogue;  // command, answer
  } cases[] = {
      {"unknown station after ours",
       {{"STATION TRV01 XX", "OK"}, {"SELECT HN?", "OK"}, {"DATA 000000", "OK"}, {"STATION NONE YY", "ERROR"}}},
      {"unknown station before ours",
       {{"STATION NONE YY", "ERROR"}, {"STATION TRV01 XX", "OK"}, {"SELECT HN?", "OK"}, {"DATA 000000", "OK"}}},
      {"unknown station with a selector of its own",
       {{"STATION TRV01 XX", "OK"},
        {"SELECT HN?", "OK"},
        {"DATA 000000", "OK"},
        {"STATION NONE YY", "ERROR"},
        {"SELECT LKO", "ERROR"},
        {"DATA 000000", "ERROR"}}},
      // What is said for refused stations is no nonsense either: a client
      // naming many is not dropped with the accepted station.
      {"six unknown stations, each with a selector and DATA", [] {
         std::vector<std::pair<std::string, std::string>> d{
             {"STATION TRV01 XX", "OK"}, {"SELECT HN?", "OK"}, {"DATA 000000", "OK"}};
         for (int i = 0; i < 6; ++i) {
           d.push_back({"STATION NONE" + std::to_string(i) + " YY", "ERROR"});
           d.push_back({"SELECT HN?", "ERROR"});
           d.push_back({"DATA 000000", "ERROR"});
         }
         return d;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedLinkTestClient client;
    ASSERT_TRUE(client.connect(station.port()));
    for (const auto& [command, answer] : c.dialogue) {
      client.send(command);
      EXPECT_EQ(client.readLine(), answer) << command;
    }
    client.send("END");
    std::map<std::string, int> packets;
    while (auto p = client.readPacket(1s)) ++packets[p->record.channel];
    EXPECT_EQ(packets, (std::map<std::string, int>{{"HNE", 5}, {"HNN", 5}, {"HNZ", 5}}));
  }
}

// A client whose saved sequence number the ring does not hold (beyond its
// newest record after the ring was lost, or behind its oldest) is served
// from the time it gives with DATA, or else from the next record, and the
// server says so.
TEST(SeedLinkServerTest, ResumeFromASequenceTheRingDoesNotHold) {
  Station station;
  station.feedFrames(0, 1000);  // 10 s
  ASSERT_LT(station.ring->nextSequence(), 0x2511u);
  struct Case {
    const char* data;
    std::optional<std::int64_t> firstEndsAfter;  // served from a time; nullopt: from the next record
  } cases[] = {
      {"DATA 002511 2024,03,01,00,00,05", kStart + 5'000'000},
      {"DATA FFF000 2024,03,01,00,00,07", kStart + 7'000'000},
      {"DATA 002511", std::nullopt},
  };
  std::int64_t fedUpTo = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::size_t saidBefore = station.said().size();
    SeedLinkTestClient client;
    ASSERT_TRUE(client.connect(station.port()));
    client.send("SELECT HNZ");
    ASSERT_EQ(client.readLine(), "OK");
    client.send(c.data);
    std::optional<test::SeedLinkPacket> first;
    if (c.firstEndsAfter) {
      first = client.readPacket(2s);
      ASSERT_TRUE(first) << "nothing served";
      EXPECT_GE(first->record.startMicros + 99 * 10000, *c.firstEndsAfter);
      EXPECT_LE(first->record.startMicros, *c.firstEndsAfter);
    } else {
      EXPECT_FALSE(client.readPacket(300ms)) << "the ring's old records are not sent";
      const std::uint32_t newest = station.ring->nextSequence();
      station.feedFrames(fedUpTo, fedUpTo + 200);
      fedUpTo += 200;
      first = client.readPacket(2s);
      ASSERT_TRUE(first) << "nothing served";
      EXPECT_GE(first->sequence, newest);
    }
    const auto said = station.said();
    ASSERT_EQ(said.size(), saidBefore + 1);
    EXPECT_NE(said.back().find(c.data + 5, 0, 6), std::string::npos) << said.back();
  }
}

// Every INFO level gets an INFO answer, so that no client waits for one in
// vain: the levels the station serves with their document, the others with
// an error document (record channel "ERR").
TEST(SeedLinkServerTest, EveryInfoLevelGetsAnInfoAnswer) {
  Station station;
  station.feedFrames(0, 200);
  SeedLinkTestClient streaming;
  ASSERT_TRUE(streaming.connect(station.port()));
  ASSERT_TRUE(handshake(streaming, "DATA 000000"));
  while (streaming.readPacket(500ms)) {
  }
  struct Case {
    const char* level;
    const char* channel;
    std::vector<std::string> texts;
  } cases[] = {
      {"ID", "LOG", {"<seedlink software=\"SeedLink v3.1"}},
      {"CONNECTIONS",
       "LOG",
       {"<station name=\"TRV01\" network=\"XX\"", "<connection host=\"127.0.0.1\"", "txcount=\"6\"",
        "realtime=\"yes\"", "<selector pattern=\"00HN?.D\"/>"}},
      {"connections", "LOG", {"<connection host=\"127.0.0.1\""}},
      {"GAPS", "ERR", {"<seedlink", "GAPS"}},
      {"ALL", "ERR", {"<seedlink", "ALL"}},
      {"NOSUCHLEVEL", "ERR", {"<seedlink"}},
  };
  SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(station.port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    client.send(std::string("INFO ") + c.level);
    const std::string text = client.readInfo();
    EXPECT_EQ(client.infoChannel(), c.channel);
    for (const auto& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
  }
  client.send("HELLO");
  EXPECT_TRUE(client.readLine()) << "still served";
}

TEST(SeedLinkServerTest, PortInUseIsAClearMessage) {
  Station first;
  feed::RecordRing ring({});
  IoLoop loop;
  SeedLinkSettings settings;
  settings.port = first.port();
  SeedLinkServer second(loop.context(), ring, {"XX", "TRV01", "x"}, settings, {});
  std::string error;
  EXPECT_FALSE(second.start(error));
  EXPECT_NE(error.find("SeedLink port " + std::to_string(first.port())), std::string::npos) << error;
  EXPECT_NE(error.find("without the live feed"), std::string::npos) << error;
}

TEST(SeedLinkProtocolTest, SelectorsAndTimes) {
  struct Sel {
    const char* text;
    bool valid;
    const char* location;
    const char* channel;
    bool matches;  // 00 / HNZ
  } selectors[] = {
      {"HNZ", true, "00", "HNZ", true},       {"00HN?.D", true, "00", "HNZ", true},
      {"??HNZ", true, "00", "HNZ", true},     {"HN?.E", true, "00", "HNZ", false},
      {"10HNZ", true, "00", "HNZ", false},    {"--HNZ", true, "00", "HNZ", false},
      {"!HNZ", true, "00", "HNZ", false},     {"HNZZ", false, "", "", false},
      {"HN/", false, "", "", false},          {"HNZ.DD", false, "", "", false},
  };
  for (const Sel& s : selectors) {
    const auto parsed = parseSelector(s.text);
    EXPECT_EQ(parsed.has_value(), s.valid) << s.text;
    if (parsed) {
      EXPECT_EQ(selected({*parsed}, s.location, s.channel), s.matches) << s.text;
    }
  }
  struct Time {
    const char* text;
    std::optional<std::int64_t> micros;
  } times[] = {{"2024,03,01,00,00,00", kStart},
               {"2024,03,01,00,00,05", kStart + 5'000'000},
               {"2024,03,01", kStart},
               {"2024,02,30,00,00,00", std::nullopt},
               {"2024,03,01,24,00,00", std::nullopt},
               {"2024,03,01,00,00,00,7", std::nullopt},
               {"yesterday", std::nullopt}};
  for (const Time& t : times) EXPECT_EQ(parseTime(t.text), t.micros) << t.text;
}

}  // namespace
}  // namespace trv::net::seedlink
