// Feeds the network parts from the receive thread: the state board at every
// display refresh (four times a second) and the live sample ring at every
// accepted frame. Both take a short lock to move a small record in; nothing
// here waits on a socket or a disk.
#pragma once

#include <functional>

#include "acquisition/station.h"
#include "network/core/live_samples.h"
#include "network/core/station_state.h"

namespace trv::assembly {

// Fills what the station itself does not know (the receive count, the
// losses) into the record before it is published; runs on the receive
// thread, must not block. May be empty.
using StateExtras = std::function<void(net::StationState&)>;

// Adds the observers to `station`; board and ring (either may be nullptr)
// must outlive it. Call before reception starts.
void attachStationState(Station& station, net::StationStateBoard* board, net::LiveSampleRing* ring,
                        StateExtras extras = {});

// The state record of one refresh (without the extras), at `utcMillis`.
net::StationState stateOfRefresh(const Station& station, const RefreshRecord& record, std::int64_t utcMillis);

}  // namespace trv::assembly
