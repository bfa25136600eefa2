// Which icon bitmap shows an intensity class, and the names under which the
// built-in artwork is embedded (one copy each, whatever the UI language,
// except the background 129, which exists per language).
#pragma once

#include <string>

namespace trv::monitor {

inline constexpr int kIconJmaFirst = 130;  // JMA 0, 1, 2, 3, 4, 5-, 5+, 6-, 6+, 7
inline constexpr int kIconMmiFirst = 140;  // Mercalli I .. IX, X+
inline constexpr int kIconWidth = 96;
inline constexpr int kIconHeight = 80;

// JMA (siSel 0) 130 + c, Mercalli (any other siSel) 140 + c; every class
// other than 0 to 8 gets the scale's last bitmap (139 or 149).
constexpr int IconResourceFor(int intensityClass, int siSel) {
  const int first = siSel == 0 ? kIconJmaFirst : kIconMmiFirst;
  return first + (intensityClass >= 0 && intensityClass <= 8 ? intensityClass : 9);
}

// Qt resource names of the embedded artwork.
inline std::string IconResourcePath(int id) { return ":/trevalo/" + std::to_string(id) + ".bmp"; }
std::string BuiltInBackgroundPath(int languageRow);  // ":/trevalo/129/<folder>.bmp"
inline constexpr char kProgramIconPath[] = ":/trevalo/128.png";

}  // namespace trv::monitor
