/*
 * Decides by system version first and CPU brand second, so a 13.2 system gets ShareableContent
 * even with the brand "Apple", while 13.1 gets ScreenInput.
 */
#include "cast/paths/VideoCapturePath.h"

namespace cast {

VideoCapturePath videoCapturePathFor(const foundation::OSVersion& os, const std::string& cpuBrand) {
  if (os.atLeast(13, 2)) return VideoCapturePath::ShareableContent;
  return cpuBrand == "Apple" ? VideoCapturePath::ScreenInput : VideoCapturePath::DisplayStream;
}

VideoCapturePath videoCapturePathForCurrentSystem() {
  return videoCapturePathFor(foundation::ProcessInfo::osVersion(),
                             foundation::ProcessInfo::cpuBrand());
}

}  // namespace cast
