#pragma once
// Contrast as a reader sees it on pixels: the relative luminance of a pixel, the contrast
// of two, and how far a field's text stands out from the field it is drawn on.

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>

namespace korvane {

inline double luminance(QRgb pixel)
{
    auto linear = [](int channel) {
        double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

inline double contrast(QRgb a, QRgb b)
{
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline QRgb mostCommon(const QImage& image, QRect area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first;
}

// The contrast of the text's strongest pixel against the most common colour inside
// `area`, the field's own: dark text on a light field or light text on a dark one.
inline double textContrast(const QImage& image, QRect area)
{
    QRgb background = mostCommon(image, area);
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixel(x, y), background));
    return best;
}

}  // namespace korvane
