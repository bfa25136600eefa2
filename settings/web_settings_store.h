// The [Web] section read from the settings file through QSettings, for the
// programs that have it open (trevalo-station, the monitor). Header only, so
// that the server's library needs no Qt.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <string>
#include <vector>

#include "network/fdsn/fdsn_settings.h"
#include "network/web/web_settings.h"

namespace trv::net::web {

// A malformed value keeps its default and adds a line to `problems`.
inline WebSettings loadWebSettings(const QSettings& store, bool enabledByDefault, std::vector<std::string>& problems) {
  return readWebSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QVariant value = store.value(QStringLiteral("Web/") + QString::fromStdString(key));
        if (!value.isValid()) return std::nullopt;
        // A value with commas (hostNames) comes back as a list.
        if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
        return value.toString().trimmed().toStdString();
      },
      enabledByDefault, problems);
}

// The [Fdsn] section beside it; out-of-range values are clamped and said.
inline fdsn::FdsnSettings loadFdsnSettings(const QSettings& store, std::vector<std::string>& problems) {
  return fdsn::readFdsnSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QVariant value = store.value(QStringLiteral("Fdsn/") + QString::fromStdString(key));
        if (!value.isValid()) return std::nullopt;
        return value.toString().trimmed().toStdString();
      },
      problems);
}

}  // namespace trv::net::web
