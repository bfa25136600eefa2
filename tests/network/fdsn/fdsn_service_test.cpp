// The FDSN services over a real archive (day files written by the feed's
// own packer and SdsArchive) and a real record ring: dataselect returns
// every sample once and in order across midnight and the archive/ring
// seam, skips damaged and cut-short records and says so; nodata, limits and
// errors come in the services' form; station and availability answer from
// the same archive.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "feed/mseed_packer.h"
#include "feed/record_ring.h"
#include "feed/sds_archive.h"
#include "feed/scratch_folder.h"
#include "network/fdsn/fdsn_service.h"

namespace trv::net::fdsn {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kPeriod = 10000;  // 100 Hz
// 2024-01-02T23:55:00Z: ten minutes run across midnight.
constexpr std::int64_t kStart = 1704239700LL * kSecond;
constexpr int kSamples = 60000;

struct Decoded {
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int32_t>>> byChannel;  // time, counts
  int records = 0;
  bool ok = true;
};

Decoded decodeAll(const std::string& bytes) {
  Decoded d;
  std::size_t at = 0;
  while (at + 512 <= bytes.size()) {
    std::vector<char> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 512));
    MSRecord* msr = nullptr;
    if (msr_unpack(copy.data(), 512, &msr, 1, 0) != MS_NOERROR) {
      d.ok = false;
      msr_free(&msr);
      break;
    }
    auto& list = d.byChannel[msr->channel];
    const auto* s = static_cast<const std::int32_t*>(msr->datasamples);
    for (int i = 0; i < msr->numsamples; ++i) list.emplace_back(msr->starttime + i * kPeriod, s[i]);
    msr_free(&msr);
    at += 512;
    ++d.records;
  }
  if (at != bytes.size()) d.ok = false;
  return d;
}

std::int32_t sampleAt(int channel, int i) { return (i * 37 + channel * 1000) % 2001 - 1000 + (i % 7) * channel; }

// Ten minutes of three channels: the archive's packers fill whole records
// (the last, partly filled one is still waiting, as in a running feed); the
// live packers close a record every 100 samples into the ring.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::scratchFolder("fdsn") / "Archive";
    archive_ = std::make_unique<feed::SdsArchive>(root_);
    ring_ = std::make_unique<feed::RecordRing>(feed::RecordRingSettings{});
    const char* codes[] = {"HNE", "HNN", "HNZ"};
    for (int c = 0; c < 3; ++c) ids_.push_back(feed::StreamId{"XX", "TRV01", "00", codes[c]});
    std::vector<std::unique_ptr<feed::ChannelPacker>> archived, live;
    for (int c = 0; c < 3; ++c) {
      archived.push_back(std::make_unique<feed::ChannelPacker>(ids_[c], kPeriod, 0,
                                                               [this](const feed::PackedRecord& r) { archive_->write(r); }));
      live.push_back(std::make_unique<feed::ChannelPacker>(ids_[c], kPeriod, 100,
                                                           [this](const feed::PackedRecord& r) { ring_->append(r); }));
    }
    for (int i = 0; i < kSamples; ++i) {
      for (int c = 0; c < 3; ++c) {
        archived[c]->add(kStart + i * kPeriod, sampleAt(c, i), i == 0, feed::ClockQuality{});
        live[c]->add(kStart + i * kPeriod, sampleAt(c, i), i == 0, feed::ClockQuality{});
      }
    }
    for (auto& p : live) p->flush();
    archive_->close();
    network_.network = "XX";
    network_.station = "TRV01";
    network_.location = "00";
    network_.startDate = "2024-01-01";
    network_.latitudeDegrees = 35.5;
    network_.longitudeDegrees = 139.5;
  }

  FdsnService service(FdsnSettings settings = {}, bool withRing = true) {
    return FdsnService(settings, FdsnSources{root_, withRing ? ring_.get() : nullptr, network_,
                                             [this](const std::string& line) { said_ += line + "\n"; }});
  }

  // The whole answer: the first piece and the rest of the stream.
  static std::string whole(FdsnAnswer& a) {
    std::string all = a.body;
    while (a.stream) {
      std::string piece;
      const bool more = a.stream->fill(piece, FdsnService::kPieceBytes);
      all += piece;
      if (!more) break;
    }
    return all;
  }

  static FdsnRequest get(const std::string& target) { return FdsnRequest{"GET", target, {}, "http://127.0.0.1:8088"}; }

  fs::path root_;
  std::unique_ptr<feed::SdsArchive> archive_;
  std::unique_ptr<feed::RecordRing> ring_;
  std::vector<feed::StreamId> ids_;
  feed::NetworkSettings network_;
  std::string said_;
};

