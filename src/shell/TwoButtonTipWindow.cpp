#include "shell/TwoButtonTipWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Identifiers.h"
#include "shell/TipWindowSupport.h"

namespace korvia::tipwindow {

TwoButtonTip buildTwoButtonTip(QWidget* w, const QString& text, const QString& cancelTitle,
                               const std::string& cancelIdentifier, const QString& confirmTitle,
                               const std::string& confirmIdentifier) {
  w->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  tipwindow::whiteBackground(w, QColor(40, 40, 40));

  TwoButtonTip tip;
  tip.text = new QLabel(text, w);
  tip.text->setWordWrap(true);
  QFont f = tip.text->font();
  f.setPixelSize(14);
  tip.text->setFont(f);
  tip.cancel = new QPushButton(cancelTitle, w);
  ui::setIdentifier(tip.cancel, cancelIdentifier);
  tip.confirm = new QPushButton(confirmTitle, w);
  ui::setIdentifier(tip.confirm, confirmIdentifier);
  tip.confirm->setDefault(true);

  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(24, 22, 24, 18);
  column->addWidget(tip.text, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(tip.cancel);
  buttons->addWidget(tip.confirm);
  column->addLayout(buttons);
  return tip;
}

}  // namespace korvia::tipwindow
