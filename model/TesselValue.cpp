/*
 * Packs a bool, a 32-bit integer, a float or a double into eight raw bytes with a kind tag, and
 * converts between them on request. The factories set tag and bytes together, the Raw readers copy
 * bytes back without looking at the tag, and the As conversions, comparisons and operators choose
 * a Raw reader from the tag. The free functions at the end map stored parameter ranges and tables
 * to the unit range and back.
 */
#include "model/TesselValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

TesselValue TesselValue::Float(float v) {
    TesselValue r;
    r.kind = kTesselValueFloat;
    // Copying bytes avoids reading the payload through a pointer of another type, which C++ leaves
    // undefined. A float fills the first four bytes; the other four keep the zeros of the default
    // payload.
    std::memcpy(r.payload, &v, sizeof v);
    return r;
}
TesselValue TesselValue::Long(int32_t v) {
    TesselValue r;
    r.kind = kTesselValueLong;
    std::memcpy(r.payload, &v, sizeof v);
    return r;
}
TesselValue TesselValue::Bool(bool v) {
    TesselValue r;
    r.kind = kTesselValueBool;
    r.payload[0] = v ? 1 : 0;
    return r;
}
TesselValue TesselValue::Double(double v) {
    TesselValue r;
    r.kind = kTesselValueDouble;
    std::memcpy(r.payload, &v, sizeof v);
    return r;
}

// Precondition for the Raw readers: the caller has already checked the kind. On a Double this
// would return the first four bytes of the double, not its value rounded to float.
float TesselValue::RawFloat() const {
    float v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}
int32_t TesselValue::RawLong() const {
    int32_t v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}
double TesselValue::RawDouble() const {
    double v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}
bool TesselValue::RawBool() const { return payload[0] != 0; }

// Truncation toward zero that stays defined for values outside the 32-bit range and for NaN.
static int32_t TruncToLong(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::trunc(d));
}

float TesselValue::AsFloat() const {
    switch (kind) {
        case kTesselValueFloat: return RawFloat();
        case kTesselValueLong: return static_cast<float>(RawLong());
        case kTesselValueBool: return RawBool() ? 1.0f : 0.0f;
        case kTesselValueDouble: return static_cast<float>(RawDouble());
        // A default-made value has kind 0 and a zeroed payload, so it converts to 0 here.
        default: return RawFloat();
    }
}

int32_t TesselValue::AsLong() const {
    switch (kind) {
        case kTesselValueFloat: return TruncToLong(RawFloat());
        case kTesselValueLong: return RawLong();
        case kTesselValueBool: return RawBool() ? 1 : 0;
        case kTesselValueDouble: return TruncToLong(RawDouble());
        default: return RawLong();
    }
}

double TesselValue::AsDouble() const {
    switch (kind) {
        case kTesselValueFloat: return RawFloat();
        case kTesselValueLong: return RawLong();
        case kTesselValueBool: return RawBool() ? 1.0 : 0.0;
        default: return RawDouble();
    }
}

bool TesselValue::AsBool() const {
    switch (kind) {
        case kTesselValueFloat: return RawFloat() != 0.0f;  // NaN is true
        case kTesselValueLong: return RawLong() != 0;
        case kTesselValueDouble: return RawDouble() != 0.0;
        default: return payload[0] != 0;
    }
}

// Kinds must match before values are compared, so Long 1 and Double 1.0 are unequal, although
// neither orders before the other below. A NaN is unequal even to itself, and two values of the
// same unrecognised kind are equal whatever their payloads hold.
bool TesselValue::operator==(const TesselValue& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case kTesselValueFloat: return RawFloat() == o.RawFloat();
        case kTesselValueLong: return RawLong() == o.RawLong();
        case kTesselValueBool: return RawBool() == o.RawBool();
        case kTesselValueDouble: return RawDouble() == o.RawDouble();
        default: return true;
    }
}

// Numbers compare by their numeric values whatever their kinds (exact in double precision; the
// other value's bits are never read as this value's kind); a bool compares as a bool.
bool TesselValue::operator<(const TesselValue& o) const {
    switch (kind) {
        case kTesselValueFloat: return static_cast<double>(RawFloat()) < o.AsDouble();
        case kTesselValueLong: return static_cast<double>(RawLong()) < o.AsDouble();
        // False orders before true, and the other side is reduced to a bool first: false is less
        // than Long 5.
        case kTesselValueBool: return !RawBool() && o.AsBool();
        case kTesselValueDouble: return RawDouble() < o.AsDouble();
        default: return false;
    }
}

bool TesselValue::operator>(const TesselValue& o) const {
    switch (kind) {
        case kTesselValueFloat: return static_cast<double>(RawFloat()) > o.AsDouble();
        case kTesselValueLong: return static_cast<double>(RawLong()) > o.AsDouble();
        case kTesselValueBool: return RawBool() && !o.AsBool();
        case kTesselValueDouble: return RawDouble() > o.AsDouble();
        default: return false;
    }
}

