#include "acquisition/file_byte_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace trv {

std::unique_ptr<FileByteSource> FileByteSource::open(const std::string& path, std::string& error) {
  if (path == "-") {
    return std::unique_ptr<FileByteSource>(new FileByteSource(std::unique_ptr<std::FILE, Closer>(stdin, Closer{false})));
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot read " + path + ": is a directory";
    return nullptr;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileByteSource>(new FileByteSource(std::unique_ptr<std::FILE, Closer>(f, Closer{true})));
}

std::size_t FileByteSource::read(std::span<std::uint8_t> buf) {
  if (ended_ || buf.empty()) return 0;
  const std::size_t n = std::fread(buf.data(), 1, buf.size(), file_.get());
  if (n < buf.size()) {
    ended_ = true;
    failed_ = std::ferror(file_.get()) != 0;
  }
  return n;
}

}  // namespace trv
