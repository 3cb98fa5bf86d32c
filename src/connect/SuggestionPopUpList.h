#pragma once

#include <QPointer>
#include <functional>
#include <vector>

#include "connect/DeviceInformation.h"

class QListWidget;
class QWidget;

namespace ui {
class StyledView;
}

namespace korvia {

// The suggestions under an address field: a list shown inside the page, just under the field's
// box and as wide as it, above everything else on the page. It never takes the keyboard focus,
// so typing goes on in the field while it shows. A click on a line closes it and reports the
// suggestion.
class SuggestionPopUpList {
 public:
  static constexpr int kRowHeight = 32;
  static constexpr int kVisibleRows = 5;

  // page: the page the list is drawn on; anchor: the box it hangs under.
  SuggestionPopUpList(QWidget* page, QWidget* anchor);
  ~SuggestionPopUpList();
  SuggestionPopUpList(const SuggestionPopUpList&) = delete;
  SuggestionPopUpList& operator=(const SuggestionPopUpList&) = delete;

  void setSelectionHandler(std::function<void(const DeviceInformation&)> handler) {
    onSelect_ = std::move(handler);
  }
  // Shows these suggestions (titled by suggestions::title); an empty list closes it.
  void showItems(std::vector<DeviceInformation> items);
  void close();
  bool isShown() const;
  const std::vector<DeviceInformation>& items() const { return items_; }
  QListWidget* listView() const { return list_; }
  QWidget* frame() const;
  // The line's click: closes the list and reports its suggestion.
  void select(int row);
  // Hangs the list under its box again (the box moved or changed its size).
  void followAnchor();

 private:
  void place();

  QPointer<QWidget> page_;
  QPointer<QWidget> anchor_;
  QPointer<ui::StyledView> frame_;
  QListWidget* list_ = nullptr;
  std::vector<DeviceInformation> items_;
  std::function<void(const DeviceInformation&)> onSelect_;
  QPointer<QObject> escapeFilter_;  // lives on the anchor; removed with this list
};

}  // namespace korvia
