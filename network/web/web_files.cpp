// Downloads of the recordings: /files/<name>, where the name must be one of
// the files the recordings listing offers (recordings.h). The file goes out
// from disk a piece at a time, never whole in memory.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "network/web/recordings.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {

std::variant<Response, FileResponse> HttpSession::download(std::string_view name) {
  const auto file = findDownload(server().sources.recordingsFolder, std::string(name));
  if (!file) return refusal(http::status::not_found, "no such file");
  // Opened as the listing saw it: no link followed, no FIFO waited on, a
  // regular file only.
  int fd = -1;
  do {
    fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return refusal(http::status::not_found, "the file cannot be read");
  beast::file opened;
  opened.native_handle(fd);  // owned by `opened` from here on
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refusal(http::status::not_found, "the file cannot be read");
  FileResponse res{http::status::ok, 11};
  beast::error_code ec;
  res.body().reset(std::move(opened), ec);
  if (ec) return refusal(http::status::not_found, "the file cannot be read");
  res.set(http::field::content_type, contentTypeOf(*file));
  if (file->extension() != ".png") {
    res.set(http::field::content_disposition, "attachment; filename=\"" + file->filename().string() + "\"");
  }
  res.set(http::field::cache_control, "no-cache");
  return res;
}

}  // namespace trv::net::web
