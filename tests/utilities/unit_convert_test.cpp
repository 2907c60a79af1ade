/*
 * Checks the unit converter against fixed figures and, for five measures, against the GNU units
 * program. Units are passed as list positions, so the names given to that program must stand in
 * the same order as the converter's own lists. The cross-check is skipped when the program gives
 * no usable answer, while the fixed figures are tested regardless.
 */
#include "utilities/unit_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/core/sysutils.h"

namespace {

// The converter's unit names as GNU units spells them, per measure in list
// order.
const std::vector<std::string>& UnitsNames(TMeasure measure) {
  static const std::vector<std::string> area = {"acre",    "cm^2", "ft^2",   "hectare", "in^2",
                                                "km^2",    "m^2",  "mile^2", "yd^2"};
  static const std::vector<std::string> distance = {"cm", "ft",   "inch", "km",
                                                    "m",  "mile", "nmi",  "yd"};
  static const std::vector<std::string> volume = {
      "cm^3",  "uscup",  "ft^3",   "usgallon",     "brgallon",    "in^3", "liter",
      "m^3",   "usfloz", "uspint", "usquart",      "ustablespoon", "usteaspoon", "yd^3"};
  static const std::vector<std::string> weight = {"gram",   "kg",      "ounce",   "troyounce",
                                                  "pound",  "shortton", "longton", "tonne"};
  static const std::vector<std::string> torque = {"ft lbf", "in lbf", "N m"};
  // Temperature has no list here and would fall to the torque names, so callers must pass one of
  // the five measures above.
  switch (measure) {
    case TMeasure::Area: return area;
    case TMeasure::Distance: return distance;
    case TMeasure::Volume: return volume;
    case TMeasure::Weight: return weight;
    default: return torque;
  }
}

// What GNU units answers for one unit of `from` in `to`; NaN when it cannot.
double UnitsAnswer(const std::string& from, const std::string& to) {
  // The single quotes keep names such as "ft lbf" together as one argument and "^" away from the
  // shell. Terse output (-t) leaves just the number to parse, and error text is dropped.
  std::string command = "units --digits 15 -t '" + from + "' '" + to + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return NAN;
  char line[256] = {};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = pclose(pipe);
  // popen starts a shell, so it succeeds even when units is missing; that shows up here as no
  // output and a non-zero exit status.
  if (!got || status != 0) return NAN;
  return std::strtod(line, nullptr);
}

}  // namespace

TEST(UnitConvert, ShownFiguresOfTheConverter) {
  struct Case { TMeasure measure; int from, to; double x; const char* shown; };
  const Case cases[] = {
      {TMeasure::Area, 0, 2, 1, "43559.66"},             // acres to square feet
      {TMeasure::Distance, 7, 1, 1, "3"},                // yards to feet
      {TMeasure::Distance, 1, 7, 1, "0.333333333333333"},  // feet to yards
      {TMeasure::Temperature, 0, 1, 100, "212"},
      {TMeasure::Temperature, 1, 0, -40, "-40"},
      {TMeasure::Temperature, 2, 0, 0, "-273.15"},
      {TMeasure::Temperature, 0, 2, 0, "273.15"},
      {TMeasure::Temperature, 2, 1, 0, "-459.67"},
      {TMeasure::Temperature, 1, 2, 32, "273.15"},
      {TMeasure::Torque, 1, 2, 1, "0.112984826363789"},
      {TMeasure::Volume, 5, 5, 2.5, "2.5"},    // the same unit: unchanged
      {TMeasure::Weight, -1, 3, 7, "7"},       // no selection: unchanged
      {TMeasure::Torque, 0, 3, 7, "7"},        // past the list: unchanged
  };
  // Comparing text pins both the factor and the digits shown: one foot in yards must read as 0.
  // followed by fifteen threes.
  for (const Case& c : cases)
    EXPECT_EQ(FloatToStr(ConvertUnits(c.measure, c.from, c.to, c.x)), c.shown)
        << static_cast<int>(c.measure) << " " << c.from << "->" << c.to;
}

