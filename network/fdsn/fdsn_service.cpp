#include "network/fdsn/fdsn_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "feed/station_xml.h"
#include "network/fdsn/fdsn_station.h"

namespace trv::net::fdsn {
namespace {

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string_view reason(int status) {
  switch (status) {
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

struct Route {
  std::string_view service;  // "dataselect"
  std::string_view method;   // "query"
};

// "/fdsnws/dataselect/1/query?..." -> {"dataselect", "query"}.
std::optional<Route> routeOf(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  path.remove_prefix(std::string_view("/fdsnws/").size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view service = path.substr(0, slash);
  std::string_view rest = path.substr(slash + 1);
  if (!rest.starts_with("1/")) return std::nullopt;
  rest.remove_prefix(2);
  if (service != "dataselect" && service != "station" && service != "availability") return std::nullopt;
  return Route{service, rest};
}

std::string_view versionOf(std::string_view service) {
  return service == "availability" ? "1.0.0" : "1.1.0";
}

std::string wadl(std::string_view service, const std::string& base) {
  struct Param {
    const char* name;
    const char* type;
  };
  std::vector<Param> params{{"starttime", "xs:dateTime"}, {"endtime", "xs:dateTime"}, {"network", "xs:string"},
                            {"station", "xs:string"},     {"location", "xs:string"},  {"channel", "xs:string"},
                            {"format", "xs:string"},      {"nodata", "xs:int"}};
  std::vector<std::string> methods{"query", "queryauth"};
  if (service == "dataselect") {
    params.push_back({"quality", "xs:string"});
  } else if (service == "station") {
    for (const char* n : {"startbefore", "startafter", "endbefore", "endafter"}) params.push_back({n, "xs:dateTime"});
    for (const char* n : {"minlatitude", "maxlatitude", "minlongitude", "maxlongitude", "latitude", "longitude",
                          "minradius", "maxradius"}) {
      params.push_back({n, "xs:double"});
    }
    params.push_back({"level", "xs:string"});
  } else {
    params.push_back({"quality", "xs:string"});
    params.push_back({"merge", "xs:string"});
    params.push_back({"mergegaps", "xs:double"});
    params.push_back({"orderby", "xs:string"});
    params.push_back({"limit", "xs:int"});
    params.push_back({"show", "xs:string"});
    methods = {"extent", "extentauth", "query", "queryauth"};
  }
  const std::string type = service == "dataselect" ? "application/vnd.fdsn.mseed"
                           : service == "station"  ? "application/xml"
                                                   : "text/plain";
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<application xmlns=\"http://wadl.dev.java.net/2009/02\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
    << "  <resources base=\"" << feed::xmlEscaped(base) << "/fdsnws/" << service << "/1/\">\n"
    << "    <resource path=\"\"><method name=\"GET\"><response><representation mediaType=\"text/plain\"/>"
       "</response></method></resource>\n";
  for (const auto& m : methods) {
    x << "    <resource path=\"" << m << "\">\n      <method name=\"GET\">\n        <request>\n";
    for (const Param& p : params) {
      x << "          <param name=\"" << p.name << "\" style=\"query\" type=\"" << p.type << "\"/>\n";
    }
    x << "        </request>\n        <response status=\"200\"><representation mediaType=\"" << type
      << "\"/></response>\n"
      << "        <response status=\"204 400 401 404 413 500\"><representation mediaType=\"text/plain\"/>"
         "</response>\n      </method>\n";
    if (m.starts_with("query")) {
      x << "      <method name=\"POST\"><response status=\"200\"><representation mediaType=\"" << type
        << "\"/></response></method>\n";
    }
    x << "    </resource>\n";
  }
  x << "    <resource path=\"version\"><method name=\"GET\"><response><representation mediaType=\"text/plain\"/>"
       "</response></method></resource>\n"
    << "    <resource path=\"application.wadl\"><method name=\"GET\"><response><representation "
       "mediaType=\"application/xml\"/></response></method></resource>\n"
    << "  </resources>\n</application>\n";
  return x.str();
}

std::string locationText(const std::string& location) { return location.empty() ? "--" : location; }

std::string rate(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", hz);
  return buf;
}

}  // namespace

FdsnService::FdsnService(FdsnSettings settings, FdsnSources sources)
    : settings_(settings), sources_(std::move(sources)) {}

bool FdsnService::asksAuthentication(std::string_view path) {
  path = path.substr(0, path.find('?'));
  return path.ends_with("/queryauth") || path.ends_with("/extentauth");
}

FdsnAnswer FdsnService::error(int status, std::string_view detail, const FdsnRequest& request) const {
  const auto route = routeOf(request.target);
  const std::string_view service = route ? route->service : "";
  FdsnAnswer a;
  a.status = status;
  std::ostringstream x;
  x << "Error " << status << ": " << reason(status) << "\n\n"
    << detail << "\n\n"
    << "Usage details are available from " << request.baseUrl << "/fdsnws/" << service << (route ? "/1/" : "")
    << "\n\n"
    << "Request:\n"
    << request.target.substr(0, 4096) << "\n\n"
    << "Request Submitted:\n"
    << formatFdsnTime(nowMicros()) << "\n\n"
    << "Service version:\n"
    << (route ? versionOf(service) : "1") << "\n";
  a.body = x.str();
  return a;
}

FdsnAnswer FdsnService::answer(const FdsnRequest& request) const {
  const auto route = routeOf(request.target);
  if (!route) {
    return error(404, "No such service here: /fdsnws/dataselect/1/, /fdsnws/station/1/ and /fdsnws/availability/1/",
                 request);
  }
  const bool post = request.method == "POST";
  if (route->method == "version" || route->method == "application.wadl" || route->method.empty()) {
    if (post) return error(405, "GET only", request);
    FdsnAnswer a;
    if (route->method == "version") {
      a.body = std::string(versionOf(route->service)) + "\n";
    } else if (route->method == "application.wadl") {
      a.contentType = "application/xml";
      a.body = wadl(route->service, request.baseUrl);
    } else {
      a.body = "The FDSN " + std::string(route->service) + " service of trevalo-station, version " +
               std::string(versionOf(route->service)) + ": see application.wadl\n";
    }
    return a;
  }
  const Service service = route->service == "dataselect" ? Service::dataselect
                          : route->service == "station"  ? Service::station
                                                         : Service::availability;
  const bool extent = service == Service::availability &&
                      (route->method == "extent" || route->method == "extentauth");
  const bool query = route->method == "query" || route->method == "queryauth";
  if (!query && !extent) return error(404, "No such method: " + std::string(route->method), request);
  if (post && request.body.size() > settings_.maxPostBytes) {
    return error(413, "The request body is larger than " + std::to_string(settings_.maxPostBytes) +
                          " bytes ([Fdsn] maxPostBytes)",
                 request);
  }
  QueryLimits limits;
  limits.maxSpanMicros = settings_.maxSpanSeconds * 1000000;
  limits.maxSelections = settings_.maxSelections;
  const std::string_view target = request.target;
  const auto q = target.find('?');
  ParseResult parsed = post ? parsePostBody(service, request.body, limits)
                            : parseGetQuery(service, q == std::string_view::npos ? "" : target.substr(q + 1), limits);
  if (const auto* e = std::get_if<QueryError>(&parsed)) return error(e->status, e->message, request);
  const FdsnQuery& fq = std::get<FdsnQuery>(parsed);
  try {
    switch (service) {
      case Service::dataselect: return dataselect(request, fq);
      case Service::station: return station(request, fq);
      case Service::availability: return availability(request, fq, extent);
    }
  } catch (const std::exception& e) {
    return error(500, std::string("The request could not be answered: ") + e.what(), request);
  }
  return error(500, "unknown service", request);
}

FdsnAnswer FdsnService::dataselect(const FdsnRequest& request, const FdsnQuery& query) const {
  auto reader = std::make_unique<DataselectReader>(
      ArchiveSources{sources_.archiveRoot, sources_.ring, sources_.network.network, sources_.network.station},
      query.selections);
  if (const std::uint64_t estimate = reader->estimatedBytes(); estimate > settings_.maxBytes) {
    return error(413,
                 "The answer would carry about " + std::to_string(estimate) + " bytes, more than the " +
                     std::to_string(settings_.maxBytes) + " one request may take ([Fdsn] maxBytes): ask for less",
                 request);
  }
  FdsnAnswer a;
  const bool more = reader->fill(a.body, kPieceBytes);
  if (a.body.empty() && !more) {
    streamEnded(*reader);
    if (query.nodataStatus == 404) return error(404, "No data matches the selection", request);
    a.status = 204;
    return a;
  }
  a.contentType = "application/vnd.fdsn.mseed";
  a.fileName = sources_.network.network + "." + sources_.network.station + ".mseed";
  if (more) {
    a.stream = std::move(reader);
  } else {
    streamEnded(*reader);
  }
  return a;
}

void FdsnService::streamEnded(const DataselectReader& reader) const {
  if (!sources_.say) return;
  if (reader.damagedStretches() > 0 || reader.truncatedRecords() > 0) {
    sources_.say("fdsnws dataselect: " + std::to_string(reader.damagedStretches()) +
                 " damaged stretches and " + std::to_string(reader.truncatedRecords()) +
                 " records cut short in the archive were skipped; " + std::to_string(reader.recordsServed()) +
                 " records served");
  }
  for (const std::string& p : reader.problems()) sources_.say("fdsnws dataselect: " + p);
}

FdsnAnswer FdsnService::station(const FdsnRequest& request, const FdsnQuery& query) const {
  const auto document = stationDocument(sources_.network, query, nowMicros());
  if (!document) {
    if (query.nodataStatus == 404) return error(404, "No station matches the selection", request);
    FdsnAnswer a;
    a.status = 204;
    return a;
  }
  FdsnAnswer a;
  a.contentType = query.format == "text" ? "text/plain; charset=utf-8" : "application/xml";
  a.body = *document;
  return a;
}

FdsnAnswer FdsnService::availability(const FdsnRequest& request, const FdsnQuery& query, bool extent) const {
  std::vector<StreamSpans> streams =
      archiveAvailability(sources_.archiveRoot, query.selections, query.mergeGapsSeconds, spans_);
  if (query.orderBy.starts_with("latestupdate")) {
    std::ranges::stable_sort(streams, {}, &StreamSpans::updatedMicros);
  } else if (query.orderBy.starts_with("timespancount")) {
    std::ranges::stable_sort(streams, {}, [](const StreamSpans& s) { return s.spans.size(); });
  }
  if (query.orderBy.ends_with("_desc")) std::ranges::reverse(streams);
  if (streams.empty()) {
    if (query.nodataStatus == 404) return error(404, "No data matches the selection", request);
    FdsnAnswer a;
    a.status = 204;
    return a;
  }
  const std::size_t limit = query.limit == 0 ? SIZE_MAX : query.limit;
  std::size_t rows = 0;
  FdsnAnswer a;
  std::ostringstream x;
  const auto& c = [](const StreamSpans& s) -> const StreamCodes& { return s.codes; };
  if (query.format == "json") {
    nlohmann::json sources = nlohmann::json::array();
    for (const StreamSpans& s : streams) {
      if (rows >= limit) break;
      nlohmann::json d{{"network", c(s).network}, {"station", c(s).station}, {"location", c(s).location},
                       {"channel", c(s).channel},  {"quality", "D"},          {"samplerate", s.spans.front().sampleRateHz}};
      if (extent) {
        d["earliest"] = formatFdsnTime(s.spans.front().startMicros);
        d["latest"] = formatFdsnTime(s.spans.back().endMicros);
        d["updated"] = formatFdsnTime(s.updatedMicros);
        d["timespanCount"] = s.spans.size();
        d["restriction"] = "OPEN";
        ++rows;
      } else {
        nlohmann::json spans = nlohmann::json::array();
        for (const Span& span : s.spans) {
          if (rows++ >= limit) break;
          spans.push_back({formatFdsnTime(span.startMicros), formatFdsnTime(span.endMicros)});
        }
        d["timespans"] = std::move(spans);
        if (query.showLatestUpdate) d["updated"] = formatFdsnTime(s.updatedMicros);
      }
      sources.push_back(std::move(d));
    }
    a.contentType = "application/json";
    a.body = nlohmann::json{{"created", formatFdsnTime(nowMicros())}, {"version", 1.0}, {"datasources", sources}}
                 .dump(1);
    a.body += "\n";
    return a;
  }
  if (query.format == "request") {
    for (const StreamSpans& s : streams) {
      for (const Span& span : s.spans) {
        if (rows++ >= limit) break;
        x << c(s).network << " " << c(s).station << " " << locationText(c(s).location) << " " << c(s).channel << " "
          << formatFdsnTime(span.startMicros) << " " << formatFdsnTime(span.endMicros) << "\n";
      }
    }
    a.body = x.str();
    return a;
  }
  if (extent) {
    x << "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans Restriction\n";
  } else {
    x << "#Network Station Location Channel Quality SampleRate Earliest Latest" << (query.showLatestUpdate ? " Updated" : "")
      << "\n";
  }
  for (const StreamSpans& s : streams) {
    const std::string head = c(s).network + " " + c(s).station + " " + locationText(c(s).location) + " " +
                             c(s).channel + " D " + rate(s.spans.front().sampleRateHz) + " ";
    if (extent) {
      if (rows++ >= limit) break;
      x << head << formatFdsnTime(s.spans.front().startMicros) << " " << formatFdsnTime(s.spans.back().endMicros)
        << " " << formatFdsnTime(s.updatedMicros) << " " << s.spans.size() << " OPEN\n";
      continue;
    }
    for (const Span& span : s.spans) {
      if (rows++ >= limit) break;
      x << head << formatFdsnTime(span.startMicros) << " " << formatFdsnTime(span.endMicros)
        << (query.showLatestUpdate ? " " + formatFdsnTime(s.updatedMicros) : "") << "\n";
    }
  }
  a.body = x.str();
  return a;
}

}  // namespace trv::net::fdsn
