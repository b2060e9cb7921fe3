/*
 * Builds the print lines a balance sends and the reading a collector should pick out of them, from
 * value items parsed by ParseBalanceReading, so the simulator and its tests agree on one layout.
 */
#include "tests/sim/balance_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FormatBalanceLine(const BalanceReading& r, bool withId)
{
    std::string line;
    if (withId)
        line += "N     ";
    if (r.kind == BalanceReading::Overload) {
        line += "     H        ";
    } else if (r.kind == BalanceReading::Underload) {
        line += "     L        ";
    } else {
        char value[32];
        // The sign has its own column, so only the magnitude is printed here, right-aligned in 8
        // characters with the item's own decimals: 0.1 with 1 decimal gives "     0.1".
        std::snprintf(value, sizeof value, "%8.*f", r.decimals, std::fabs(r.value));
        // An unstable reading blanks the unit; resize pads "g" to "g  " and cuts any longer unit
        // to 3 characters.
        std::string unit = r.stable ? r.unit : "";
        unit.resize(3, ' ');
        // -0.0 does not compare below zero, so it prints '+'.
        line += (r.value < 0 ? '-' : '+');
        line += ' ';
        line += value;
        line += ' ';
        line += unit;
    }
    line += "\r\n";
    return line;
}

std::string ExpectedReading(const BalanceReading& r)
{
    if (r.kind != BalanceReading::Weight)
        return "";
    std::string expected;
    // Formats without the ID and keeps only sign, digits and point, so the unit letters drop out:
    // "-      0.1 g  \r\n" gives "-0.1".
    for (char c : FormatBalanceLine(r, false))
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
            expected += c;
    return expected;
}

BalanceReading ParseBalanceReading(const std::string& item)
{
    BalanceReading r;
    if (item == "H") {
        r.kind = BalanceReading::Overload;
        return r;
    }
    if (item == "L") {
        r.kind = BalanceReading::Underload;
        return r;
    }
    std::string text = item;
    if (!text.empty() && text[0] == '~') {
        r.stable = false;
        text.erase(0, 1);
    }
    r.value = std::strtod(text.c_str(), nullptr);
    const std::size_t point = text.find('.');
    // Decimals are counted from the text after the point, so "12.340" keeps 3, and "~5" gives 0,
    // which prints as "       5".
    r.decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
    return r;
}
