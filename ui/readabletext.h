#pragma once

#include <QString>

/// How much of a text a message box shows.
struct ReadableLimits {
    /// Longest text, in UTF-16 code units, the ellipsis included.
    qsizetype characters = 1000;
    /// Most lines, the one that ends in the ellipsis included.
    int lines = 20;
    /// Most characters in a row without a place where the line may wrap.
    int unbrokenRun = 30;
};

/// \brief A text as a message box can show it whatever it holds: every control character
/// (C0, DEL, C1) and every character that reorders the text's direction turns into U+FFFD, a
/// tab into a blank, CR LF, CR, U+2028 and U+2029 into a line break; a zero-width space lets the
/// box wrap a run longer than the limits allow; a text longer than the limits' characters or
/// lines is cut there and ends in "…".
[[nodiscard]] QString readableText(const QString& text, const ReadableLimits& limits = {});
