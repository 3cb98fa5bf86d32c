#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// The most of a peer's text shown anywhere (a receiver's name is cut to this where it arrives).
inline constexpr int kPeerLineLength = 128;
// Inside a sentence (a message, a toast, a window title) a name leaves room for the words around
// it.
inline constexpr int kPeerLineInSentence = 40;

// Text another machine sent (a receiver's name, a file name it offers, a network's name) made
// fit to be shown as one line of plain text:
// - line breaks, tabs and other control characters become spaces, every run of white space one
//   space, none at either end;
// - the direction marks, embeddings, overrides and isolates are dropped, so the text can neither
//   turn itself nor what follows it around (letters of a right-to-left script still read right
//   to left);
// - bytes that are not UTF-8 become U+FFFD;
// - more than `maxChars` characters are cut at a character's end (never inside a surrogate pair
//   or before a combining mark) and end with "…".
// It is still to be shown with Qt::PlainText (a "<b>" stays those three characters): in an
// ui::ElidedLabel, or a label set to Qt::PlainText and one line.
QString peerLine(const QString& text, int maxChars = kPeerLineLength);
QString peerLine(std::string_view utf8, int maxChars = kPeerLineLength);
// The same as UTF-8.
std::string peerLineUtf8(std::string_view utf8, int maxChars = kPeerLineLength);
// A peer's name put into a sentence before it reaches a widget (a localised format's "%@"): one
// line, at most kPeerLineInSentence characters.
std::string peerNameInSentence(std::string_view utf8);

// A tool tip that shows `text` as it stands: Qt reads a tool tip that looks like markup as
// markup, so the text goes in escaped inside a paragraph of its own.
QString plainToolTip(const QString& text);

}  // namespace ui
