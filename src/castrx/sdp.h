#pragma once

// The few values of a session description (ANNOUNCE body) that the control handler uses.
// Every value points into the record's own copy and is null when its line is absent.
typedef struct sdp_s sdp_t;

sdp_t* sdp_init(const char* sdpdata, int sdpdatalen);
void sdp_destroy(sdp_t* sdp);

const char* sdp_get_connection(sdp_t* sdp);
const char* sdp_get_rtpmap(sdp_t* sdp);
const char* sdp_get_fmtp(sdp_t* sdp);
const char* sdp_get_rsaaeskey(sdp_t* sdp);
const char* sdp_get_fpaeskey(sdp_t* sdp);
const char* sdp_get_aesiv(sdp_t* sdp);
