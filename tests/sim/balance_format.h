#pragma once
// Print lines as a laboratory balance sends them in answer to ESC "P".
#include <string>

struct BalanceReading {
    enum Kind { Weight, Overload, Underload } kind = Weight;
    double value = 0.0;     // grams, for Weight
    int decimals = 2;
    bool stable = true;     // an unstable reading has a blank unit field
    std::string unit = "g";
};

// 16 characters: sign, space, 8-character value, space, 3-character unit,
// CR, LF. With an ID, 22: "N     " first.
std::string FormatBalanceLine(const BalanceReading& reading, bool withId);

// What the program should pick out of such a line: the sign (when not
// blank), digits and point; overload and underload marks give "".
std::string ExpectedReading(const BalanceReading& reading);

// Parses a value list item: "12.34", "-0.1", "~5.0" (unstable), "H", "L".
BalanceReading ParseBalanceReading(const std::string& item);
