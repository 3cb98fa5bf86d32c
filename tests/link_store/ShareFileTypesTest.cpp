/*
 * Pins the lookup from a file address to its media type, and checks that the list of shareable
 * types and the lookup table hold the same extensions.
 */
#include <gtest/gtest.h>

#include <set>

#include "link/store/KRShareFileTypes.h"

using krlink::KRShareFileTypes;

TEST(ShareFileTypes, MediaTypeLookups) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/a/report.pdf", "application/pdf"},
      {"/Users/a/report.PDF", "*/*"},  // keys are case-sensitive
      {"/Users/a/noextension", "*/*"},
      {"/Users/a/archive.unknown", "*/*"},
      {"song.aac", "audio/aac-adts"},
      {"song.mp2", "audio/x-mpeg"},
      {"list.m3u", "application/x-mpegurl"},
      {"list.m3u8", "audio/x-mpegurl"},
      {"film.mkv", "video/*"},
      {"slides.pptx", "application/vnd.ms-powerpoint"},
      {"my.files/notes.txt", "text/plain"},
      {"my.files/notes", "*/*"},  // the last dot is in a folder name: no such extension
      {"a.tar.gz", "application/x-gzip"},
      {"clip.ts", "video/mp2ts"},
      {"x.z", "application/x-compress"},
      {"", "*/*"},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(KRShareFileTypes::mimeTypeForFile(address), expected) << address;
}

TEST(ShareFileTypes, OfferableTypesMatchTheTable) {
  auto types = KRShareFileTypes::getSupportedShareFileTypes();
  auto table = KRShareFileTypes::getAllMimeType();
  EXPECT_EQ(types.size(), 110u);
  EXPECT_EQ(table.size(), 110u);
  // A set drops duplicates, so 110 here means all listed types differ. With each one found in a
  // table of 110, the two match one to one.
  EXPECT_EQ(std::set<std::string>(types.begin(), types.end()).size(), 110u);
  for (const auto& type : types) {
    EXPECT_EQ(type.find('.'), std::string::npos) << type;
    EXPECT_TRUE(table.count("." + type)) << type;
  }
  for (const auto& [ext, mime] : table) {
    EXPECT_EQ(ext[0], '.');
    // Keys hold no capitals, which is why report.PDF misses the table.
    for (char ch : ext) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << ext;
  }
}