// Only a temperature goes below 0, and no lower than absolute zero.
TEST(UnitConvert, LowestValueOfEachUnit) {
  struct Case { TMeasure measure; int unit; double lowest; };
  // With no unit selected (-1), a temperature's limit is 0 rather than absolute zero.
  const Case cases[] = {
      {TMeasure::Temperature, 0, -273.15}, {TMeasure::Temperature, 1, -459.67}, {TMeasure::Temperature, 2, 0},
      {TMeasure::Temperature, -1, 0},      {TMeasure::Area, 0, 0},              {TMeasure::Distance, 3, 0},
      {TMeasure::Volume, 1, 0},            {TMeasure::Weight, 2, 0},            {TMeasure::Torque, 2, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(LowestValue(c.measure, c.unit), c.lowest, 1e-9) << static_cast<int>(c.measure) << " " << c.unit;
}

// Positions matter as much as counts, because conversions take indexes: weight 3 must be the troy
// ounce here and in UnitsNames alike.
TEST(UnitConvert, UnitListsInOrder) {
  EXPECT_EQ(MeasureUnits(TMeasure::Area).size(), 9u);
  EXPECT_EQ(MeasureUnits(TMeasure::Distance).size(), 8u);
  EXPECT_EQ(MeasureUnits(TMeasure::Temperature),
            (std::vector<std::string>{"Celsius (Centigrade)", "Fahrenheit", "Kelvin"}));
  EXPECT_EQ(MeasureUnits(TMeasure::Volume).size(), 14u);
  EXPECT_EQ(MeasureUnits(TMeasure::Volume).front(), "Centimeters (Cubic)");
  EXPECT_EQ(MeasureUnits(TMeasure::Volume).back(), "Yards (Cubic)");
  EXPECT_EQ(MeasureUnits(TMeasure::Weight)[3], "Ounces (Troy)");
  EXPECT_EQ(MeasureUnits(TMeasure::Torque)[2], "Newton-meters (N)");
}

// Every stored factor agrees with GNU units to 2e-5 relative: the acre
// factors are the furthest off (about 8e-6), the rest far closer.
TEST(UnitConvert, EveryFactorAgreesWithGnuUnits) {
  // This probe also catches a missing program, since NaN compares unequal to 100.
  if (UnitsAnswer("m", "cm") != 100) GTEST_SKIP() << "GNU units is not installed";
  // Temperature is left out because its scales have different zeros, so converting 1.0 would not
  // give a plain factor.
  for (TMeasure measure : {TMeasure::Area, TMeasure::Distance, TMeasure::Volume, TMeasure::Weight,
                           TMeasure::Torque}) {
    const auto& names = UnitsNames(measure);
    // The loops below use one index for both lists, so a difference in length must stop the test
    // first.
    ASSERT_EQ(names.size(), MeasureUnits(measure).size());
    for (int from = 0; from < static_cast<int>(names.size()); ++from)
      for (int to = 0; to < static_cast<int>(names.size()); ++to) {
        // Each call starts a process, so a unit paired with itself is answered directly: the eight
        // distances need 56 calls instead of 64.
        double expected = from == to ? 1.0 : UnitsAnswer(names[from], names[to]);
        ASSERT_FALSE(std::isnan(expected)) << names[from] << " -> " << names[to];
        double ours = ConvertUnits(measure, from, to, 1.0);
        // Dividing first makes the tolerance relative, so large and tiny factors are held to the
        // same precision. An acre at 43559.66 square feet against the nominal 43560 is off by
        // about 7.8e-6 and passes.
        EXPECT_NEAR(ours / expected, 1.0, 2e-5)
            << MeasureUnits(measure)[from] << " -> " << MeasureUnits(measure)[to];
      }
  }
}
