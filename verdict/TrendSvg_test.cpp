/*
 * Checks the exact markup of a broken series and the scale's handling of a range of zero width.
 */
#include "TrendSvg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace verdict {
namespace {

TEST(TrendSvg, SeriesBreaksWhereANightHasNoFigure) {
  TrendSvg svg(100, 20, 0, 0, 10, [](int i) { return 10.0 * i; });
  // With 0 to 10 over 20 pixels, 1.0 lands at y 18; the trailing gap must add no empty polyline
  // before the closing tag.
  svg.Series({1.0, 2.0, std::nullopt, 4.0, std::nullopt}, 1);
  const std::string text = std::move(svg).Finish();
  EXPECT_NE(text.find("<polyline class=\"series\" points=\"0.0,18.0 10.0,16.0\"/>"
                      "<polyline class=\"series\" points=\"30.0,12.0\"/></svg>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"trend\" width=\"100\" "
                       "height=\"20\" viewBox=\"0 0 100 20\" role=\"img\">",
                       0),
            0u);
}

TEST(TrendSvg, AFlatSeriesIsDrawnMidHeight) {
  // A constant figure has no range: a margin around it keeps it on the chart.
  for (double value : {0.0, 60.0, -5e6}) {
    // The middle is 4 + 32 / 2 = 20, whatever the value's sign or size.
    const TrendSvg svg(100, 40, 4, value, value, [](int i) { return i; });
    EXPECT_TRUE(std::isfinite(svg.Y(value))) << value;
    EXPECT_NEAR(svg.Y(value), 20, 1e-9) << value;
  }
}

}  // namespace
}  // namespace verdict
