// The display back end chosen from the session at start-up.

#include <gtest/gtest.h>

#include "platform/portal/DisplaySession.h"
#include "portal/PortalTestBus.h"

namespace {

using portaltest::ScopedEnv;

using portal::DisplayBackend;

// One row: the session facts that go in, and the back ends and message keys expected out. The
// facts are, in order, the session type, the Wayland display, the X display, and the portal's
// screen cast and remote desktop versions. An empty key means that no message is expected.
struct SessionCase {
  const char* name;
  portal::SessionFacts facts;
  DisplayBackend capture;
  DisplayBackend input;
  const char* captureKey;
  const char* inputKey;
};

// A session type of x11 wins even when a compositor's socket is there too. Otherwise a Wayland
// display decides, whatever the type says, and DISPLAY counts only when there is none. So "tty"
// with wayland-0 and versions 0 and 0 gives WaylandNoPortal twice, not X11.
TEST(DisplaySessionTest, EnvironmentTable) {
  const std::string noCast = "Wayland_NoScreenCastPortal";
  const std::string noRemote = "Wayland_NoRemoteDesktopPortal";
  const std::vector<SessionCase> cases = {
      {"X11 session", {"x11", "", ":0", 0, 0}, DisplayBackend::X11, DisplayBackend::X11, "", ""},
      {"X11 session that also sees a compositor's socket",
       {"x11", "wayland-0", ":0", 5, 2},
       DisplayBackend::X11,
       DisplayBackend::X11,
       "",
       ""},
      {"Wayland session with the portal",
       {"wayland", "wayland-0", ":0", 5, 2},
       DisplayBackend::WaylandPortal,
       DisplayBackend::WaylandPortal,
       "",
       ""},
      {"Wayland session without a portal: XWayland is not taken",
       {"wayland", "wayland-0", ":0", 0, 0},
       DisplayBackend::WaylandNoPortal,
       DisplayBackend::WaylandNoPortal,
       "Wayland_NoScreenCastPortal",
       "Wayland_NoRemoteDesktopPortal"},
      {"Wayland with screen cast but no remote desktop (wlroots)",
       {"wayland", "wayland-1", "", 4, 0},
       DisplayBackend::WaylandPortal,
       DisplayBackend::WaylandNoPortal,
       "",
       "Wayland_NoRemoteDesktopPortal"},
      {"no session type, a compositor's socket",
       {"", "wayland-0", ":1", 5, 2},
       DisplayBackend::WaylandPortal,
       DisplayBackend::WaylandPortal,
       "",
       ""},
      {"tty session type with a compositor's socket",
       {"tty", "wayland-0", "", 0, 0},
       DisplayBackend::WaylandNoPortal,
       DisplayBackend::WaylandNoPortal,
       "Wayland_NoScreenCastPortal",
       "Wayland_NoRemoteDesktopPortal"},
      {"no session type, only DISPLAY",
       {"", "", ":0", 0, 0},
       DisplayBackend::X11,
       DisplayBackend::X11,
       "",
       ""},
      {"nothing at all",
       {"", "", "", 0, 0},
       DisplayBackend::NoDisplay,
       DisplayBackend::NoDisplay,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture and input are decided apart, each by its own portal version: versions 4 and 0 on
    // Wayland give WaylandPortal for capture with an empty key, and WaylandNoPortal for input with
    // its message key.
    auto choice = portal::chooseBackends(c.facts);
    EXPECT_EQ(choice.capture, c.capture) << portal::backendName(choice.capture);
    EXPECT_EQ(choice.input, c.input) << portal::backendName(choice.input);
    EXPECT_EQ(choice.captureMessageKey, c.captureKey);
    EXPECT_EQ(choice.inputMessageKey, c.inputKey);
  }
}

// The facts come from the environment and from the portal on the session bus.
TEST(DisplaySessionTest, FactsReadFromTheSessionAndItsPortal) {
  // Declared ahead of the inner blocks so that it outlives both fake portals, which are started on
  // it.
  portaltest::PrivateSessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "dbus-daemon could not start";
  {
    ScopedEnv env{
        {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":9"}};
    // No portal on the bus at all.
    auto facts = portal::currentSessionFacts();
    EXPECT_EQ(facts.waylandDisplay, "wayland-9");
    // Version 0 stands for a portal that is not there, so a missing portal and one lacking just
    // this interface lead to the same choice.
    EXPECT_EQ(facts.screenCastVersion, 0u);
    EXPECT_EQ(portal::chooseBackends(facts).captureMessageKey, "Wayland_NoScreenCastPortal");

    portaltest::FakePortal fake(bus, {"--no-remote-desktop"});
    ASSERT_TRUE(fake.ready());
    // The facts are a snapshot: the earlier copy still holds version 0, so they have to be read
    // again once the fake portal is up.
    facts = portal::currentSessionFacts();
    EXPECT_EQ(facts.screenCastVersion, 4u);
    EXPECT_EQ(facts.remoteDesktopVersion, 0u);
    auto choice = portal::chooseBackends(facts);
    EXPECT_EQ(choice.capture, DisplayBackend::WaylandPortal);
    EXPECT_EQ(choice.input, DisplayBackend::WaylandNoPortal);
  }
  {
    // An X11 session never asks the bus.
    ScopedEnv env{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", nullptr}, {"DISPLAY", ":9"}};
    // A portal runs here on purpose. Were the bus empty, the version of 0 expected below would
    // also come from a query that found nothing, and would not show that the question was never
    // asked.
    portaltest::FakePortal fake(bus);
    ASSERT_TRUE(fake.ready());
    auto facts = portal::currentSessionFacts();
    EXPECT_EQ(facts.screenCastVersion, 0u);
    EXPECT_EQ(portal::chooseBackends(facts).capture, DisplayBackend::X11);
  }
}

// A test's X server set up after the first question still counts: the environment is read
// each time.
TEST(DisplaySessionTest, TheProcessChoiceFollowsTheEnvironment) {
  {
    ScopedEnv env{
        {"XDG_SESSION_TYPE", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"DISPLAY", nullptr}};
    // This first answer is the one a cached choice would keep, and the X11 expectations after the
    // block would then fail.
    EXPECT_EQ(portal::systemBackendChoice().capture, DisplayBackend::NoDisplay);
  }
  ScopedEnv env{{"XDG_SESSION_TYPE", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"DISPLAY", ":5"}};
  EXPECT_EQ(portal::systemBackendChoice().capture, DisplayBackend::X11);
  EXPECT_EQ(portal::systemBackendChoice().input, DisplayBackend::X11);
}

}  // namespace

// Which session a share asks the portal for, and whether the portal can remember it: the
// README's "asks each time" cases are the rows with remembered false.
TEST(DisplaySessionTest, CastSessionPlanTable) {
  using Kind = portal::CastSessionPlan::Kind;
  // The plan holds the kind of session to ask for and whether the portal can remember the user's
  // answer.
  struct Row {
    uint32_t screenCast, remoteDesktop;
    bool remoteControl;
    portal::CastSessionPlan plan;
  };
  // A RemoteDesktop session is planned only when remote control is wanted and its version is at
  // least 1. Each kind is remembered by its own version: ScreenCast from 4, RemoteDesktop from 2.
  // So 4, 1, true gives RemoteDesktop not remembered, although the screen cast alone would be,
  // while 4, 0, true falls back to a remembered ScreenCast.
  const std::vector<Row> rows = {
      {4, 1, false, {Kind::ScreenCast, true}},     // GNOME 43: remembered without remote control
      {4, 1, true, {Kind::RemoteDesktop, false}},  // ... and asks each time with it
      {4, 2, true, {Kind::RemoteDesktop, true}},  {4, 2, false, {Kind::ScreenCast, true}},
      {4, 0, true, {Kind::ScreenCast, true}},  // no RemoteDesktop: no remote control
      {3, 0, false, {Kind::ScreenCast, false}},   {3, 1, true, {Kind::RemoteDesktop, false}},
  };
  // The rows have no names, so a failure prints the three inputs to tell which one it was.
  for (const auto& r : rows)
    EXPECT_EQ(portal::planCastSession(r.screenCast, r.remoteDesktop, r.remoteControl), r.plan)
        << r.screenCast << " " << r.remoteDesktop << " " << r.remoteControl;
}
