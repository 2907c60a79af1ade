// The unit converter's measures, their unit lists and conversions. Each
// measure has a fixed, ordered list of units; a unit is known by its
// position. Conversions between two units of a measure multiply by a stored
// factor of that pair (the factors are kept as published, not derived from
// one another, so that every pair shows the figure users know); temperature
// converts by formula.
#ifndef QN_UTILITIES_UNIT_CONVERT_H
#define QN_UTILITIES_UNIT_CONVERT_H

#include <string>
#include <vector>

// In the order of the window's measure buttons.
enum class TMeasure { Area, Distance, Temperature, Volume, Weight, Torque };

// The measure's unit names, in list order.
const std::vector<std::string>& MeasureUnits(TMeasure measure);

// x converted from unit `from` to unit `to` (0-based positions in the
// measure's list). Equal positions, or a position outside the list (no
// selection), give x unchanged.
double ConvertUnits(TMeasure measure, int from, int to, double x);

// The lowest figure a unit has: absolute zero for a temperature (below 0
// in Celsius and Fahrenheit), 0 for every other measure, whose quantities
// have no negative side. A unit outside the list gives 0.
double LowestValue(TMeasure measure, int unit);

#endif  // QN_UTILITIES_UNIT_CONVERT_H
