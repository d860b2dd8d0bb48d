#pragma once
// Paths between the system's bytes and Qt's text. Qt's file-name encoding (UTF-8 here)
// turns a byte that is not UTF-8 into U+FFFD, so a path would come back changed: such a
// byte is carried as a lone surrogate U+DC80..U+DCFF instead and goes back as itself.

#include <QString>

#include <string>

namespace korvane {

// Any bytes; a path that is UTF-8 gives what QFile::decodeName gives.
QString pathText(const std::string& bytes);
// The bytes that pathText read, exactly; text that came from elsewhere as its UTF-8.
std::string pathBytes(const QString& text);

}  // namespace korvane
