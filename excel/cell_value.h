#pragma once
// What a reading becomes in a cell, and the time stamp beside it.
#include <ctime>
#include <string>

// True when the whole text is a decimal number: an optional sign, digits
// with at most one point, at least one digit ("+12.34", "-0.5", "12.", ".5");
// no blanks, no exponent. The value is read without the C locale's help, so
// a decimal comma locale cannot change it. A zero is always +0 ("-0" too).
// *decimals, when given, is the count of digits after the point.
bool ParseDecimal(const char* text, double* value, int* decimals = nullptr);

// The text as UTF-16: UTF-8 when it is valid UTF-8, otherwise one character
// per byte (Latin-1), so that no received byte is dropped.
std::u16string DecodeText(const char* text);

// Excel's serial date-time (1900 date system) of the local time at t, to
// the second.
double ExcelLocalDateTime(std::time_t t);
