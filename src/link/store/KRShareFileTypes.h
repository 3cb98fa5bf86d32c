#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace krlink {

// Which files a user may offer to the receiver, and the media type sent with each.
class KRShareFileTypes {
 public:
  // The default media type for a file whose extension is not in the table.
  static constexpr const char* kUnknownMimeType = "*/*";

  // The 110 offerable extensions, without the dot.
  static std::vector<std::string> getSupportedShareFileTypes();
  // Extension with its leading dot, in lower case -> media type. Keys compare exactly, so
  // ".PDF" is not ".pdf".
  static std::map<std::string, std::string> getAllMimeType();
  // The media type of a file address: the text from its last "." to the end looked up in the
  // table; "*/*" without a dot or for an unknown extension.
  static std::string mimeTypeForFile(std::string_view address);
};

}  // namespace krlink
