#include "connect/PageBackground.h"

#include <QPainter>

#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"

namespace korvia {

PageBackground::PageBackground(QWidget* parent, std::string picture)
    : QWidget(parent), picture_(std::move(picture)) {
  // The contrast checks read the page's colour from here.
  setProperty("korviaBackground", ui::theme::color(ui::theme::Role::Window));
}

void PageBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ui::theme::color(ui::theme::Role::Window));
  // The shipped picture is a light wash of the same tone; drawn where it is in the image set.
  QPixmap bg = ui::Assets::imageNamed(picture_);
  if (!bg.isNull()) p.drawPixmap(rect(), bg);
}

}  // namespace korvia
