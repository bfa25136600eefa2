// The files of the web page, compiled into the program from network/web/page
// at build time (page_files.cpp is generated): the page needs nothing from
// the internet.
#pragma once

#include <span>
#include <string_view>

namespace trv::net::web {

struct PageFile {
  std::string_view path;         // request path: "/", "/app.js"
  std::string_view contentType;  // "text/html; charset=utf-8"
  std::string_view body;
};

std::span<const PageFile> pageFiles();

}  // namespace trv::net::web
