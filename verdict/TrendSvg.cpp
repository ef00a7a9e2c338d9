/*
 * Builds one SVG string in drawing order: the constructor opens the tag and fixes the value scale,
 * Series and Add append, and Finish closes it.
 */
#include "TrendSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace verdict {

TrendSvg::TrendSvg(double width, double height, double pad, double low, double high,
                   std::function<double(int)> x)
    : width_(width), height_(height), pad_(pad), low_(low), high_(high), x_(std::move(x)) {
  // Without this, Y would divide by zero; a range of 60 to 60 becomes 57 to 63, putting the figure
  // at mid-height.
  if (high_ - low_ < 1e-9 * std::max(1.0, std::fabs(high_))) {  // flat: a band around the line
    const double margin = std::max(1.0, std::fabs(high_) * 0.05);
    low_ -= margin;
    high_ += margin;
  }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"trend\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">",
                width_, height_, width_, height_);
  svg_ = buf;
}

double TrendSvg::Y(double value) const {
  // SVG's y grows downward, so high_ maps to pad_ and low_ to height_ - pad_; values outside the
  // range are not clamped.
  return pad_ + (high_ - value) / (high_ - low_) * (height_ - 2 * pad_);
}

void TrendSvg::Series(const std::vector<std::optional<double>>& figures, int yDecimals) {
  std::string points;
  auto flush = [&] {
    if (!points.empty()) svg_ += "<polyline class=\"series\" points=\"" + points + "\"/>";
    points.clear();
  };
  char buf[96];
  for (size_t n = 0; n < figures.size(); ++n) {
    // A gap ends the line; a repeated gap finds no points and writes nothing.
    if (!figures[n]) {
      flush();
      continue;
    }
    std::snprintf(buf, sizeof buf, "%s%.1f,%.*f", points.empty() ? "" : " ", X(static_cast<int>(n)),
                  yDecimals, Y(*figures[n]));
    points += buf;
  }
  flush();
}

std::string TrendSvg::Finish() && { return std::move(svg_) + "</svg>"; }

}  // namespace verdict
