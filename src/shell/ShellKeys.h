/*
 * Holds string constants only, each defined once and shared by the files that include it.
 */
#pragma once

// User-default keys and values the application shell reads and writes.
namespace korvia::keys {

// Prefixes and capitals differ from entry to entry; respelling a key would miss what was saved
// under the old one.
inline constexpr char kFirstTimeInstallPkg[] = "KorviaFirstTimeInstallPkg";
inline constexpr char kNotFirstTimeInstallPkg[] = "NotFirstTimeInstallPkg";
inline constexpr char kClientFirstTimeInstall[] = "KorviaClientFirstTimeInstall";
inline constexpr char kIsFirstTimeInstall[] = "isFirstTimeInstall";
inline constexpr char kNotFirstTimeInstall[] = "notFirstTimeInstall";
inline constexpr char kClientName[] = "KorviaMacClientName";
inline constexpr char kAutoAccept[] = "KorviaMacClientAutoAccept";
inline constexpr char kRsAskFirstTime[] = "rsAskFirstTime";
inline constexpr char kAxAskFirstTime[] = "axAskFirstTime";
inline constexpr char kHasTappedGetStarted[] = "hasTappedGetStarted";

}  // namespace korvia::keys
