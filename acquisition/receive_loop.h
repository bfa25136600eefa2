// The receive thread's procedure: reads the byte source, cuts frames,
// counts and processes every frame whose sum matches. It never opens,
// purges or closes the source.
#pragma once

#include <atomic>

#include "acquisition/byte_source.h"
#include "acquisition/station.h"

namespace trv {

// Runs until stopRequested is 1 (tested before the first read and after
// every processed byte) or until a read returns 0 bytes while
// source.endOfStream() is true. A read of 0 bytes (time-out) drops a partly
// assembled frame; after a failed sum exactly one more byte of the stream is
// thrown away (or one more read is made, whatever it returns). frameCount is
// incremented for every matching sum, before the frame's fields are taken.
// Calls station.closeRecording() before it returns.
void runReceiveLoop(ByteSource& source, Station& station, const std::atomic<int>& stopRequested,
                    std::atomic<int>& frameCount);

}  // namespace trv
