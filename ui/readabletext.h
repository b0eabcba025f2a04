#pragma once

#include <QString>

/// Longest text a message box shows, in UTF-16 code units, the ellipsis included.
inline constexpr qsizetype maxReadableCharacters = 1000;
/// Most lines a message box shows, the one that ends in the ellipsis included.
inline constexpr int maxReadableLines = 20;
/// Most characters a message box shows without a place where it may wrap the line.
inline constexpr int maxUnbrokenRun = 30;

/// \brief A text as a message box can show it whatever it holds: every control character
/// (C0, DEL, C1) and every character that reorders the text's direction turns into U+FFFD, a
/// tab into a blank, CR LF, CR, U+2028 and U+2029 into a line break; a zero-width space lets the
/// box wrap a run longer than maxUnbrokenRun; a text longer than maxReadableCharacters or
/// maxReadableLines is cut there and ends in "…".
[[nodiscard]] QString readableText(const QString& text);