// The result takes the kind of the left operand and the right one is converted to it: Long 5 minus
// Float 2.7 is 5 - 2 = 3. The integer case subtracts as unsigned so that overflow wraps instead of
// being undefined.
TesselValue TesselValue::operator-(const TesselValue& o) const {
    switch (kind) {
        case kTesselValueFloat: return Float(RawFloat() - o.AsFloat());
        case kTesselValueLong:
            return Long(static_cast<int32_t>(static_cast<uint32_t>(RawLong()) - static_cast<uint32_t>(o.AsLong())));
        case kTesselValueBool: return Bool(RawBool() && !o.AsBool());
        case kTesselValueDouble: return Double(RawDouble() - o.AsDouble());
        default: return *this;
    }
}

// Gives 1 or 0 in the same kind, so Float 0.25 becomes Float 0 and Long 0 becomes Long 1.
TesselValue TesselValue::operator!() const {
    switch (kind) {
        case kTesselValueFloat: return Float(RawFloat() == 0.0f ? 1.0f : 0.0f);
        case kTesselValueLong: return Long(RawLong() == 0 ? 1 : 0);
        case kTesselValueBool: return Bool(!RawBool());
        case kTesselValueDouble: return Double(RawDouble() == 0.0 ? 1.0 : 0.0);
        default: return TesselValue{};
    }
}

std::u16string TesselValue::ToString() const {
    char buf[64];
    switch (kind) {
        // %g keeps six significant digits, so 0.1234567 prints as 0.123457; the text is for
        // display, not for an exact round trip.
        case kTesselValueFloat: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(RawFloat())); break;
        case kTesselValueLong: std::snprintf(buf, sizeof buf, "%d", RawLong()); break;
        case kTesselValueBool: std::snprintf(buf, sizeof buf, "%d", RawBool() ? 1 : 0); break;
        case kTesselValueDouble: std::snprintf(buf, sizeof buf, "%g", RawDouble()); break;
        default: return u"<unknown>";
    }
    std::u16string out;
    for (const char* p = buf; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

// Two slopes put 64 exactly on 0.5 while still reaching both ends: 0 gives 0, 32 gives 0.25 and
// 127 gives 1. The input is not clamped.
float TsCc7ToUnit(int x) {
    if (x < 64) return static_cast<float>(x / 64.0 * 0.5);
    return static_cast<float>(0.5 + (x - 64) / 63.0 * 0.5);
}

// Maps -64 to 0, 0 to 0.5 and 63 to 1, with a separate divisor for each side because the stored
// range is lopsided.
float TsBipolarToUnit(int x) {
    const float product = x < 0 ? static_cast<float>(x / 64.0 * 0.5) : static_cast<float>(x / 63.0 * 0.5);
    return static_cast<float>(static_cast<double>(product) + 0.5);
}

// Inverse of TsBipolarToUnit. The half added away from zero makes the truncation round to nearest:
// 0.25 gives -32 - 0.5, which truncates to -32, and 1.0 gives 63.5, which truncates to 63.
int TsUnitToBipolar(float u) {
    const float a = u - 0.5f;
    const double r = a < 0 ? static_cast<double>(a) * 128.0 - 0.5 : static_cast<double>(a) * 126.0 + 0.5;
    return TruncToLong(r);
}

// Returns a count of hundredths, rounded away from zero at the half: 0.456 becomes 0.461 * 100 and
// then 46.
int32_t TsRoundToHundredths(double x) {
    if (std::isnan(x) || x == 0.0) return 0;
    return TruncToLong(x > 0 ? (x + 0.005) * 100.0 : (x - 0.005) * 100.0);
}

double TsTableValue(int count, const double* table, double u) {
    if (count <= 0) return 0.0;
    const float p = static_cast<float>(count - 1) * static_cast<float>(u);
    const int i = std::isnan(p) ? 0 : TruncToLong(p);
    if (i < 0) return table[0];
    // This test also keeps table[i + 1] below inside the table. With five entries and u = 0.3, p
    // is 1.2, so the result lies a fifth of the way from entry 1 to entry 2.
    if (i >= count - 1) return table[count - 1];
    return table[i] + (table[i + 1] - table[i]) * (static_cast<double>(p) - i);
}

// Inverse of TsTableValue for an ascending table. With {0, 10, 30} and y = 20 the second step
// matches and gives 1/2 + (10/20)/2 = 0.75. A y at or above the last entry gives 1.
double TsTableUnit(int count, const double* table, double y) {
    for (int i = 0; i < count - 1; ++i) {
        const float lo = static_cast<float>(table[i]);
        const float hi = static_cast<float>(table[i + 1]);
        if (y < hi) {
            return static_cast<double>(i) / (count - 1) + (y - lo) / (static_cast<double>(hi) - lo) / (count - 1);
        }
    }
    return 1.0;
}
