/*
 * Converts a value between two units of one measure, the units being given by their position in
 * that measure's name list. ConvertUnits checks both positions against the list, then multiplies
 * by a table entry, or for temperatures applies a formula, since those scales differ by an offset
 * as well as a factor. The name lists, the tables and the C, F, K enums therefore share one order,
 * and a change to one has to be made in the others.
 */
#include "utilities/unit_convert.h"

#include <cmath>
#include <iterator>

namespace {

// Factor tables: row the unit converted from, column the unit converted to.
// Area
const char* const kAreaUnits[] = {"Acres", "Centimeters (SQ)", "Feet (SQ)", "Hectares", "Inch (SQ)", "Kilometers (SQ)", "Meters (SQ)", "Miles (SQ)", "Yards (SQ)"};
// Rows and columns both follow kAreaUnits. The two directions of a pair are stored separately and
// many figures are rounded, so converting there and back can differ in the last digits.
const double kAreaFactors[9][9] = {
    {1, 40468560, 43559.66, 0.4046863, 6272591, 0.004046859, 4046.825, 0.0015625, 4839.963},
    {2.471044E-8, 1, 0.001076391, 1E-8, 0.1550003, 1E-10, 0.0001, 3.861022E-11, 0.000119599},
    {2.295675E-5, 929.0304, 1, 9.290304E-6, 144, 9.290304E-8, 0.09290304, 3.587006E-8, 1.0 / 9.0},
    {2.471044, 100000000, 107639.1, 1, 15500030, 0.01, 10000, 0.003861022, 11959.9},
    {1.594219E-7, 6.4516, 0.006944444, 6.4516E-8, 1, 6.4516E-10, 0.00064516, 2.490977E-10, 0.0007716049},
    {247.1044, 1E10, 10763910, 100, 1.550003E9, 1, 1000000, 0.3861022, 1195990},
    {0.0002471044, 10000, 10.76391, 0.0001, 1550.003, 1E-6, 1, 3.861022E-7, 1.19599},
    {639.9974, 2.589988E10, 2.78784E7, 258.9988, 4.01449E9, 2.589988, 2589988, 1, 3097600},
    {0.0002066107, 8361.274, 9, 8.361274E-5, 1296, 8.361274E-7, 0.8361274, 3.228306E-7, 1},
};
// Distance
const char* const kDistanceUnits[] = {"Centimeters", "Feet", "Inches", "Kilometers", "Meters", "Miles", "Miles (Nautical)", "Yards"};
// Quotients keep full double precision where a short decimal would show: 0.3333333 would turn
// 3,000,000 feet into 999,999.9 yards.
const double kDistanceFactors[8][8] = {
    {1, 0.0328084, 0.3937008, 1E-5, 0.01, 6.213712E-6, 5.399568E-6, 0.01093613},
    {30.48, 1, 12, 0.0003048, 0.3048, 1.0 / 5280.0, 0.0001645788, 1.0 / 3.0},
    {2.54, 1.0 / 12.0, 1, 2.54E-5, 0.0254, 1.578283E-5, 1.37149E-5, 1.0 / 36.0},
    {100000, 3280.84, 39370.08, 1, 1000, 0.6213712, 0.5399568, 1093.613},
    {100, 3.28084, 39.37008, 0.001, 1, 0.0006213712, 0.0005399568, 1.093613},
    {160934.4, 5280, 63360, 1.609344, 1609.344, 1, 0.8689762, 1760},
    {185200, 6076.115, 72913.39, 1.852, 1852, 1.150779, 1, 2025.372},
    {91.44, 3, 36, 0.0009144, 0.9144, 1.0 / 1760.0, 0.0004937365, 1},
};
// Volume
const char* const kVolumeUnits[] = {"Centimeters (Cubic)", "Cups", "Feet (Cubic)", "Gallons (US)", "Gallons (UK)", "Inches (Cubic)", "Liters", "Meters (Cubic)", "Ounces (oz)(US)", "Pints", "Quarts", "Tablespoons", "Teaspoons", "Yards (Cubic)"};
// Two Cups to Tablespoons reads row 1, column 11, which is 16, and gives 32. A new unit needs a
// row and a column at the same position as its name; with the sizes written out, a forgotten row
// would still compile and be filled with zeros.
const double kVolumeFactors[14][14] = {
    {1, 0.004226753, 3.531467E-5, 0.0002641721, 0.0002199692, 0.06102374, 0.001, 1E-6, 0.03381402, 0.002113376, 0.001056688, 0.06762805, 0.2028841, 1.307951E-6},
    {236.5882, 1, 0.008355035, 0.0625, 0.05204211, 14.4375, 0.2365882, 0.0002365882, 8, 0.5, 0.25, 16, 48, 0.0003094457},
    {28316.85, 119.6883, 1, 7.480519, 6.228833, 1728, 28.31685, 0.02831685, 957.5065, 59.84416, 29.92208, 1915.013, 5745.039, 0.03703704},
    {3785.412, 16, 0.1336806, 1, 0.8326738, 231, 3.785412, 0.003785412, 128, 8, 4, 256, 768, 0.004951132},
    {4546.092, 19.21521, 0.1605437, 1.20095, 1, 277.4196, 4.546092, 0.004546092, 153.7217, 9.607604, 4.803802, 307.4433, 922.3299, 0.005946064},
    {16.38706, 0.06926407, 0.0005787037, 0.004329004, 0.003604649, 1, 0.01638706, 1.638706E-5, 0.5541126, 0.03463203, 0.01731602, 1.108225, 3.324675, 2.143347E-5},
    {1000, 4.226753, 0.03531467, 0.2641721, 0.2199692, 61.02374, 1, 0.001, 33.81402, 2.113376, 1.056688, 67.62805, 202.8841, 0.001307951},
    {1000000, 4226.753, 35.31467, 264.1721, 219.9692, 61023.74, 1000, 1, 33814.02, 2113.376, 1056.688, 67628.05, 202884.1, 1.307951},
    {29.57353, 0.125, 0.001044379, 0.0078125, 0.006505264, 1.804688, 0.02957353, 2.957353E-5, 1, 0.0625, 0.03125, 2, 6, 3.868072E-5},
    {473.1765, 2, 0.01671007, 0.125, 0.1040842, 28.875, 0.4731765, 0.0004731765, 16, 1, 0.5, 32, 96, 0.0006188915},
    {946.3529, 4, 0.03342014, 0.25, 0.2081685, 57.75, 0.9463529, 0.0009463529, 32, 2, 1, 64, 192, 0.001237783},
    {14.78676, 0.0625, 0.0005221897, 0.00390625, 0.003252632, 0.9023438, 0.01478676, 1.478676E-5, 0.5, 0.03125, 0.015625, 1, 3, 1.934036E-5},
    {4.928922, 0.02083333, 0.0001740632, 0.001302083, 0.001084211, 0.3007813, 0.004928922, 4.928922E-6, 0.1666667, 0.01041667, 0.005208333, 1.0 / 3.0, 1, 6.446786E-6},
    {764554.9, 3231.584, 27, 201.974, 168.1785, 46656, 764.5549, 0.7645549, 25852.68, 1615.792, 807.8961, 51705.35, 155116.1, 1},
};
// Weight
const char* const kWeightUnits[] = {"Grams", "Kilograms", "Ounces", "Ounces (Troy)", "Pounds", "Tons", "Tons (Long)", "Tons (Metric)"};
// The three tons are distinct: 2000, 2240 and 2204.623 Pounds in the order of the names.
const double kWeightFactors[8][8] = {
    {1, 0.001, 0.03527396, 0.03215075, 0.002204623, 1.102311E-6, 9.842065E-7, 1E-6},
    {1000, 1, 35.27396, 32.15075, 2.204623, 0.001102311, 0.0009842065, 0.001},
    {28.34952, 0.02834952, 1, 0.9114584, 0.0625, 3.125E-5, 2.790179E-5, 2.834952E-5},
    {31.10348, 0.03110347, 1.097143, 1, 0.06857142, 3.428571E-5, 3.061224E-5, 3.110348E-5},
    {453.5924, 0.4535924, 16, 14.58333, 1, 0.0005, 0.0004464286, 0.0004535924},
    {907184.7, 907.1847, 32000, 29166.67, 2000, 1, 0.8928571, 0.9071847},
    {1016047, 1016.047, 35840, 32666.67, 2240, 1.12, 1, 1.016047},
    {1000000, 1000, 35273.96, 32150.75, 2204.623, 1.102311, 0.9842065, 1},
};
// Torque
const char* const kTorqueUnits[] = {"Foot-pounds", "Inch-pounds", "Newton-meters (N)"};
const double kTorqueFactors[3][3] = {
    {1, 12, 1.355818},
    {1.0 / 12.0, 1, 0.112984826363789},
    {0.7375621, 8.850746, 1},
};
// The order must match the enums in Temperature and LowestValue.
const char* const kTemperatureUnits[] = {"Celsius (Centigrade)", "Fahrenheit", "Kelvin"};

// N is deduced from the array, so the list's length, which ConvertUnits uses as its bound, follows
// the names by itself.
template <size_t N>
std::vector<std::string> Names(const char* const (&names)[N]) {
  return std::vector<std::string>(std::begin(names), std::end(names));
}

// Expects two different units in range: any pair not tested falls through to the Kelvin to
// Fahrenheit formula, even an equal one.
double Temperature(int from, int to, double x) {
  enum { C, F, K };
  if (from == C && to == F) return x * 1.8 + 32;
  if (from == C && to == K) return x + 273.15;
  // Evaluated left to right in double, so 5 / 9 is never an integer division: 212 gives 180 * 5 /
  // 9 = 100.
  if (from == F && to == C) return (x - 32) * 5 / 9;
  if (from == F && to == K) return (x - 32) * 5 / 9 + 273.15;
  if (from == K && to == C) return x - 273.15;
  return (x - 273.15) * 1.8 + 32;  // Kelvin to Fahrenheit
}

// Takes square tables only and checks no index; ConvertUnits has done so before calling.
template <size_t N>
double Factor(const double (&table)[N][N], int from, int to, double x) {
  return x * table[from][to];
}

}  // namespace

