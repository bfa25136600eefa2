// The [Detection] keys of the confirmation by other stations and of the
// catalog (detection/network_settings.h) from a program's QSettings.
// Header only, like the [Mqtt] lookup: the detection folder stays free of
// Qt. The detector's own keys of the same section are read elsewhere.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <string>
#include <vector>

#include "detection/network_settings.h"

namespace trv {

inline detection::DetectionNetworkSettings loadDetectionNetworkSettings(const QSettings& store,
                                                                        std::vector<std::string>& problems) {
  return detection::readDetectionNetworkSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QString name = QStringLiteral("Detection/") + QString::fromStdString(key);
        if (!store.contains(name)) return std::nullopt;
        const QVariant value = store.value(name);
        // An unquoted comma (a URL's query) reads as a list.
        if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(',')).toStdString();
        return value.toString().toStdString();
      },
      problems);
}

}  // namespace trv
