#pragma once
// The host parameter tokenizer: splits the extra-parameter text of a load into entries.

#include <QString>

// Longest extra-parameter text the tokenizer takes, in UTF-16 characters.
inline constexpr qsizetype kLongitudMaximaParametros = 32767;

// Splits pStParametros into entries, publishes them in order in a new gSlParams, and replaces
// pStParametros by the last entry that begins with "AND" (ASCII letters in any case), or by the
// empty string when none does. Entries are separated by blanks (code 32); an entry that begins
// with a double quote runs to the next double quote and may contain blanks. Every entry is
// trimmed.
//
// A double quote anywhere else is an ordinary character of its entry ("ab\"c d" gives
// "ab\"c" and "d"), except after control characters at the very start of the text, which are
// trimmed off as always and leave the quote opening a quoted entry.
//
// A text longer than kLongitudMaximaParametros is refused: throws std::length_error with a
// message for the user, leaving pStParametros and gSlParams as they were.
void SepararParametros(QString &pStParametros);
