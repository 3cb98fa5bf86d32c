/*
 * Binds the preview's hooks to the process-wide services. The receiver and moderator hooks ask the
 * shared objects at each call, so they follow a change, while the decoder is looked up once, when
 * live() runs, and handed over as a plain pointer.
 */
#include "preview/ui/PreviewEnvironment.h"

#include <QMessageBox>
#include <QPushButton>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Identifiers.h"
#include "preview/H264Decoder.h"

namespace preview {

PreviewEnvironment PreviewEnvironment::live() {
  PreviewEnvironment env;
  env.decoder = krlink::KorviaGlobal::getH264Decoder<H264Decoder>().get();
  env.currentReceiver = [] { return krlink::DataManage::sharedDataManage().curConnectDevice(); };
  env.sendText = [](const std::string& text, int64_t tag) {
    // Fire-and-forget: a request waiting on the channel keeps its callback and time-out.
    krlink::KRGlobalSocket::sharedInstance().writeData(text, 0, tag);
  };
  env.isModeratorMode = [] { return krlink::KorviaGlobal::getIsSupportMasterCon(); };
  env.showWarning = [](const std::string& text, const std::string& button,
                       const std::string& identifier) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(text));
    // Nobody keeps the box: it has no parent and show() returns at once, so it must delete itself
    // when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ok = box->addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
    ui::setIdentifier(ok, identifier);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
  };
  return env;
}

}  // namespace preview
