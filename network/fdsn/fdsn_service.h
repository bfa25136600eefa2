// The FDSN web services of the station, without sockets: the web server
// hands each request under /fdsnws/ here and sends what comes back.
//
//   /fdsnws/dataselect/1/query|queryauth   miniSEED (GET and POST)
//   /fdsnws/station/1/query|queryauth      StationXML or text
//   /fdsnws/availability/1/extent|query    (and ...auth) text, json, request
//   /fdsnws/<service>/1/version            the service's version
//   /fdsnws/<service>/1/application.wadl   its description
//
// Errors come in the services' text form:
//   Error 400: Bad Request
//
//   <what was wrong>
//
//   Usage details are available from <base>/fdsnws/<service>/1/
//
//   Request:
//   <the request>
//
//   Request Submitted:
//   <UTC time>
//
//   Service version:
//   <version>
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "feed/network_settings.h"
#include "network/fdsn/fdsn_archive.h"
#include "network/fdsn/fdsn_settings.h"

namespace trv::net::fdsn {

struct FdsnSources {
  std::filesystem::path archiveRoot;       // empty: no archive
  const feed::RecordRing* ring = nullptr;  // the live feed's ring; must outlive the service
  feed::NetworkSettings network;           // codes, place, epoch start
  // Lines worth saying (damaged records skipped); must not block.
  std::function<void(const std::string&)> say;
};

struct FdsnRequest {
  std::string_view method;  // "GET", "HEAD" or "POST"
  std::string_view target;  // "/fdsnws/...?..."
  std::string_view body;    // a POST's
  std::string baseUrl;      // "http://host:port", for the usage line
};

struct FdsnAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;  // all of it, or the first piece of a stream
  // A dataselect answer goes on here (fill() piece by piece) when set.
  std::unique_ptr<DataselectReader> stream;
  std::string fileName;  // for Content-Disposition; empty: none
};

class FdsnService {
 public:
  FdsnService(FdsnSettings settings, FdsnSources sources);

  static bool handles(std::string_view path) { return path.starts_with("/fdsnws/"); }
  // The paths that must be authenticated, token or no token in the
  // settings: queryauth and extentauth.
  static bool asksAuthentication(std::string_view path);

  FdsnAnswer answer(const FdsnRequest& request) const;
  // An FDSN error answer for `request`.
  FdsnAnswer error(int status, std::string_view detail, const FdsnRequest& request) const;
  // Says what a finished stream skipped (damaged or cut records).
  void streamEnded(const DataselectReader& reader) const;

  const FdsnSettings& settings() const { return settings_; }
  // The bytes of one piece of a dataselect answer.
  static constexpr std::size_t kPieceBytes = 64 * 1024;

 private:
  FdsnAnswer dataselect(const FdsnRequest& request, const FdsnQuery& query) const;
  FdsnAnswer station(const FdsnRequest& request, const FdsnQuery& query) const;
  FdsnAnswer availability(const FdsnRequest& request, const FdsnQuery& query, bool extent) const;

  FdsnSettings settings_;
  FdsnSources sources_;
  mutable SpanCache spans_;
};

}  // namespace trv::net::fdsn
