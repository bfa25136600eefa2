// The values that flow between the per-frame steps: the last accepted frame
// fields, the motion measures of the current frame and the peaks kept
// between two display refreshes. Plain values; the receive thread owns them.
#pragma once

namespace trv {

// Last finite value of each frame field, widened to double. Zero at program
// start; reception zeroes siGal and velocity at each start.
struct SensorReadings {
  double siGal = 0.0;             // gal, board's combined acceleration
  double velocity = 0.0;          // cm/s, board's combined velocity
  double accelX = 0.0;            // gal, east-west
  double accelY = 0.0;            // gal, north-south
  double accelZ = 0.0;            // gal, up-down
  double temperature = 0.0;       // degC
  double humidity = 0.0;          // %
  double pressure = 0.0;          // hPa
  double seaLevelPressure = 0.0;  // hPa
};

// Measures of the current frame (step 1 of the per-frame work).
struct Measures {
  double compositeGalComputed = 0.0;  // gal
  double compositeGal = 0.0;          // gal, computed or the board's siGal
  double vectorSum = 0.0;             // gal, unfiltered
  double accel03 = 0.0;               // gal, 30th largest of the JMA window
  double velocityComputed = 0.0;      // cm/s
  double velocityInUse = 0.0;         // cm/s, computed or the board's velocity
  double mmiSample = -9.9;
  double mmiIntensity = -9.9;
  double jmaIntensity = -3.0;
  double displayIntensity = -3.0;     // jma or mmi by the selected scale
};

// Peaks since the last display refresh; every peak is replaced only by a
// strictly greater value (axes: strictly greater magnitude, sign kept).
struct Peaks {
  double peakX = 0.0;
  double peakY = 0.0;
  double peakZ = 0.0;
  double peakVectorSum = 0.0;
  double peakAccel03 = 0.0;
  double peakVelocity = 0.0;
  double peakJma = -3.0;
  double peakMmi = -9.9;          // the refresh resets it to -100.0
};

}  // namespace trv
