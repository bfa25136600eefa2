// Query parsing of the FDSN services as a table: wildcards, time forms,
// bad parameters, reversed times, limits, POST bodies.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "network/fdsn/fdsn_query.h"

namespace trv::net::fdsn {
namespace {

constexpr std::int64_t kSecond = 1000000;
// 2024-01-02T03:04:05Z
constexpr std::int64_t kT0 = 1704164645LL * kSecond;

TEST(FdsnTime, ParsesTheFormsClientsSend) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05", kT0},
      {"2024-01-02T03:04:05Z", kT0},
      {"2024-01-02T03:04:05.5Z", kT0 + 500000},
      {"2024-01-02T03:04:05.123456", kT0 + 123456},
      {"2024-01-02T03:04:05.123456789Z", kT0 + 123456},  // nanoseconds kept to microseconds
      {"2024-01-02T03:04", kT0 - 5 * kSecond},
      {"2024-01-02", kT0 - (3 * 3600 + 4 * 60 + 5) * kSecond},
      {"1969-12-31T23:59:59Z", -kSecond},
      {"2024-02-30T00:00:00", std::nullopt},  // no such day
      {"2024-01-02T24:00:00", std::nullopt},
      {"2024-01-02T03:04:05.", std::nullopt},
      {"2024-01-02T03:04:05.12x", std::nullopt},
      {"2024/01/02", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2024-01-02T03:04:05.1234567890", std::nullopt},  // more than nine digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFdsnTime(c.text), c.micros) << "time \"" << c.text << "\"";
  }
  EXPECT_EQ(formatFdsnTime(kT0 + 5), "2024-01-02T03:04:05.000005Z");
  EXPECT_EQ(parseFdsnTime(formatFdsnTime(-1)), -1) << "before 1970 round trip";
}

TEST(FdsnWildcards, MatchAsTheServicesDefineThem) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},         {"*", "HNZ", true},      {"HN?", "HNZ", true},   {"HN?", "HN", false},
      {"H*Z", "HNZ", true},    {"H*Z", "HNE", false},   {"hnz", "HNZ", true},   {"?", "", false},
      {"**?*", "A", true},     {"TRV0?", "TRV01", true}, {"*1", "TRV01", true}, {"", "", true},
      {"", "00", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " against \"" << c.text << "\"";
  }
  // Thousands of stars and marks: quick and without recursion.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "*?";
  EXPECT_FALSE(wildcardMatch(many, "HNZ"));
  EXPECT_TRUE(wildcardMatch("*" + std::string(3000, '*') + "Z", "HNZ"));
}

struct GetCase {
  const char* name;
  Service service;
  const char* query;
  int status;  // 0: parses
  const char* inMessage = "";
};

TEST(FdsnGetQuery, AcceptsAndRefusesAsTheTableSays) {
  const GetCase cases[] = {
      {"short names", Service::dataselect, "net=XX&sta=TRV01&loc=00&cha=HN?&start=2024-01-02&end=2024-01-02T01:00:00", 0},
      {"long names", Service::dataselect,
       "network=XX&station=TRV*&location=--&channel=HNZ,HNE&starttime=2024-01-02T00:00:00Z&endtime=2024-01-02T00:10:00Z",
       0},
      {"percent-encoded", Service::dataselect, "cha=HN%3F&start=2024-01-02T00%3A00%3A00&end=2024-01-02T00:10:00", 0},
      {"no end for dataselect", Service::dataselect, "start=2024-01-02", 400, "start time and an end time"},
      {"reversed times", Service::dataselect, "start=2024-01-02T01:00:00&end=2024-01-02", 400, "not after"},
      {"equal times", Service::dataselect, "start=2024-01-02&end=2024-01-02", 400, "not after"},
      {"malformed time", Service::dataselect, "start=2024-13-02&end=2024-01-03", 400, "malformed time"},
      {"unknown parameter", Service::dataselect, "start=2024-01-02&end=2024-01-03&foo=1", 400, "unknown parameter"},
      {"station's parameter to dataselect", Service::dataselect, "start=2024-01-02&end=2024-01-03&level=channel", 400,
       "unknown parameter"},
      {"repeated parameter", Service::dataselect, "start=2024-01-02&end=2024-01-03&sta=A&station=B", 400,
       "more than once"},
      {"empty value", Service::dataselect, "start=&end=2024-01-03", 400, "no value"},
      {"bad nodata", Service::dataselect, "start=2024-01-02&end=2024-01-03&nodata=500", 400, "nodata"},
      {"bad format", Service::dataselect, "start=2024-01-02&end=2024-01-03&format=sac", 400, "format"},
      {"span too long", Service::dataselect, "start=2024-01-01&end=2024-01-04", 413, "maxSpanSeconds"},
      {"bad code character", Service::dataselect, "sta=TR/V&start=2024-01-02&end=2024-01-03", 400, "character"},
      {"broken percent", Service::dataselect, "sta=%G1&start=2024-01-02&end=2024-01-03", 400, "percent"},
      {"station levels", Service::station, "level=response&format=xml", 0},
      {"station text response", Service::station, "level=response&format=text", 400, "level network"},
      {"station bad level", Service::station, "level=everything", 400, "level"},
      {"station box", Service::station, "minlat=-10&maxlat=10.5&minlon=100&maxlon=150", 0},
      {"station latitude out of range", Service::station, "minlat=-91", 400, "minlatitude"},
      {"radius without centre", Service::station, "maxradius=5", 400, "latitude and longitude"},
      {"station open times", Service::station, "startbefore=2030-01-01&endafter=2020-01-01", 0},
      {"availability json", Service::availability, "format=json&mergegaps=1.5&merge=samplerate,quality", 0},
      {"availability bad merge", Service::availability, "merge=everything", 400, "merge"},
      {"availability bad limit", Service::availability, "limit=0", 400, "limit"},
      {"availability no times", Service::availability, "net=XX", 0},
  };
  QueryLimits limits;
  for (const GetCase& c : cases) {
    const ParseResult r = parseGetQuery(c.service, c.query, limits);
    if (c.status == 0) {
      const auto* e = std::get_if<QueryError>(&r);
      EXPECT_EQ(e, nullptr) << c.name << ": " << (e ? e->message : "");
      continue;
    }
    const auto* e = std::get_if<QueryError>(&r);
    ASSERT_NE(e, nullptr) << c.name << " parsed";
    EXPECT_EQ(e->status, c.status) << c.name << ": " << e->message;
    EXPECT_NE(e->message.find(c.inMessage), std::string::npos) << c.name << ": " << e->message;
  }
}

