#pragma once
// The texts the cloud library hands the cloud page with its events, read:
// the tree's items, the add-device result, and the invite's status and
// progress. They come from the network through the library, so every reader
// takes any bytes: a missing piece or key reads as empty (numbers as 0).
#include <optional>
#include <string>

// An event's text as the page keeps it: up to its length or a terminator
// counted in it; empty for no text.
std::string CloudEventText(const char* text, int length);

// A device of the account's tree (event DROVANE_EVENT_TREE_ITEM). Its pieces
// come with "%equal%" and "%comma%" for "=" and ";".
struct CloudTreeItem {
  std::string alias;
  std::string devId;
  int status = 0;  // 0 offline
};
// Folders come as items of four pieces; only devices have nine or more, so
// an item of fewer is none.
std::optional<CloudTreeItem> ReadCloudTreeItem(const std::string& text);

// "result=...;Count=...;DevFlag=...;audio=...;devid=...;alias=...;"
struct CloudAddResult {
  int result = 0;  // 1 added
  std::string devId;
};
CloudAddResult ReadCloudAddResult(const std::string& text);

// "devid=...;flag=...;", of the invite's answer and of its progress.
struct CloudInviteFlag {
  std::string devId;
  std::string flag;
};
CloudInviteFlag ReadCloudInviteFlag(const std::string& text);
