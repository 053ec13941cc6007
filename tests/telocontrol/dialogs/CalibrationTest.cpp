// The calibration arithmetic: the two formulas, the rounding of gain and offset, and the
// averaged readings.

#include "dialogs/Calibration.h"

#include "channels/ChannelRecords.h"

#include <gtest/gtest.h>

namespace
{

// A measurement line y = a x + b through two points stays that line after calibration from
// exact readings of it.
TEST(Calibration, MeasurementFormulaMapsReadingsOntoTheRealValues)
{
    // The channel reports r = g/32768 * adc - O; with g = 32768, O = 0.01 and a converter that
    // reads 1.02 x + 0.03, the readings are 1.02 x + 0.02.
    const double g = 32768, o = 0.01;
    auto report = [&](double x, double gain, double offset) { return gain / 32768 * (1.02 * x + 0.03) - offset; };
    CALIBRATION_POINTS p{2.0, report(2.0, g, o), 20.0, report(20.0, g, o)};
    const CalibrationResult r = calibrationFormula(CAL_USENSE, g, o, p);
    for (double x : {0.0, 2.0, 11.0, 20.0, 30.0})
        EXPECT_NEAR(report(x, r.gain, r.offset), x, 1e-9) << x;
}

TEST(Calibration, SetValueFormulaMakesTheNominalValue)
{
    // The channel makes t = 0.97 * g/32768 * (n - O) + 0.05 of a nominal value n.
    const double g = 30000, o = -0.02;
    auto make = [&](double n, double gain, double offset) { return 0.97 * gain / 32768 * (n - offset) + 0.05; };
    CALIBRATION_POINTS p{make(7.5, g, o), 7.5, make(22.5, g, o), 22.5};
    const CalibrationResult r = calibrationFormula(CAL_UNOMINAL, g, o, p);
    for (double n : {1.0, 7.5, 15.0, 30.0})
        EXPECT_NEAR(make(n, r.gain, r.offset), n, 1e-9) << n;
}

TEST(Calibration, PointsThatDefineNoLineLeaveGainAndOffset)
{
    const CALIBRATION_POINTS sameRead{1.0, 5.0, 2.0, 5.0};
    for (CalQuantity q : {CAL_USENSE, CAL_IMODUL, CAL_UNOMINAL}) {
        const CalibrationResult r = calibrationFormula(q, 1234, 0.5, sameRead);
        EXPECT_EQ(r.offset, 0.5) << calQuantityName(q);
        if (!isSetValueQuantity(q)) {
            EXPECT_EQ(r.gain, 1234);
        }
    }
    const CALIBRATION_POINTS sameReal{3.0, 1.0, 3.0, 2.0};
    EXPECT_EQ(calibrationFormula(CAL_INOMINAL, 1234, 0.5, sameReal).gain, 1234);
}

TEST(Calibration, GainRounding)
{
    const struct {
        double gain;
        uint16_t raw;
    } cases[] = {{1234.5, 1235}, {1234.49, 1234}, {-3, 0}, {65535.4, 65535}, {70000, 65535}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(gainToRaw(c.gain), c.raw) << c.gain;
}

TEST(Calibration, OffsetRawAndQuantityNames)
{
    // An offset of 0.0009765625 V with exponent -10 is raw 1 (the record takes the rounding of
    // the channel records).
    EXPECT_EQ(unscaleValue(0.0009765625, -10), 1);
    EXPECT_EQ(calQuantityByName("usense"), CAL_USENSE);
    EXPECT_EQ(calQuantityByName("INominal"), CAL_INOMINAL);
    EXPECT_EQ(calQuantityByName("UNom"), CAL_QUANTITY_COUNT);
    EXPECT_TRUE(isCurrentQuantity(CAL_IMODUL));
    EXPECT_FALSE(isCurrentQuantity(CAL_UINTERNAL));
}

TEST(Calibration, AveragedReadingsKeepTenSamplesNewestFirst)
{
    AVERAGED_READINGS a;
    for (int i = 1; i <= 12; ++i)
        a.add(static_cast<int16_t>(i), static_cast<int16_t>(-i), 7);
    EXPECT_EQ(a.uSense[0], 12);
    EXPECT_EQ(a.uSense[9], 3);
    EXPECT_EQ(a.meanUSense, 75 / 10);   // 3 + ... + 12 = 75, truncated
    EXPECT_EQ(a.meanUModule, -75 / 10); // toward zero
    EXPECT_EQ(a.meanIModule, 7);
}

} // namespace
