/*
 * Asks the user whether to take a file the receiver offers and, on yes, downloads it to a place of
 * their choosing. An offer is filled in by updateUI, then shown by showWindow or
 * showRelativeToWindow, which start the answer timer. The offer ends in one of three ways, through
 * Cancel, Save or the timer, and each stops or drops the timer before it tells the delegate. Save
 * goes on to an asynchronous save panel and from there to startDownload, which reads the URL kept
 * by updateUI. Callbacks that may come late hold a weak reference to alive_ and give up once the
 * window is gone.
 */
#include "shell/receivefile/ReceiveFileWindowController.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "files/KRFileShareRules.h"
#include "link/DataManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {

// Returns the holder itself by reference, so callers can fill it or empty it as well as read it.
std::unique_ptr<ReceiveFileWindowController>& receiveFileWindowControllerInstance() {
  return ui::windowHolder<ReceiveFileWindowController>();
}

// An empty presenter means the built-in file dialog; saveBtnClickAction tests for that at each
// save.
ReceiveFileWindowController::SavePanelPresenter& presenter() {
  static ReceiveFileWindowController::SavePanelPresenter p;
  return p;
}

// The file dialog in save mode; Qt asks before replacing a file, so an existing file at the
// chosen path means the user confirmed the replace.
void showFileDialog(QWidget* parent, const QString& proposedName,
                    std::function<void(std::optional<SavePanelChoice>)> done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog->selectFile(proposedName);
  // The finished signal comes for both accept and reject, so this one handler covers each outcome
  // and calls done once.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      done(std::nullopt);
      return;
    }
    std::filesystem::path path = dialog->selectedFiles().front().toStdString();
    std::error_code ec;
    // With an error code, exists() returns false instead of throwing, so a path that cannot be
    // examined counts as a new file, not as a confirmed replace.
    done(SavePanelChoice{path, std::filesystem::exists(path, ec)});
  });
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  // open() returns at once and the answer arrives later through the handler above, which is why
  // the dialog deletes itself on close.
  dialog->open();
}

QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

void ReceiveFileWindowController::setSavePanelPresenter(SavePanelPresenter p) {
  presenter() = std::move(p);
}

ReceiveFileWindowController& ReceiveFileWindowController::sharedReceiveFileWindow() {
  // After resetShared the holder is empty, so the next call builds a new window and registers its
  // release again.
  if (!receiveFileWindowControllerInstance()) {
    receiveFileWindowControllerInstance() = std::make_unique<ReceiveFileWindowController>();
    ui::releaseWithApplication(&ReceiveFileWindowController::resetShared);
  }
  return *receiveFileWindowControllerInstance();
}

void ReceiveFileWindowController::resetShared() { receiveFileWindowControllerInstance().reset(); }

