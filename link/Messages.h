#pragma once
// The two messages the board speaks: the two-byte speed report it sends and the
// four-byte set-point message it takes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr int maxCarriedSpeed = 511;  // the most that nine bits carry
// The most speed reports a second the line carries: 9600 bit/s, ten bits a byte, two bytes each.
inline constexpr int lineReportRate = 480;

// A speed as both messages carry it: the low byte, plus 256 when the flag byte is exactly 1.
int nineBitValue(unsigned char low, unsigned char flag);

// Low byte, plus 256 when the second byte is exactly 1. A lone byte is a report with flag 0.
int decodeSpeedReport(std::string_view bytes);
// The board's side: `speed` (0 to 511) as its two bytes.
std::string encodeSpeedReport(int speed);

struct SetPointMessage {
    std::array<unsigned char, 2> first;   // 'J', low byte
    std::array<unsigned char, 2> second;  // 'K', flag
};
inline constexpr int setPointPauseMs = 10;  // between the two pairs

SetPointMessage encodeSetPoint(std::int32_t value);
// The set point a board applies from `message`, read the way it reads its J and K pairs:
// 600 goes out as 88 with flag 1, which the board takes as 344.
int setPointCarried(const SetPointMessage& message);

// Integer text as the set-point field has always been read: blanks, an optional
// sign, decimal or "$"/"x"/"0x" hexadecimal, stopping quietly at the first bad character.
std::int32_t textToInt(std::string_view text);

}  // namespace korvane
