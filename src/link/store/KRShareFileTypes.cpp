/*
 * Lists the file extensions a user may offer and finds the media type for a file address. One
 * static table, grouped by media type, feeds both the list and the lookup map, so a new extension
 * shows up in both. The table does not change once built, and each call returns its own copy of
 * the results, so callers need no locking.
 */
#include "link/store/KRShareFileTypes.h"

#include <utility>

namespace krlink {

namespace {

// The pointers refer to string literals, which live as long as the program.
struct MimeGroup {
  const char* mimeType;
  std::vector<const char*> extensions;
};

// Grouped by media type; the extensions keep their leading dot.
const std::vector<MimeGroup>& mimeGroups() {
  // Built on the first call, which C++ makes thread-safe. Each extension must start with a dot:
  // the list cuts off the first character unseen, and the lookup compares with the dot included.
  static const std::vector<MimeGroup> groups = {
      {"audio/cedara", {".mp1", ".ra", ".m4r", ".omg", ".dts", ".ac3", ".flac", ".ape"}},
      {"audio/x-mpeg", {".mp2", ".mp3", ".ogg", ".oga"}},
      {"application/x-android-drm-fl", {".fl"}},
      {"video/cedarx", {".flv", ".f4v", ".vob", ".pmp", ".3dm", ".3dv"}},
      {"video/3gpp", {".3gp", ".3gpp"}},
      {"video/3gpp2", {".3g2", ".3gpp2"}},
      {"application/vnd.android.package-archive", {".apk"}},
      {"video/x-ms-asf", {".asf"}},
      {"audio/aac-adts", {".aac"}},
      {"audio/amr", {".amr"}},
      {"audio/amr-wb", {".awb"}},
      {"video/x-msvideo", {".avi"}},
      {"image/bmp", {".bmp"}},
      {"text/plain",
       {".c", ".conf", ".cpp", ".h", ".java", ".log", ".prop", ".rc", ".sh", ".txt", ".xml"}},
      {"text/csv", {".csv"}},
      {"application/msword", {".doc", ".docx"}},
      {"application/msexcel", {".xls", ".xlsx"}},
      {"application/epub", {".epub"}},
      {"application/fb2", {".fb2"}},
      {"image/gif", {".gif"}},
      {"application/x-gtar", {".gtar"}},
      {"application/x-gzip", {".gz"}},
      {"text/html", {".htm", ".html"}},
      {"image/jpeg", {".jpeg", ".jpg"}},
      {"image/png", {".png"}},
      {"application/x-javascript", {".js"}},
      {"application/x-mpegurl", {".m3u"}},
      {"audio/mp4a-latm", {".m4a", ".m4b", ".m4p"}},
      {"video/vnd.mpegurl", {".m4u"}},
      {"video/x-m4v", {".m4v"}},
      {"video/quicktime", {".mov"}},
      {"video/mp4", {".mp4", ".mpg4"}},
      {"application/vnd.mpohun.certificate", {".mpc"}},
      {"video/mpeg", {".mpe", ".mpeg", ".mpg"}},
      {"audio/mpeg", {".mpga"}},
      {"application/vnd.ms-outlook", {".msg"}},
      {"audio/x-matroska", {".mka"}},
      {"audio/midi", {".mid", ".midi", ".xmf", ".rtttl", ".rtx", ".ota", ".mxmf"}},
      {"audio/x-scpls", {".pls"}},
      {"audio/x-mpegurl", {".m3u8"}},
      {"audio/sp-midi", {".smf"}},
      {"audio/imelody", {".imy"}},
      {"video/ogg", {".ogv"}},
      {"application/pdf", {".pdf"}},
      {"application/vnd.ms-powerpoint", {".pps", ".ppt", ".pptx"}},
      {"audio/x-pn-realaudio", {".ram", ".rm"}},
      {"application/x-rar-compressed", {".rar"}},
      {"video/vnd.rn-realvideo", {".rmvb"}},
      {"application/rtf", {".rtf"}},
      {"application/x-tar", {".tar"}},
      {"application/x-compressed", {".tgz"}},
      {"video/mp2ts", {".ts", ".tp", ".m2ts"}},
      {"audio/x-wav", {".wav"}},
      {"audio/x-ms-wma", {".wma"}},
      {"video/webm", {".webm"}},
      {"video/x-ms-wmv", {".wmv"}},
      {"image/vnd.wap.wbmp", {".wbmp"}},
      {"image/webp", {".webp"}},
      {"application/vnd.ms-works", {".wps"}},
      {"application/vnd.ms-wpl", {".wpl"}},
      {"application/x-compress", {".z"}},
      {"application/zip", {".zip"}},
      {"video/*", {".mkv"}},
  };
  return groups;
}

}  // namespace

// Keeps the table's order, so the list starts "mp1", "ra", "m4r" and is not sorted.
std::vector<std::string> KRShareFileTypes::getSupportedShareFileTypes() {
  std::vector<std::string> types;
  for (const auto& group : mimeGroups())
    for (const char* ext : group.extensions) types.emplace_back(ext + 1);
  return types;
}

// emplace() keeps the first entry for a key, so an extension placed in two groups would get the
// type of the earlier one.
std::map<std::string, std::string> KRShareFileTypes::getAllMimeType() {
  std::map<std::string, std::string> table;
  for (const auto& group : mimeGroups())
    for (const char* ext : group.extensions) table.emplace(ext, group.mimeType);
  return table;
}

// "backup.tar.gz" is looked up as ".gz" and gives "application/x-gzip". A dot in a folder name
// counts too: "dir.d/readme" is looked up as ".d/readme", which is not in the table.
std::string KRShareFileTypes::mimeTypeForFile(std::string_view address) {
  auto dot = address.rfind('.');
  if (dot == std::string_view::npos) return kUnknownMimeType;
  // The map is built anew on each call; for many files, keep one getAllMimeType() result instead.
  auto table = getAllMimeType();
  auto it = table.find(std::string(address.substr(dot)));
  return it == table.end() ? kUnknownMimeType : it->second;
}

}  // namespace krlink
