#pragma once
// Contrast as a reader sees it on pixels: the relative luminance of a pixel, the contrast
// of two, and how far a field's text stands out from the field it is drawn on; and a dark
// palette to see it in.

#include <QColor>
#include <QImage>
#include <QPalette>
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

// A dark palette as dark desktop themes have it: light text on dark fields, the disabled
// text a faint grey.
inline QPalette darkPalette()
{
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        p.setColor(group, QPalette::Base, QColor(0x24, 0x24, 0x24));
        p.setColor(group, QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2c));
        p.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
        p.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        p.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x55, 0x55, 0x55));
    return p;
}

}  // namespace korvane
