/*
 * Checks the discovery side of the link code from the search datagram to the sorted device list.
 * Hand-written replies, paired with a sender address, go through KRAnalysisData::deviceListInfo,
 * and the resulting Device records are compared field by field, including what happens to
 * malformed, oversized and excluded replies. The sorting tests build Device records directly and
 * check where unnamed devices land and that ties keep their order. Warnings are observed through a
 * log sink that lives as long as the capturing object.
 */
#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "link/KRAnalysisData.h"
#include "link/SearchMessage.h"
#include "platform/foundation/Log.h"

using namespace krlink;

namespace {

// Collects warnings while alive.
struct LogCapture {
  // Declared before id because members are initialised in order: the sink may write here as soon
  // as it is registered. The sink also holds this, so a LogCapture must stay where it was built.
  std::vector<std::string> lines;
  uint64_t id = foundation::addLogSink([this](const foundation::LogRecord& r) {
    if (r.level >= foundation::LogLevel::Warning) lines.push_back(r.message);
  });
  // The destructor body runs before the members are destroyed, so the sink is gone before lines
  // is.
  ~LogCapture() { foundation::removeLogSink(id); }
};

}  // namespace

TEST(SearchMessage, ExactBytes) {
  // The keyword length sits in bytes 12 to 15, most significant byte first, and counts the colon:
  // 13 letters plus ':' give 14. Sixteen zero bytes after the keyword bring the total to 12 + 4 +
  // 4 + 14 + 16 = 50.
  const uint8_t expected[50] = {
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,                    // 0..11
      0,   0,   0,   14,                                                           // keyword length
      0,   0,   0,   0,                                                            // 16..19
      'F', 'i', 'n', 'd', 'T', 'o', 'l', 'm', 'a', 'r', 'B', 'o', 'x', ':',        // 20..33
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 0,  // 34..49
  };
  auto bytes = SearchMessage::bytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            std::vector<uint8_t>(expected, expected + 50));
  EXPECT_EQ(SearchMessage::kPort, 48689);
}

