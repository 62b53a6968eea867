#pragma once
// The program's two tools besides the start-up, each behind a switch of its
// own: the language-text look-up and the LAN camera search with a login to
// every camera found. Both print what they find and give the exit status.
#include <string>
#include <utility>
#include <vector>

#include "client/devices/net/LanSearch.h"

// Looks up each (section, key) in the language file of `languageId` under
// the app root and prints it; with none, the message-box texts of
// [SYS_STRING]. 0 when every key has a text, 1 when one has none or the
// language file is missing (each said on stderr).
int LookUpTexts(int languageId, std::vector<std::pair<std::string, std::string>> lookups);

// Searches the LAN and prints each camera that answered (one per address and
// device port); empty when none answered or the search could not start.
std::vector<LanSearchReply> SearchCameras(const LanSearchSettings& settings);

// Searches the LAN and logs in to channel 1 of every camera found with the
// default device credential of the app root's config.xml. 0 when at least one camera answered and every
// login connected.
int FindCameras(const LanSearchSettings& settings);