TEST(FdsnGetQuery, FillsTheSelection) {
  const auto r = parseGetQuery(Service::dataselect,
                               "net=XX&sta=TRV01&loc=--&cha=HNZ,HN%3F&start=2024-01-02T03:04:05Z&end=2024-01-02T04:00:00"
                               "&nodata=404",
                               QueryLimits{});
  ASSERT_TRUE(std::holds_alternative<FdsnQuery>(r)) << std::get<QueryError>(r).message;
  const FdsnQuery& q = std::get<FdsnQuery>(r);
  ASSERT_EQ(q.selections.size(), 1u);
  const Selection& s = q.selections[0];
  EXPECT_EQ(q.nodataStatus, 404);
  EXPECT_EQ(s.startMicros, kT0);
  EXPECT_TRUE(s.matchesCodes("XX", "TRV01", "", "HNE")) << "\"--\" is the empty location";
  EXPECT_FALSE(s.matchesCodes("XX", "TRV01", "00", "HNE"));
  EXPECT_FALSE(s.matchesCodes("XX", "TRV01", "", "LKO"));
}

TEST(FdsnPostBody, TakesKeyValueLinesThenSelections) {
  const auto r = parsePostBody(Service::dataselect,
                               "nodata=404\n"
                               "format=miniseed\n"
                               "\n"
                               "XX TRV01 00 HNZ 2024-01-02T03:04:05 2024-01-02T03:14:05\n"
                               "XX TRV01 -- HN? 2024-01-02T05:00:00.000Z 2024-01-02T05:01:00.000Z\r\n",
                               QueryLimits{});
  ASSERT_TRUE(std::holds_alternative<FdsnQuery>(r)) << std::get<QueryError>(r).message;
  const FdsnQuery& q = std::get<FdsnQuery>(r);
  EXPECT_EQ(q.nodataStatus, 404);
  ASSERT_EQ(q.selections.size(), 2u);
  EXPECT_EQ(q.selections[0].startMicros, kT0);
  EXPECT_TRUE(q.selections[1].matchesCodes("XX", "TRV01", "", "HNN"));

  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* inMessage;
  };
  std::string thousands;
  for (int i = 0; i < 1001; ++i) thousands += "XX TRV01 00 HNZ 2024-01-02T00:00:00 2024-01-02T00:01:00\n";
  const Case bad[] = {
      {"no selection", "nodata=404\n", 400, "at least one selection"},
      {"five words", "XX TRV01 00 HNZ 2024-01-02T00:00:00\n", 400, "line 1"},
      {"malformed time", "XX TRV01 00 HNZ 2024-01-02X00 2024-01-03\n", 400, "malformed time"},
      {"reversed", "XX TRV01 00 HNZ 2024-01-03 2024-01-02\n", 400, "not after"},
      {"key after selection", "XX TRV01 00 HNZ 2024-01-02 2024-01-02T01:00:00\nnodata=404\n", 400, "key=value after"},
      {"unknown key", "colour=blue\nXX TRV01 00 HNZ 2024-01-02 2024-01-02T01:00:00\n", 400, "unknown parameter"},
      {"times as keys", "start=2024-01-02\nXX TRV01 00 HNZ 2024-01-02 2024-01-02T01:00:00\n", 400, "selection lines only"},
      {"too many lines", thousands, 413, "selection lines"},
      {"pattern too long", "XX " + std::string(100, 'A') + " 00 HNZ 2024-01-02 2024-01-02T01:00:00\n", 400, "longer"},
      {"span too long", "XX TRV01 00 HNZ 2024-01-01 2024-01-05\n", 413, "maxSpanSeconds"},
  };
  for (const Case& c : bad) {
    const auto result = parsePostBody(Service::dataselect, c.body, QueryLimits{});
    const auto* e = std::get_if<QueryError>(&result);
    ASSERT_NE(e, nullptr) << c.name << " parsed";
    EXPECT_EQ(e->status, c.status) << c.name << ": " << e->message;
    EXPECT_NE(e->message.find(c.inMessage), std::string::npos) << c.name << ": " << e->message;
  }
}

}  // namespace
}  // namespace trv::net::fdsn
