#include "connect/PageBackground.h"

#include <QPainter>

#include "connect/PageStyle.h"
#include "platform/ui/Assets.h"

namespace korvia {

void PageBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPixmap bg = ui::Assets::imageNamed(picture_);
  if (!bg.isNull()) {
    p.drawPixmap(rect(), bg);
  } else {
    pagestyle::paintPageBackground(p, rect());
  }
}

}  // namespace korvia
