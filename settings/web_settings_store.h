// The [Web] section read from the settings file through QSettings, for the
// programs that have it open (trevalo-station, the monitor). Header only, so
// that the server's library needs no Qt.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include "network/web/web_settings.h"

namespace trv::net::web {

inline WebSettings loadWebSettings(const QSettings& store, bool enabledByDefault) {
  return readWebSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QVariant value = store.value(QStringLiteral("Web/") + QString::fromStdString(key));
        if (!value.isValid()) return std::nullopt;
        // A value with commas (hostNames) comes back as a list.
        if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
        return value.toString().trimmed().toStdString();
      },
      enabledByDefault);
}

}  // namespace trv::net::web
