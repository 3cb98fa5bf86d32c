#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace krfiles {

// What the downloader reads from outside itself: the server's Content-Range and the length
// record it keeps on disk (which anyone may have rewritten).

// The record's key for the file it left unfinished.
inline constexpr const char* kPartialFileKey = "KRPartialFile";

// "bytes <first>-<last>/<total>" ("*" total: unknown, 0). False for anything else or a range
// that is empty or lies past the total.
bool parseContentRange(const std::string& value, uint64_t& first, uint64_t& total);

// A length record's text as an object; an empty object when it is not one, or when it nests
// deeper than a peer document may (the record is amended and written back by code that
// recurses once per level; the downloader's own records are two levels deep).
nlohmann::json parseDownloadRecord(std::string_view text);

// The record says this downloader left the file at `path` (on that device, with that inode)
// unfinished. A record of any other shape says nothing.
bool recordOwnsPartial(const nlohmann::json& record, const std::string& path, uint64_t device,
                       uint64_t inode);

}  // namespace krfiles
