#pragma once

#include <string>

#include <memory>

class QWidget;

namespace krlink {
class ReceiverConnection;
}

namespace korvia {

// The pages before a connection hand over to the connected screen through these three small
// classes, so the connect flow does not depend on the connected screen's library.
//
// Hand-over, done by the connect flow once a receiver is accepted (all on the main thread):
//   1. the receiver is completed (flags from its feature bits), a connection object is made
//      for it and becomes the current one (DataManage::curConnectDevice() is its receiver),
//      with isConnect set;
//   2. ConnectedScreenFactory::makeConnectSucceedViewController(connection) makes a new screen
//      for that connection;
//   3. the main window gets the content size 960 x 576 and the screen's view() as its content;
//   4. the flow stops its discovery;
//   5. setConnectSucceedDelegate() is called with the list page, so the delegate is not yet
//      known while the screen sets itself up in view().
// The flow keeps the screen object until the next successful connect replaces it.

// Told by the connected screen when its connection has ended (after it closed its channels):
// the list page records the history, clears the current receiver and shows its pages again
// (saying so when the connection was lost rather than ended).
class ConnectSucceedOperator {
 public:
  virtual ~ConnectSucceedOperator() = default;
  virtual void disConnectOperator() = 0;
  // Follows the hand-back when the receiver itself ended the connection (it disconnected this
  // computer), so the list page can say so.
  virtual void receiverEndedConnection(const std::string& receiverName) {}
  // Comes just before the hand-back when a share ended because the receiver stopped answering
  // and the user may not have read it (the connection was given up with the share running, or
  // the connected page's word on it was still open): the list page keeps the word as it keeps
  // a lost connection.
  virtual void sharingEndedNotAnswering() {}
};

// One connected screen, one per connection.
class ConnectedScreen {
 public:
  virtual ~ConnectedScreen() = default;

  // The screen's view, built (and set up) on first use. It belongs to the screen; a window
  // showing it may be destroyed first.
  virtual QWidget* view() = 0;
  // Non-owning; the list page clears it (null) before it goes away.
  virtual void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) = 0;
  // The receiver kind is known again (a server information reply for a listed receiver).
  virtual void updateUIForServerType() {}
  // Ends the connection as the screen's own disconnect button would (the network was lost).
  virtual void cast_disConnectOperator() = 0;
  // Whether the screen is sharing (a cast session exists and reports busy).
  virtual bool isMirroring() const { return false; }
};

// Makes the connected screen; the application installs the connected-session library's factory
// into the list page, tests a recording fake.
class ConnectedScreenFactory {
 public:
  virtual ~ConnectedScreenFactory() = default;
  // The screen takes the connection it shows; it observes the connection's states.
  virtual std::unique_ptr<ConnectedScreen> makeConnectSucceedViewController(
      std::shared_ptr<krlink::ReceiverConnection> connection) = 0;
};

// The size the main window's content gets for the connected screen.
inline constexpr int kConnectedScreenWidth = 960;
inline constexpr int kConnectedScreenHeight = 576;

}  // namespace korvia
