// The [Detection] section read from the settings file through QSettings
// (keys in detection/detection_settings.h). Header only, as [Web]'s.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <string>
#include <vector>

#include "detection/detection_settings.h"

namespace trv::detection {

inline DetectionSettings loadDetectionSettings(const QSettings& store, bool enabledByDefault,
                                               std::vector<std::string>& problems) {
  return readDetectionSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QVariant value = store.value(QStringLiteral("Detection/") + QString::fromStdString(key));
        if (!value.isValid()) return std::nullopt;
        if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
        return value.toString().trimmed().toStdString();
      },
      enabledByDefault, problems);
}

}  // namespace trv::detection