// The lists are built once, on the first call, and live until the program ends, so callers may
// keep the reference.
const std::vector<std::string>& MeasureUnits(TMeasure measure) {
  static const std::vector<std::string> area = Names(kAreaUnits), distance = Names(kDistanceUnits),
                                        temperature = Names(kTemperatureUnits),
                                        volume = Names(kVolumeUnits), weight = Names(kWeightUnits),
                                        torque = Names(kTorqueUnits);
  switch (measure) {
    case TMeasure::Area: return area;
    case TMeasure::Distance: return distance;
    case TMeasure::Temperature: return temperature;
    case TMeasure::Volume: return volume;
    case TMeasure::Weight: return weight;
    // Torque leaves the switch for the return below it, which gives the function a result on every
    // path.
    case TMeasure::Torque: break;
  }
  return torque;
}

double ConvertUnits(TMeasure measure, int from, int to, double x) {
  int count = static_cast<int>(MeasureUnits(measure).size());
  // Equal units return x untouched, which avoids rounding and keeps such pairs away from
  // Temperature. An index out of range, such as -1, also returns x unchanged, so the caller gets
  // no sign that nothing was converted.
  if (from == to || from < 0 || to < 0 || from >= count || to >= count) return x;
  switch (measure) {
    case TMeasure::Area: return Factor(kAreaFactors, from, to, x);
    case TMeasure::Distance: return Factor(kDistanceFactors, from, to, x);
    case TMeasure::Temperature: return Temperature(from, to, x);
    case TMeasure::Volume: return Factor(kVolumeFactors, from, to, x);
    case TMeasure::Weight: return Factor(kWeightFactors, from, to, x);
    case TMeasure::Torque: break;
  }
  return Factor(kTorqueFactors, from, to, x);
}

// Gives absolute zero in the chosen temperature unit, and 0 for Kelvin, for an unknown unit and
// for the other measures. ConvertUnits does not apply this limit, so it counts only where a caller
// compares with it.
double LowestValue(TMeasure measure, int unit) {
  enum { C, F, K };
  if (measure != TMeasure::Temperature || unit < C || unit >= K) return 0;
  // To the hundredth, as the figures are known (-273.15, -459.67): the
  // computed -459.66999... would refuse a typed -459.67.
  return std::round(Temperature(K, unit, 0) * 100) / 100;
}
