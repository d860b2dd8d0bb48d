#pragma once
// The window as it was designed, for every face alike: its controls with their captions,
// glyphs and places, its size, font, titles, the error box's text rule, and what a screen
// reader is told of each control. Positions are 96-DPI pixels of the client area.

#include <array>
#include <string>

namespace korvane {

struct ControlDesign {
    const char* name;
    const char* caption;  // a label's text, a button's caption with its & letter, a field's first text
    const char* glyph;    // a button's glyph by its bare name; nullptr for the others
    int x, y, width, height;
};

// In the design's creation order, which is also each face's.
inline constexpr std::array<ControlDesign, 10> controlDesigns{{
    {"Label1", "Kecepatan Motor", nullptr, 8, 16, 82, 13},
    {"Label2", "RPM", nullptr, 136, 16, 24, 13},
    {"Label3", "Set Point", nullptr, 184, 16, 43, 13},
    {"Label4", "RPM", nullptr, 272, 16, 24, 13},
    {"Edit1", "0", nullptr, 96, 8, 33, 21},
    {"BitBtn1", "&Reset", "BBRETRY", 3, 40, 75, 25},
    {"BitBtn2", "&Close", "BBCLOSE", 184, 40, 75, 25},
    {"BitBtn3", "&Stop", "BBNO", 88, 40, 75, 25},
    {"Edit2", "0", nullptr, 232, 8, 33, 21},
    {"BitBtn4", "&Set", "BBYES", 272, 40, 75, 25},
}};
// The design of the control named `name`; throws std::out_of_range for no such control.
const ControlDesign& controlDesign(const char* name);

// The client area that a 358 x 97 window with a classic frame leaves, and where it stands.
inline constexpr int clientWidth = 350;
inline constexpr int clientHeight = 70;
inline constexpr int windowX = 192;
inline constexpr int windowY = 107;

// Tab goes Reset, Close, Stop, Set Point, Set; the first has the focus at start.
inline constexpr std::array<const char*, 5> tabOrder{"BitBtn1", "BitBtn2", "BitBtn3", "Edit2", "BitBtn4"};
// Edit1 takes no input and shows three figures at most; Set is the default button.
inline constexpr int speedFieldMaxLength = 3;
inline constexpr const char* defaultButton = "BitBtn4";

// The design's font; a face substitutes one of the same height where it is missing.
inline constexpr const char* designFontFamily = "MS Sans Serif";
inline constexpr int designFontPixelHeight = 11;

inline constexpr const char* applicationTitle = "Korvane";
inline constexpr const char* startTitle = "Contoh Aplikasi Korvane  [Running ...]";
inline constexpr const char* resetTitle = "Korvane [Running ...]";
inline constexpr const char* stopTitle = "Contoh Aplikasi Korvane [Stopping ...]";

// The error box's text: a full stop is added only after a character that sorts above '.'.
std::string errorBoxText(const std::string& message);
// "Unknown error": the box's text for what throws no std::exception.
inline constexpr const char* unknownErrorText = "Unknown error";

// What a screen reader says for each control; the labels name the fields they stand by
// (Label1 names Edit1, Label3 names Edit2).
struct ControlSpeech {
    const char* name;
    const char* accessibleName;  // nullptr for Edit1, named with the speed it shows
    const char* description;
};
inline constexpr std::array<ControlSpeech, 10> controlSpeech{{
    {"Label1", "Kecepatan Motor", "Motor speed: labels the speed field"},
    {"Label2", "RPM", "Revolutions per minute: the unit of the speed field"},
    {"Label3", "Set Point", "Labels the set-point field"},
    {"Label4", "RPM", "Revolutions per minute: the unit of the set point"},
    {"Edit1", nullptr, "The motor's speed in revolutions per minute, as the board reports it; read only"},
    {"Edit2", "Set Point, RPM", "The speed set point in revolutions per minute, 0 to 511; Enter or Set sends it"},
    {"BitBtn1", "Reset", "Opens the link and restarts the board with a pulse on DTR"},
    {"BitBtn2", "Close", "Closes the link and the window"},
    {"BitBtn3", "Stop", "Closes the link; the last speed stays shown"},
    {"BitBtn4", "Set", "Sends the set point to the board"},
}};
// The speed field's accessible name, "Kecepatan Motor, <speed> RPM": a screen reader reads
// the name out even where it passes over a field that takes no input. The format has the
// speed's place as "%1".
inline constexpr const char* speedAccessibleNameFormat = "Kecepatan Motor, %1 RPM";
std::string speedAccessibleName(const std::string& speed);

}  // namespace korvane
