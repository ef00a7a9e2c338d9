// The trend lines of the reports and the site: one series of figures over
// the nights as a small SVG image of class "trend". The chart fixes the
// frame and the scale and draws the series; each caller adds its own marks
// (a band, change points, the nights' points) with X and Y.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

class TrendSvg {
 public:
  // A `width` x `height` image with `pad` inside its edges; values from
  // `low` (bottom) to `high` (top), a flat range widened by 5% of its value
  // (at least 1) either side; `x` places the nights.
  TrendSvg(double width, double height, double pad, double low, double high,
           std::function<double(int)> x);

  double X(int night) const { return x_(night); }
  double Y(double value) const;
  double width() const { return width_; }
  double height() const { return height_; }
  double pad() const { return pad_; }

  // Markup added as it is, after what is there.
  void Add(std::string_view markup) { svg_ += markup; }
  // The figures as lines from night to night, broken where a night has
  // none; y written with `yDecimals` decimals.
  void Series(const std::vector<std::optional<double>>& figures, int yDecimals);
  // The image, closed.
  std::string Finish() &&;

 private:
  double width_, height_, pad_, low_, high_;
  std::function<double(int)> x_;
  std::string svg_;
};

}  // namespace verdict