ReceiveFileWindowController::ReceiveFileWindowController()
    : ui::WindowController("ReceiveFileWindowController", QSize(420, 200)) {
  QWidget* w = window();
  w->setWindowTitle(ui::LQ("ReceiveFile_WindowTitle"));
  w->setMinimumSize(420, 200);
  w->setAutoFillBackground(true);
  ui::theme::polish(w);
  using ui::theme::Role;
  using ui::theme::TextStyle;

  receiveTipsLabel_ = new QLabel(w);
  ui::theme::styleLabel(receiveTipsLabel_, TextStyle::Heading, Role::Text);
  receiveTipsLabel_->setAlignment(Qt::AlignCenter);
  receiveTipsLabel_->setWordWrap(true);
  // updateUI puts a coloured span in this label, so the text is read as HTML and whatever goes in
  // must be escaped first.
  receiveTipsLabel_->setTextFormat(Qt::RichText);
  // The receiver names the file: one line of plain text, cut to the window's width.
  receiveFileNameLabel_ = new ui::ElidedLabel(w);
  ui::theme::styleLabel(receiveFileNameLabel_, TextStyle::BodyStrong, Role::Text);
  receiveFileNameLabel_->setAlignment(Qt::AlignCenter);

  // One default button (Save, Enter); Escape cancels.
  auto* buttons = new QDialogButtonBox(w);
  cancelBtn_ = buttons->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(cancelBtn_, "receiveFile_cancelButton");
  ui::theme::styleButton(cancelBtn_, ui::theme::ButtonKind::Secondary);
  saveBtn_ = buttons->addButton(ui::LQ("ReceiveFile_Save"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(saveBtn_, "receiveFile_saveButton");
  ui::theme::styleButton(saveBtn_, ui::theme::ButtonKind::Primary);
  saveBtn_->setDefault(true);
  for (QPushButton* b : {cancelBtn_, saveBtn_}) b->setMinimumSize(96, 30);

  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(ui::theme::kSpaceXL, ui::theme::kSpaceXL, ui::theme::kSpaceXL,
                             ui::theme::kSpaceL + 4);
  layout->setSpacing(ui::theme::kSpaceM);
  layout->addWidget(receiveTipsLabel_);
  layout->addWidget(receiveFileNameLabel_);
  layout->addStretch(1);
  layout->addWidget(buttons);

  setDefaultButton(saveBtn_);
  // Escape clicks the real button, so it takes the same path as Cancel: timer stopped, answer 0,
  // window closed.
  setEscapeAction([this] { cancelBtn_->click(); });
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { cancelBtnClickAction(); });
  QObject::connect(saveBtn_, &QPushButton::clicked, [this] { saveBtnClickAction(); });
}

ReceiveFileWindowController::~ReceiveFileWindowController() {
  *alive_ = false;
  // The timer's callback holds a bare this, so it must not stay scheduled after the window is
  // destroyed.
  stopShowTimer();
}

void ReceiveFileWindowController::updateUI(const std::string& serverName,
                                           const std::string& fileName, const std::string& url) {
  if (serverName.empty() || fileName.empty() || url.empty()) return;
  // The receiver's name, coloured, inside the localised sentence.
  std::string format = ui::L("ReceiveFile_Tips");
  // Escaping comes before the name is inserted, otherwise the span's own tags would be escaped
  // too. It leaves the "%@" placeholder as it is.
  QString html = escaped(format);
  // Both values go into one arg() call, which fills the places in a single pass; a name that
  // itself contains "%1" is therefore not substituted again.
  QString coloured = QString("<span style=\"color: %1\">%2</span>")
                         .arg(ui::theme::color(ui::theme::Role::Accent).name(),
                              escaped(ui::peerNameInSentence(serverName)));
  // The placeholder is two characters long: in "%@ sends a file" it is found at 0 and characters 0
  // and 1 give way to the span. A sentence without it is shown unchanged, with no name.
  qsizetype at = html.indexOf("%@");
  if (at >= 0) html.replace(at, 2, coloured);
  receiveTipsLabel_->setText(html);
  currentServerName_ = serverName;
  // The cleaned name is what gets stored, so the label and the save panel's proposal both start
  // from it and not from the receiver's raw text.
  fileName_ = krfiles::safeBaseName(fileName);
  fileUrlStr_ = url;
  // The field is declared as a plain QLabel, but the constructor always puts an ElidedLabel there,
  // which the cast relies on.
  static_cast<ui::ElidedLabel*>(receiveFileNameLabel_)->setWholeText(ui::peerLine(fileName_));
}

void ReceiveFileWindowController::showWindow() {
  ui::WindowController::showWindow();
  // startShowTimer does nothing while a timer exists, so the old one has to go first. Without
  // this, an offer shown again after 7 s would have 3 s left instead of 10.
  stopShowTimer();
  startShowTimer();
}

void ReceiveFileWindowController::showRelativeToWindow(QWidget* parent) {
  ui::WindowController::showRelativeToWindow(parent);
  stopShowTimer();
  startShowTimer();
}

void ReceiveFileWindowController::startShowTimer() {
  if (showTimer_) return;
  showTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                           foundation::seconds(kAnswerSeconds), false,
                                           [this] { showTimerOutPack(); });
}

