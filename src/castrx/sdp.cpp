#include "castrx/sdp.h"

#include <cstring>
#include <new>
#include <vector>

#include "castrx/castrx_require.h"

struct sdp_s {
  std::vector<char> data;
  const char* connection = nullptr;
  const char* rtpmap = nullptr;
  const char* fmtp = nullptr;
  const char* rsaaeskey = nullptr;
  const char* fpaeskey = nullptr;
  const char* aesiv = nullptr;
};

namespace {

void parseLine(sdp_s* sdp, char* line) {
  if (std::strlen(line) < 2 || line[1] != '=') return;
  if (line[0] == 'c') {
    sdp->connection = line + 2;
    return;
  }
  if (line[0] != 'a') return;
  char* name = line + 2;
  char* colon = std::strchr(name, ':');
  if (!colon) return;
  *colon = '\0';
  const char* value = colon + 1;
  if (std::strcmp(name, "rtpmap") == 0) {
    if (!sdp->rtpmap) sdp->rtpmap = value;
  } else if (std::strcmp(name, "fmtp") == 0) {
    if (!sdp->fmtp) sdp->fmtp = value;
  } else if (std::strcmp(name, "rsaaeskey") == 0) {
    sdp->rsaaeskey = value;
  } else if (std::strcmp(name, "fpaeskey") == 0) {
    sdp->fpaeskey = value;
  } else if (std::strcmp(name, "aesiv") == 0) {
    sdp->aesiv = value;
  }
}

}  // namespace

sdp_t* sdp_init(const char* sdpdata, int sdpdatalen) {
  CASTRX_REQUIRE(sdpdata && sdpdatalen >= 0);
  auto* sdp = new (std::nothrow) sdp_s();
  if (!sdp) return nullptr;
  sdp->data.assign(sdpdata, sdpdata + sdpdatalen);
  sdp->data.push_back('\0');

  // Lines end at LF (a CR before it goes too). A last line without LF is not read: a session
  // description always ends its lines.
  char* cursor = sdp->data.data();
  while (char* lf = std::strchr(cursor, '\n')) {
    *lf = '\0';
    if (lf > cursor && lf[-1] == '\r') lf[-1] = '\0';
    parseLine(sdp, cursor);
    cursor = lf + 1;
  }
  return sdp;
}

void sdp_destroy(sdp_t* sdp) { delete sdp; }

const char* sdp_get_connection(sdp_t* sdp) { return sdp->connection; }
const char* sdp_get_rtpmap(sdp_t* sdp) { return sdp->rtpmap; }
const char* sdp_get_fmtp(sdp_t* sdp) { return sdp->fmtp; }
const char* sdp_get_rsaaeskey(sdp_t* sdp) { return sdp->rsaaeskey; }
const char* sdp_get_fpaeskey(sdp_t* sdp) { return sdp->fpaeskey; }
const char* sdp_get_aesiv(sdp_t* sdp) { return sdp->aesiv; }