TEST(KRAnalysisData, ReplyTable) {
  // For a reply with listed false the remaining expectations are not looked at.
  struct Case {
    const char* what;
    std::string reply;
    bool listed;
    std::string name;
    int64_t port;
    int64_t features;
    int64_t fps;
  };
  // Counting colon-separated fields from 0, field 1 is the name, 2 the decimal port, 5 the
  // features in hex and 6 the frame rate in hex, so 3C gives 60. At least three fields are needed.
  // A non-digit in a hex field still shifts the value by one digit: 1A0x becomes 0x1A00, while x1
  // stays 1. Hex values keep their low 32 bits and are then read as signed, so ffffffff is -1. A
  // port such as 70000 or -5 becomes 0 but the device stays listed.
  const Case cases[] = {
      {"three fields", "x:Room A:8121", true, "Room A", 8121, 0, 0},
      {"all seven", "KR:Hall:8121:a:b:100101:3C", true, "Hall", 8121, 0x100101, 60},
      {"six fields: features only", "KR:Hall:8121:a:b:ff", true, "Hall", 8121, 255, 0},
      {"non-numeric port", "KR:Hall:abc:a:b:1", true, "Hall", 0, 1, 0},
      {"port with trailing text", "KR:Hall:8121x", true, "Hall", 8121, 0, 0},
      {"hex quirk: 1A0 then a non-digit", "KR:N:1:a:b:1A0x", true, "N", 1, 0x1A00, 0},
      {"hex quirk: non-digit first", "KR:N:1:a:b:x1", true, "N", 1, 1, 0},
      {"empty hex field", "KR:N:1:a:b::", true, "N", 1, 0, 0},
      {"32-bit wrap is sign-extended", "KR:N:1:a:b:ffffffff", true, "N", 1, -1, 0},
      {"nine hex digits wrap in 32 bits", "KR:N:1:a:b:100000001", true, "N", 1, 1, 0},
      {"empty name is kept", "KR::8121", true, "", 8121, 0, 0},
      {"two fields", "KR:Room", false, "", 0, 0, 0},
      {"excluded model anywhere", "KR:Room:8121:TarnelBox81Max", false, "", 0, 0, 0},
      {"excluded model in the name", "KR:xTarnelBox81Maxx:8121", false, "", 0, 0, 0},
      {"not UTF-8",
       std::string("KR:Ro\xff"
                   "m:8121"),
       false, "", 0, 0, 0},
      {"out-of-range port is cleared", "KR:Hall:70000", true, "Hall", 0, 0, 0},
      {"negative port is cleared", "KR:Hall:-5", true, "Hall", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = KRAnalysisData::deviceListInfo({{"10.0.0.9", c.reply}});
    // ASSERT rather than EXPECT, because the code below indexes list[0]; a failure here ends the
    // whole test, not just this case.
    ASSERT_EQ(list.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(list[0]->mHostIp, "10.0.0.9");
    EXPECT_EQ(list[0]->mDevicename, c.name);
    EXPECT_EQ(list[0]->mPort, c.port);
    EXPECT_EQ(list[0]->mServer_features, c.features);
    EXPECT_EQ(list[0]->mFps, c.fps);
  }
}

TEST(KRAnalysisData, OwnSearchDatagramNeverListed) {
  auto bytes = SearchMessage::bytes();
  // Built from iterators so the zero bytes stay in the string. The datagram has a single colon, at
  // the end of the keyword, so it yields two fields and falls short of the three a reply needs.
  std::string datagram(bytes.begin(), bytes.end());
  EXPECT_TRUE(KRAnalysisData::deviceListInfo({{"10.0.0.1", datagram}}).empty());
}

TEST(KRAnalysisData, MalformedFieldsAreClampedAndLogged) {
  LogCapture log;
  // The name is 302 bytes long, and the cut falls among the ASCII letters, so the result has
  // exactly kMaxNameBytes bytes.
  std::string longName(300, 'n');
  longName += "\xc3\xa9";  // a two-byte character straddling nothing: still cut cleanly
  auto list = KRAnalysisData::deviceListInfo(
      {{"10.0.0.9", "KR:" + longName + ":8121:a:b:zz12:99999999999"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->mDevicename.size(), KRAnalysisData::kMaxNameBytes);
  EXPECT_TRUE(KRAnalysisData::isValidUtf8(list[0]->mDevicename));
  // A lower bound, so further warnings do not break the test. zz12 has non-digits, and 99999999999
  // has eleven hex digits, more than 32 bits can hold.
  EXPECT_GE(log.lines.size(), 3u);  // name, feature field, frame-rate field
}

TEST(KRAnalysisData, NameCutNeverSplitsACharacter) {
  // 127 ASCII bytes, then a 3-byte character across the 128-byte limit.
  std::string name = std::string(127, 'a') + "\xe2\x82\xac" + "tail";
  // The three-byte character would fill bytes 127 to 129, so it is dropped whole and the name ends
  // one byte short of the limit.
  auto list = KRAnalysisData::deviceListInfo({{"10.0.0.9", "KR:" + name + ":1"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->mDevicename, std::string(127, 'a'));
}

TEST(KRAnalysisData, KeepsInputOrder) {
  // "junk" has too few fields and is skipped without disturbing its neighbours; a later reply from
  // the same address is still listed.
  auto list = KRAnalysisData::deviceListInfo(
      {{"10.0.0.3", "x:C:1"}, {"10.0.0.1", "x:A:1"}, {"10.0.0.2", "junk"}, {"10.0.0.2", "x:B:1"}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->mDevicename, "C");
  EXPECT_EQ(list[1]->mDevicename, "A");
  EXPECT_EQ(list[2]->mDevicename, "B");
}

TEST(KRAnalysisData, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The four-byte sequence f4 90 80 80 would decode to U+110000, one past the last code point, and
  // a lone 80 is a continuation byte with no lead byte.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KRAnalysisData::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(SortDevices, TotalStableOrderByName) {
  // The address serves here as a tag that tells apart devices with equal names.
  auto make = [](std::string name, std::string ip) {
    auto d = std::make_shared<Device>();
    d->mDevicename = std::move(name);
    d->mHostIp = std::move(ip);
    return d;
  };
  std::vector<DevicePtr> list = {make("delta", "1"), make("", "2"),        make("alpha", "3"),
                                 make("delta", "4"), make("charlie", "5"), make("", "6")};
  sortDevicesByName(list);
  std::vector<std::string> ips;
  for (const auto& d : list) ips.push_back(d->mHostIp);
  // Missing names sort together (first), equal names keep their order.
  EXPECT_EQ(ips, (std::vector<std::string>{"2", "6", "3", "5", "1", "4"}));
}

TEST(SortDevices, LargeListWithMissingNamesStaysConsistent) {
  // With a comparison where a missing name equals everything, sorting is undefined behaviour
  // and a large list comes out unsorted. The total order keeps the named entries sorted.
  std::vector<DevicePtr> list;
  for (int i = 0; i < 200; ++i) {
    auto d = std::make_shared<Device>();
    // Every seventh name is missing. The rest repeat after 101 steps, so i = 1 and i = 102 both
    // give r37, and the list holds ties as well as gaps.
    d->mDevicename = i % 7 == 0 ? "" : "r" + std::to_string((i * 37) % 101);
    list.push_back(d);
  }
  sortDevicesByName(list);
  std::locale locale = std::locale::classic();
  try {
    // std::locale("") throws when the environment names a locale that is not installed; the
    // classic locale set above then stays in use.
    locale = std::locale("");
  } catch (const std::exception&) {
  }
  const auto& collate = std::use_facet<std::collate<char>>(locale);
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = list[i - 1]->mDevicename;
    const auto& b = list[i]->mDevicename;
    if (!a.empty() && !b.empty()) {
      // Neighbours may compare equal, since the list contains duplicate names.
      EXPECT_LE(collate.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()), 0)
          << a << " " << b;
    }
    // Fails when a named device is directly followed by an unnamed one, so passing for all
    // neighbours means the unnamed ones are at the front.
    EXPECT_FALSE(a.size() && b.empty()) << "missing names must not sit between named ones";
  }
}
