#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

class QStackedLayout;

namespace session {

// One place on the connected screen where its pages take turns: the home content, the sharing
// panel, the permission card (and, one level up, the source picker over everything). Each panel
// keeps showing and hiding its own root as before; the stack shows the page of the highest rank
// whose root is not hidden, and hides the others' pages, so a panel replaces what is under it
// instead of lying over it. A root's own hidden flag is never touched here, so what the panels
// report as visible is what they set. Main thread only.
class SessionPageStack : public QWidget {
 public:
  explicit SessionPageStack(QWidget* parent = nullptr);

  // The pages' ranks: when several roots are shown, the highest rank's page is the one seen.
  enum Rank { kHome = 0, kPermission = 10, kPreview = 20, kSharing = 30, kPicker = 40 };
  // Adds a page holding `root` in a layout with `margins`. The lowest rank is the base, shown
  // when no other root is.
  QWidget* addPage(QWidget* root, int rank, const QMargins& margins = {});
  // A page that others fill: it is wanted while any widget put into it is not hidden (the
  // receiver-screen preview adds its panel to the page's layout).
  QWidget* addHostPage(int rank);
  // The page `root` sits in; null when it is not in this stack.
  QWidget* pageOf(const QWidget* root) const;
  QWidget* currentPage() const;
  // Picks the page again (also done whenever a root is shown or hidden).
  void update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Page {
    QPointer<QWidget> root;
    QPointer<QWidget> page;
    bool host = false;
    int rank = 0;
  };
  void insert(Page page);
  static bool wanted(const Page& page);
  QStackedLayout* stack_;
  std::vector<Page> pages_;
  bool updating_ = false;
};

// Lays out the widget tree under `root` now, top down. A hidden widget's layout places its
// children, but they get their resize events (and so lay out their own children) only when
// shown; what reads places before that (tests, the first paint) calls this.
void layOutNow(QWidget* root);

}  // namespace session