TEST_F(ServiceTest, DataselectServesEverySampleOnceAcrossMidnightAndTheRing) {
  const FdsnService s = service();
  FdsnAnswer a = s.answer(get("/fdsnws/dataselect/1/query?net=XX&sta=TRV01&loc=00&cha=HN?"
                              "&start=2024-01-02T23:50:00&end=2024-01-03T00:10:00"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.contentType, "application/vnd.fdsn.mseed");
  const Decoded d = decodeAll(whole(a));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.byChannel.size(), 3u);
  int c = 0;
  for (const char* code : {"HNE", "HNN", "HNZ"}) {
    const auto& list = d.byChannel.at(code);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kSamples)) << code << ": each sample once";
    for (int i = 0; i < kSamples; ++i) {
      ASSERT_EQ(list[i].first, kStart + i * kPeriod) << code << " sample " << i;
      ASSERT_EQ(list[i].second, sampleAt(c, i)) << code << " sample " << i;
    }
    ++c;
  }
  EXPECT_TRUE(said_.empty()) << said_;
}

TEST_F(ServiceTest, DataselectWithoutTheRingServesTheArchiveAndAWindowWithinIt) {
  const FdsnService s = service({}, false);
  // One minute in the first day: only records that overlap it.
  FdsnAnswer a = s.answer(get("/fdsnws/dataselect/1/query?cha=HNZ&start=2024-01-02T23:56:00&end=2024-01-02T23:57:00"));
  ASSERT_EQ(a.status, 200) << a.body;
  const Decoded d = decodeAll(whole(a));
  const auto& list = d.byChannel.at("HNZ");
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.front().first, 1704239760LL * kSecond);
  EXPECT_GE(list.back().first, 1704239820LL * kSecond - kPeriod);
  EXPECT_LT(list.back().first, 1704239820LL * kSecond + 10 * kSecond) << "not the rest of the day";
  for (std::size_t i = 1; i < list.size(); ++i) ASSERT_EQ(list[i].first - list[i - 1].first, kPeriod) << i;
}

// A window that ends with the archive's last sample: the ring's record
// that holds it would give only samples after it, outside the window, so
// none of it goes out.
TEST_F(ServiceTest, DataselectGivesNoRingSamplesBeyondAWindowThatEndsInTheArchive) {
  const std::string all = "/fdsnws/dataselect/1/query?cha=HNZ&start=2024-01-02T23:50:00&end=2024-01-03T00:10:00";
  FdsnAnswer archiveOnly = service({}, false).answer(get(all));
  ASSERT_EQ(archiveOnly.status, 200) << archiveOnly.body;
  const std::int64_t last = decodeAll(whole(archiveOnly)).byChannel.at("HNZ").back().first;
  ASSERT_LT(last, kStart + (kSamples - 1) * kPeriod) << "the fixture's ring holds samples the archive lacks";
  // The end as the services take it: to the millisecond, just past the last.
  const std::time_t seconds = static_cast<std::time_t>(last / kSecond);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char end[40];
  std::snprintf(end, sizeof end, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(last % kSecond / 1000) + 1);
  FdsnAnswer a = service().answer(
      get("/fdsnws/dataselect/1/query?cha=HNZ&start=2024-01-02T23:50:00&end=" + std::string(end)));
  ASSERT_EQ(a.status, 200) << a.body;
  const Decoded d = decodeAll(whole(a));
  const auto& list = d.byChannel.at("HNZ");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().first, last) << "samples after the window's end, from the ring";
}

