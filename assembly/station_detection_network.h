// The station's detections out in the world: each new detection of the
// table (DetectionBook) is published for the other stations and checked
// against theirs (net::DetectionExchange, when MQTT is on), handed to the
// catalog (net::catalog::CatalogLabeller, when [Detection] CatalogUrl is
// set and the station has coordinates), and told to messaging (events,
// push messages, the alert that AlertOn holds). Its changes (confirmed,
// named) go to messaging as well.
//
//   StationDetectionNetwork net(settings.detectionNetwork, settings.network, messaging, book, say);
//   ... messaging.start(); reception; ...
//   net.stop();  // before messaging stops; the book's listener then does nothing
//
// Built after messaging and before messaging.start(): the peers' topic is
// subscribed at the MQTT client's connect.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "detection/detection_book.h"
#include "detection/network_settings.h"
#include "feed/network_settings.h"
#include "network/catalog/catalog_labeller.h"
#include "network/mqtt/detection_exchange.h"
#include "network/mqtt/station_messaging.h"

namespace trv::assembly {

class StationDetectionNetwork {
 public:
  using Say = std::function<void(const std::string&)>;

  StationDetectionNetwork(const detection::DetectionNetworkSettings& settings, const feed::NetworkSettings& where,
                          net::StationMessaging& messaging, detection::DetectionBook& book, Say say);
  ~StationDetectionNetwork();  // stop()
  StationDetectionNetwork(const StationDetectionNetwork&) = delete;
  StationDetectionNetwork& operator=(const StationDetectionNetwork&) = delete;

  // Joins the exchange's and the catalog's threads; what the book tells
  // afterwards is ignored.
  void stop();

  // /api/detections: the recent detections, newest first.
  std::string recentJson() const;
  static constexpr std::size_t kShownOnPage = 50;

  net::DetectionExchange* exchange() { return exchange_.get(); }
  net::catalog::CatalogLabeller* catalog() { return catalog_.get(); }

 private:
  void changed(const detection::Detection& d, bool added);

  net::StationMessaging& messaging_;
  detection::DetectionBook& book_;
  std::atomic<bool> stopped_{false};
  std::unique_ptr<net::DetectionExchange> exchange_;
  std::unique_ptr<net::catalog::CatalogLabeller> catalog_;
};

}  // namespace trv::assembly
