#include "connect/PinOrIpFormatter.h"

#include <QLineEdit>
#include <algorithm>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Label.h"
#include "platform/ui/Theme.h"
#include "shell/TextFieldExpand.h"

namespace korvia {

PinOrIpFormatter::PinOrIpFormatter(QObject* parent, std::string_view allowed)
    : QValidator(parent),
      allowed_(QString::fromLatin1(allowed.data(), static_cast<qsizetype>(allowed.size()))) {}

void PinOrIpFormatter::attachTo(QLineEdit* field) {
  field_ = field;
  if (!field) return;
  field->setValidator(this);
  lastText_ = field->text();
  // The field already holds the proposed text while it asks, so the text before a change is
  // remembered here after every accepted change.
  QObject::connect(field, &QLineEdit::textChanged, this,
                   [this](const QString& text) { lastText_ = text; });
}

bool PinOrIpFormatter::isPartialStringValid(const QString& proposed, int proposedCaret,
                                            const QString& original, int selectionStart) const {
  if (proposed.isEmpty()) return true;
  if (proposed.size() > inputMaxLength_) return false;
  int from = std::clamp(selectionStart, 0, static_cast<int>(proposed.size()));
  int to = std::clamp(proposedCaret, 0, static_cast<int>(proposed.size()));
  for (int i = from; i < to; ++i) {
    if (!allowed_.contains(proposed.at(i))) return false;  // "不是数字和字母"
  }
  return true;
}

QValidator::State PinOrIpFormatter::validate(QString& input, int& pos) const {
  // What the change inserted: the part of the new text between what it shares with the old
  // text at its start and at its end (a paste over a selection replaces that selection).
  const QString& original = lastText_;
  int prefix = 0;
  int limit = static_cast<int>(std::min(original.size(), input.size()));
  while (prefix < limit && original.at(prefix) == input.at(prefix)) ++prefix;
  int suffix = 0;
  while (suffix < limit - prefix &&
         original.at(original.size() - 1 - suffix) == input.at(input.size() - 1 - suffix)) {
    ++suffix;
  }
  int insertedEnd = static_cast<int>(input.size()) - suffix;
  (void)pos;
  return isPartialStringValid(input, insertedEnd, original, prefix) ? Acceptable : Invalid;
}

bool PinOrIpFormatter::acceptTypedText(QLineEdit* field, std::string& lastAccepted) {
  QString text = field->text();
  if (!krlink::KorviaGlobal::removeChinese(text.toStdString())) {
    field->setText(QString::fromStdString(lastAccepted));
    return false;
  }
  if (text != text.toUpper()) {
    int pos = field->cursorPosition();
    field->setText(text.toUpper());
    field->setCursorPosition(pos);
  }
  lastAccepted = field->text().left(15).toStdString();
  return true;
}

PinOrIpFormatter* setUpAddressField(TextFieldExpand* field, TextFieldExpandOperator* delegate) {
  field->setFrame(false);
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  field->setPlaceholderText(ui::LQ("ShowDevice_SearchPlaceholder"));
  QFont font = field->font();
  font.setPixelSize(13);
  field->setFont(font);
  // The field stands inside its search box, which draws the frame. Its text keeps clear of the
  // focus ring drawn around the field.
  field->setStyleSheet("QLineEdit{background: transparent; border: none;}");
  field->setTextMargins(kAddressFieldTextInset, 0, kAddressFieldTextInset, 0);
  ui::setTextColour(field, ui::theme::color(ui::theme::Role::Text));
  field->setTextFieldExpandDelegate(delegate);
  auto* formatter = new PinOrIpFormatter(field);
  formatter->setInputMaxLength(15);
  formatter->attachTo(field);
  return formatter;
}

}  // namespace korvia
