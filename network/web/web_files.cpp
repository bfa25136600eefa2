// Downloads of the recordings: /files/<name>, where the name must be one of
// the files the recordings listing offers (recordings.h).
#include "network/web/recordings.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {
namespace {

// A download larger than this is refused rather than held in memory (a
// recording of ten minutes is about 3 MB).
constexpr std::uintmax_t kMaxDownloadBytes = 64u << 20;

}  // namespace

Response HttpSession::download(std::string_view name) {
  const auto file = findDownload(server().sources.recordingsFolder, std::string(name));
  if (!file) return refusal(http::status::not_found, "no such file");
  auto data = readRegularFile(*file, kMaxDownloadBytes);
  if (!data) return refusal(http::status::not_found, "the file cannot be read");
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, contentTypeOf(*file));
  if (file->extension() != ".png") {
    res.set(http::field::content_disposition, "attachment; filename=\"" + file->filename().string() + "\"");
  }
  res.set(http::field::cache_control, "no-cache");
  res.body() = std::move(*data);
  return res;
}

}  // namespace trv::net::web
