#pragma once
// The small tagged value that carries one parameter between the parts of the system that do not
// share a type (commands, templates, controls, the engine's global parameters), and the fixed
// scaling functions between stored parameter values and the normalised 0..1 range.

#include <cstdint>
#include <string>

enum TesselValueKind : int32_t {
    kTesselValueFloat = 1,
    kTesselValueLong = 2,  // signed 32-bit
    kTesselValueBool = 3,
    kTesselValueDouble = 4,
};

struct TesselValue {
    int32_t kind = 0;
    alignas(8) unsigned char payload[8] = {};

    static TesselValue Float(float v);
    static TesselValue Long(int32_t v);
    static TesselValue Bool(bool v);
    static TesselValue Double(double v);

    float AsFloat() const;
    int32_t AsLong() const;
    double AsDouble() const;
    bool AsBool() const;

    bool operator==(const TesselValue& other) const;
    bool operator<(const TesselValue& other) const;
    bool operator>(const TesselValue& other) const;
    TesselValue operator-(const TesselValue& other) const;
    TesselValue operator!() const;
    std::u16string ToString() const;

private:
    float RawFloat() const;
    int32_t RawLong() const;
    double RawDouble() const;
    bool RawBool() const;
};

float TsCc7ToUnit(int x);
float TsBipolarToUnit(int x);
int TsUnitToBipolar(float u);
int32_t TsRoundToHundredths(double x);
double TsTableValue(int count, const double* table, double u);
double TsTableUnit(int count, const double* table, double y);