TEST_F(ServiceTest, DamagedAndCutShortDayFilesServeTheirGoodRecordsAndSaySo) {
  const fs::path day = feed::SdsArchive::dayFile(root_, ids_[2], kStart);
  const auto size = fs::file_size(day);
  ASSERT_GT(size, 512u * 6);
  {
    // Spoil the third record's frames and cut the last record short.
    std::fstream f(day, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * 512 + 100);
    const std::string junk(200, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  fs::resize_file(day, size - 200);
  const FdsnService s = service({}, false);
  FdsnAnswer a = s.answer(get("/fdsnws/dataselect/1/query?cha=HNZ&start=2024-01-02T23:50:00&end=2024-01-03T00:00:00"));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string bytes = whole(a);
  const Decoded d = decodeAll(bytes);
  ASSERT_TRUE(d.ok) << "only whole, good records";
  EXPECT_EQ(static_cast<std::uint64_t>(d.records), size / 512 - 2) << "all but the spoilt and the cut record";
  EXPECT_NE(said_.find("1 damaged stretches and 1 records cut short"), std::string::npos) << said_;
  // The good records around the damage are the archive's, unchanged.
  std::ifstream in(day, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 1024), file.substr(0, 1024));
  EXPECT_EQ(bytes.substr(1024, 512), file.substr(3 * 512, 512));
}

TEST_F(ServiceTest, NodataLimitsAndErrorsComeInTheServicesForm) {
  const FdsnService s = service();
  struct Case {
    const char* target;
    int status;
    const char* inBody;
  };
  const Case cases[] = {
      {"/fdsnws/dataselect/1/query?cha=LKO&start=2024-01-02&end=2024-01-03", 204, ""},
      {"/fdsnws/dataselect/1/query?cha=LKO&start=2024-01-02&end=2024-01-03&nodata=404", 404, "Error 404: Not Found"},
      {"/fdsnws/dataselect/1/query?start=2020-01-02&end=2020-01-03&nodata=404", 404, "No data"},
      {"/fdsnws/station/1/query?sta=NOPE", 204, ""},
      {"/fdsnws/station/1/query?sta=NOPE&nodata=404", 404, "Error 404"},
      {"/fdsnws/station/1/query?minlat=40", 204, ""},
      {"/fdsnws/availability/1/query?cha=XYZ&nodata=404", 404, "Error 404"},
      {"/fdsnws/dataselect/1/query?start=2024-01-02", 400, "Error 400: Bad Request\n\ndataselect needs"},
      {"/fdsnws/dataselect/1/query?start=2024-01-01&end=2024-01-09", 413, "Error 413: Request Entity Too Large"},
      {"/fdsnws/dataselect/2/query", 404, "No such service"},
      {"/fdsnws/event/1/query", 404, "No such service"},
      {"/fdsnws/station/1/nothing", 404, "No such method"},
  };
  for (const Case& c : cases) {
    const FdsnAnswer a = s.answer(get(c.target));
    EXPECT_EQ(a.status, c.status) << c.target << "\n" << a.body;
    EXPECT_NE(a.body.find(c.inBody), std::string::npos) << c.target << "\n" << a.body;
    if (c.status >= 400) {
      for (const char* part : {"Usage details are available from http://127.0.0.1:8088/fdsnws/", "\n\nRequest:\n",
                               "\n\nRequest Submitted:\n", "\n\nService version:\n"}) {
        EXPECT_NE(a.body.find(part), std::string::npos) << c.target << " lacks " << part << "\n" << a.body;
      }
    }
  }
  // A byte limit below the answer: refused before anything is sent.
  FdsnSettings small;
  small.maxBytes = 10000;
  const FdsnAnswer big = service(small).answer(get("/fdsnws/dataselect/1/query?start=2024-01-02&end=2024-01-03T12:00:00"));
  EXPECT_EQ(big.status, 413) << big.body;
  EXPECT_NE(big.body.find("maxBytes"), std::string::npos) << big.body;
  // A POST body over the limit, and a POST with lines.
  small.maxPostBytes = 1024;
  const std::string huge(4096, 'X');
  const FdsnAnswer post =
      service(small).answer(FdsnRequest{"POST", "/fdsnws/dataselect/1/query", huge, "http://127.0.0.1:8088"});
  EXPECT_EQ(post.status, 413) << post.body;
  FdsnAnswer lines = s.answer(FdsnRequest{"POST", "/fdsnws/dataselect/1/query",
                                          "nodata=404\nXX TRV01 00 HNZ 2024-01-02T23:59:00 2024-01-03T00:01:00\n"
                                          "XX TRV01 00 HNE 2024-01-02T23:59:00 2024-01-02T23:59:10\n",
                                          "http://127.0.0.1:8088"});
  ASSERT_EQ(lines.status, 200) << lines.body;
  const Decoded d = decodeAll(whole(lines));
  EXPECT_EQ(d.byChannel.size(), 2u);
  EXPECT_GE(d.byChannel.at("HNZ").size(), 12000u);
  EXPECT_LT(d.byChannel.at("HNE").size(), 3000u);
}

TEST_F(ServiceTest, StationAnswersEachLevelAndFormat) {
  const FdsnService s = service();
  const FdsnAnswer response = s.answer(get("/fdsnws/station/1/query?level=response&cha=HN?"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.contentType, "application/xml");
  EXPECT_NE(response.body.find("<Network code=\"XX\" startDate=\"2024-01-01T00:00:00Z\">"), std::string::npos);
  EXPECT_NE(response.body.find("<Channel code=\"HNZ\" locationCode=\"00\""), std::string::npos);
  EXPECT_NE(response.body.find("<InstrumentSensitivity>"), std::string::npos);
  EXPECT_EQ(response.body.find("LKO"), std::string::npos) << "only the channels asked for";
  const FdsnAnswer text = s.answer(get("/fdsnws/station/1/query?level=channel&format=text&lat=35&lon=139&maxradius=1"));
  ASSERT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(text.body.substr(0, text.body.find('\n')),
            "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|SensorDescription|"
            "Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime");
  EXPECT_NE(text.body.find("XX|TRV01|00|HNZ|35.5|139.5|0|0|0|-90|"), std::string::npos) << text.body;
  EXPECT_EQ(s.answer(get("/fdsnws/station/1/query?lat=0&lon=0&maxradius=10")).status, 204);
  EXPECT_EQ(s.answer(get("/fdsnws/station/1/query?startafter=2024-06-01")).status, 204);
  EXPECT_EQ(s.answer(get("/fdsnws/station/1/query?startbefore=2024-06-01&level=network")).status, 200);
  EXPECT_EQ(s.answer(get("/fdsnws/station/1/version")).body, "1.1.0\n");
  EXPECT_NE(s.answer(get("/fdsnws/dataselect/1/application.wadl")).body.find("<resource path=\"queryauth\">"),
            std::string::npos);
}

TEST_F(ServiceTest, AvailabilityShowsTheArchivesSpansAndGaps) {
  // A gap: the day file of the second day goes.
  fs::remove(feed::SdsArchive::dayFile(root_, ids_[0], kStart + 10 * 60 * kSecond));
  const FdsnService s = service();
  const FdsnAnswer text = s.answer(get("/fdsnws/availability/1/query?cha=HNE,HNZ"));
  ASSERT_EQ(text.status, 200) << text.body;
  EXPECT_NE(text.body.find("#Network Station Location Channel Quality SampleRate Earliest Latest\n"),
            std::string::npos);
  EXPECT_NE(text.body.find("XX TRV01 00 HNE D 100.0 2024-01-02T23:55:00.000000Z 2024-01-03T00:00:00.000000Z\n"),
            std::string::npos)
      << text.body;
  // HNZ runs on across midnight, up to the end of its last whole record.
  EXPECT_NE(text.body.find("XX TRV01 00 HNZ D 100.0 2024-01-02T23:55:00.000000Z 2024-01-03T00:0"), std::string::npos)
      << text.body;
  const FdsnAnswer json = s.answer(get("/fdsnws/availability/1/extent?format=json"));
  ASSERT_EQ(json.status, 200) << json.body;
  const auto parsed = nlohmann::json::parse(json.body);
  ASSERT_EQ(parsed["datasources"].size(), 3u) << json.body;
  EXPECT_EQ(parsed["datasources"][0]["channel"], "HNE");
  EXPECT_EQ(parsed["datasources"][0]["timespanCount"], 1);
  // A window within a span is clipped to it.
  const FdsnAnswer clipped =
      s.answer(get("/fdsnws/availability/1/query?cha=HNZ&start=2024-01-02T23:56:00&end=2024-01-02T23:57:00"));
  EXPECT_NE(clipped.body.find("2024-01-02T23:56:00.000000Z 2024-01-02T23:57:00.000000Z"), std::string::npos)
      << clipped.body;
}

}  // namespace
}  // namespace trv::net::fdsn
