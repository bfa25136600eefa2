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
// assembled frame; after a failed sum exactly one byte is thrown away (the
// assembler's window slides on by one). frameCount is incremented for every
// matching sum, before the frame's fields are taken; the station's loss
// counter hears of every byte thrown away and every good frame's arrival.
// Calls station.closeRecording() before it returns.
void runReceiveLoop(ByteSource& source, Station& station, const std::atomic<int>& stopRequested,
                    std::atomic<int>& frameCount);

}  // namespace trv
