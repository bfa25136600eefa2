// The [Mqtt] section of a program's QSettings as a SettingLookup. Header
// only, for the programs that already link Qt Core (the service, the
// monitor): the MQTT library itself stays free of Qt.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <string>

#include "network/mqtt/mqtt_settings.h"

namespace trv::net {

// `store` must outlive the lookup (it is only used while the settings load).
inline SettingLookup mqttSectionOf(const QSettings& store) {
  return [&store](const std::string& key) -> std::optional<std::string> {
    const QString name = QStringLiteral("Mqtt/") + QString::fromStdString(key);
    if (!store.contains(name)) return std::nullopt;
    const QVariant value = store.value(name);
    // An INI value with an unquoted comma reads as a list: a password or a
    // URL may hold one.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(',')).toStdString();
    return value.toString().toStdString();
  };
}

}  // namespace trv::net
