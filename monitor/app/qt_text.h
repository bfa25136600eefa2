// UTF-8 views of the resource layer as QString.
#pragma once

#include <QString>

#include <string_view>

namespace trv::monitor {

inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace trv::monitor
