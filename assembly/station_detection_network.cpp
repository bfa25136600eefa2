#include "assembly/station_detection_network.h"

#include <optional>

#include "detection/coincidence.h"
#include "network/mqtt/detection_messages.h"

namespace trv::assembly {

StationDetectionNetwork::StationDetectionNetwork(const detection::DetectionNetworkSettings& settings,
                                                 const feed::NetworkSettings& where,
                                                 net::StationMessaging& messaging, detection::DetectionBook& book,
                                                 Say say)
    : messaging_(messaging), book_(book) {
  // [Network] Latitude and Longitude of 0 and 0 are the defaults: no
  // station stands there.
  const bool located = where.latitudeDegrees != 0.0 || where.longitudeDegrees != 0.0;
  std::optional<double> latitude, longitude;
  if (located) {
    latitude = where.latitudeDegrees;
    longitude = where.longitudeDegrees;
  }
  const auto update = [&book](std::int64_t start, const std::function<void(detection::Detection&)>& change) {
    return book.update(start, change);
  };
  messaging_.setAlertOn(settings.alertOn);
  if (net::MqttClient* mqtt = messaging_.mqtt()) {
    exchange_ = std::make_unique<net::DetectionExchange>(
        settings, net::stationId(messaging_.settings()), net::DetectionExchange::Where{latitude, longitude}, update,
        [mqtt](std::string json) { mqtt->publishDetection(std::move(json)); }, say);
    mqtt->subscribePeers(settings.peerTopic, [x = exchange_.get()](std::string topic, std::string payload) {
      x->peerMessage(std::move(topic), std::move(payload));
    });
  }
  if (!settings.catalogUrl.empty()) {
    if (!located) {
      say("catalog: the station has no coordinates ([Network] Latitude, Longitude): detections are not named");
    } else {
      // The catalog learns no more of the station's place than its peers.
      catalog_ = std::make_unique<net::catalog::CatalogLabeller>(
          settings, detection::roundedCoordinate(*latitude, settings.coordinateDecimals),
          detection::roundedCoordinate(*longitude, settings.coordinateDecimals), update, say);
    }
  }
  book_.subscribe([this](const detection::Detection& d, bool added) { changed(d, added); });
}

StationDetectionNetwork::~StationDetectionNetwork() { stop(); }

void StationDetectionNetwork::stop() {
  if (stopped_.exchange(true)) return;
  if (catalog_) catalog_->stop();
  if (exchange_) exchange_->stop();
}

void StationDetectionNetwork::changed(const detection::Detection& d, bool added) {
  if (stopped_.load()) return;
  if (added) {
    if (exchange_) exchange_->ownDetection(d);
    if (catalog_) catalog_->detected(d);
  }
  messaging_.detectionChanged(d, added);
}

std::string StationDetectionNetwork::recentJson() const { return net::detectionsListJson(book_.recent(kShownOnPage)); }

}  // namespace trv::assembly
