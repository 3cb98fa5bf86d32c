#pragma once

#include <QPointer>
#include <QString>
#include <QValidator>
#include <string>
#include <string_view>

class QLineEdit;

namespace korvia {

class TextFieldExpand;
class TextFieldExpandOperator;

// Limits what can be typed or pasted into the address and PIN fields: at most inputMaxLength
// characters, and every inserted character one of the allowed ones (compared literally). A
// deletion inserts nothing and is always accepted. A refused change leaves the text as it was.
// The committed value of a field is its upper-case form.
class PinOrIpFormatter : public QValidator {
 public:
  static constexpr std::string_view kAddressCharacters =
      "1234567890qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM.";
  static constexpr std::string_view kPinCharacters =
      "1234567890qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM";

  explicit PinOrIpFormatter(QObject* parent = nullptr,
                            std::string_view allowed = kAddressCharacters);
  void setInputMaxLength(int length) { inputMaxLength_ = length; }
  int getInputMaxLength() const { return inputMaxLength_; }
  // Becomes the field's validator and follows its text, so each change is judged by what it
  // inserted; without a field the whole proposed text counts as inserted.
  void attachTo(QLineEdit* field);

  // The rule for one change: the text after it, where the caret will be, the text before it
  // and the selection it replaced.
  bool isPartialStringValid(const QString& proposed, int proposedCaret, const QString& original,
                            int selectionStart) const;
  static QString objectValueForString(const QString& text) { return text.toUpper(); }
  // Follows a change typed into an address field: a change bringing Chinese characters is
  // undone (the last accepted text comes back) and answers false; otherwise the text turns
  // upper case with the caret where it was, and its first 15 characters are the last accepted.
  static bool acceptTypedText(QLineEdit* field, std::string& lastAccepted);

  State validate(QString& input, int& pos) const override;

 private:
  QString allowed_;
  int inputMaxLength_ = 15;
  QPointer<QLineEdit> field_;
  QString lastText_;
};

// The password field's formatter: digits and Latin letters, no full stop.
class PinFormatter : public PinOrIpFormatter {
 public:
  explicit PinFormatter(QObject* parent = nullptr) : PinOrIpFormatter(parent, kPinCharacters) {
    setInputMaxLength(8);
  }
};

// Room between an address field's edges and its text, clear of the focus ring drawn around the
// field; the box holding the field takes as much less of its own margin.
inline constexpr int kAddressFieldTextInset = 8;

// Makes `field` a page's address-or-PIN field: frameless on its glass box, 13-pixel dark text
// inset from its edges, the search placeholder, `delegate` told of its events, and an address
// formatter that takes at most 15 characters (answered).
PinOrIpFormatter* setUpAddressField(TextFieldExpand* field, TextFieldExpandOperator* delegate);

}  // namespace korvia