// Does nothing when no timer is set, so the button actions and the destructor can call it whatever
// the state.
void ReceiveFileWindowController::stopShowTimer() {
  if (showTimer_) showTimer_->invalidate();
  showTimer_.reset();
}

void ReceiveFileWindowController::showTimerOutPack() {
  // The timer has fired, so its handle is dropped first; hasShowTimer() is already false when the
  // delegate hears of answer 2.
  showTimer_.reset();
  if (delegate_) delegate_->buttonClickEvent(2);
  close();
}

void ReceiveFileWindowController::cancelBtnClickAction() {
  stopShowTimer();
  if (delegate_) delegate_->buttonClickEvent(0);
  close();
}

void ReceiveFileWindowController::saveBtnClickAction() {
  // The user may spend longer than the answer time in the save panel. A timer left running would
  // report answer 2 while they are still choosing.
  stopShowTimer();
  close();
  std::weak_ptr<bool> alive = alive_;
  auto done = [this, alive](std::optional<SavePanelChoice> choice) {
    // The panel can outlive this window, and this is a bare pointer, so the check must come before
    // any member is touched.
    if (alive.expired()) return;
    if (!choice) {
      if (delegate_) delegate_->buttonClickEvent(0);
      return;
    }
    // Acceptance is reported here and not at the click, because backing out of the panel still
    // counts as a refusal. It comes before startDownload, so the delegate hears the answer ahead
    // of the outcome.
    if (delegate_) delegate_->buttonClickEvent(1);
    std::printf("savePath =%s\n", choice->path.c_str());
    startDownload(*choice);
  };
  // This window has just been closed, so the panel is placed over the application's window
  // instead.
  QWidget* parent = KorviaGlobalUI::getOnlyWindow();
  QString name = QString::fromStdString(fileName_);
  if (presenter()) {
    presenter()(parent, name, std::move(done));
  } else {
    showFileDialog(parent, name, std::move(done));
  }
}

void ReceiveFileWindowController::startDownload(const SavePanelChoice& choice) {
  krfiles::DownloadOptions options;
  auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
  // Only the receiver that offered the file may be fetched; without one, nothing is.
  options.allowedHost = device ? device->mHostIp : std::string("-");
  // Passes on the user's consent to overwrite, which was settled in the panel.
  options.replaceExisting = choice.replacesExisting;
  std::weak_ptr<bool> alive = alive_;
  // The completion handler runs after choice may be gone, so it keeps its own copy of the path.
  std::filesystem::path path = choice.path;
  downloader_ = krfiles::KRSessionDownloader::downloadWithURLString(
      fileUrlStr_, path,
      [](uint64_t total) { KLOG_INFO("totalSize=%llu", static_cast<unsigned long long>(total)); },
      [](uint64_t chunk, uint64_t, uint64_t done) {
        KLOG_DEBUG("progress=%llu,alreadyDownloadLength = %llu",
                   static_cast<unsigned long long>(chunk), static_cast<unsigned long long>(done));
      },
      [this, alive, path](const std::optional<foundation::Error>& error) {
        if (alive.expired()) return;
        if (error) {
          KLOG_WARN("|||下载发生了错误｜｜｜:{%s %d %s}", error->domain.c_str(), error->code,
                    error->message.c_str());
          // A cancelled download also arrives as an error, but it is not a failure: it returns
          // before the delegate would be told 0.
          if (error->code == krfiles::KRSessionDownloader::kCancelledCode) {
            KLOG_INFO("cancel download by user self");
            return;
          }
          KLOG_WARN("download error:%s", error->message.c_str());
          if (delegate_) delegate_->downloadStatChanged(0);
          return;
        }
        KLOG_INFO("{download end--------------}");
        if (delegate_) delegate_->downloadStatChanged(1);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
          KLOG_WARN("download did finish ,but file not exitst");
        }
      },
      options);
  // Started only after the member is set, so downloader() already returns this download when its
  // first callback runs.
  downloader_->start();
}

}  // namespace korvia
