#pragma once

// A small writer of binary property lists ("bplist00"), for the fake receiver's replies.
// Written from the published format description; it shares nothing with the sender.

#include <cstdint>
#include <vector>

#include "support/sessionfake/BplistReader.h"

namespace fakecast {

// Dictionaries, arrays, non-negative integers, booleans and ASCII strings (keys included).
std::vector<uint8_t> writeBplist(const BValue& root);

BValue bInt(int64_t v);
BValue bString(std::string s);
BValue bArray(std::vector<BValue> items);
BValue bDict(std::vector<BEntry> entries);

}  // namespace fakecast
