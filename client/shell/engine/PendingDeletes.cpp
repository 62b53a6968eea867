/*
 * Holds the list in memory and mirrors it to an XML file. Load replaces the list, lookups touch
 * memory alone, and a removal that finds its entry writes the remaining ones back.
 */
#include "client/shell/engine/PendingDeletes.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/Log.h"

PendingDeletes::PendingDeletes(std::filesystem::path file) : file_(std::move(file)) {}

void PendingDeletes::Load() {
  entries_.clear();
  std::error_code error;
  // With the error code this does not throw; a failed check counts as a missing file and leaves
  // the list empty without a warning.
  if (!std::filesystem::exists(file_, error)) return;
  CXmlDoc doc;
  if (!doc.LoadFile(file_) || !doc.FindElement("DeleteInfo") || !doc.EnterElement()) {
    platform::sys::LogWarning("pending deletes: " + file_.string() + " cannot be read; none taken from it");
    return;
  }
  while (doc.FindElement("Dir")) {
    std::string text = doc.GetText();
    if (!text.empty()) entries_.push_back(std::move(text));
  }
}

bool PendingDeletes::Save() const {
  CXmlDoc doc;
  doc.SetDocText(kStartText);
  doc.FindElement("DeleteInfo");
  doc.EnterElement();
  for (const std::string& entry : entries_) {
    if (!entry.empty()) doc.AddElement("Dir", entry);
  }
  if (doc.SaveFile(file_)) return true;
  platform::sys::LogWarning("pending deletes: " + file_.string() + " cannot be written");
  return false;
}

bool PendingDeletes::Contains(const std::string& stored) const {
  return std::find(entries_.begin(), entries_.end(), stored) != entries_.end();
}

bool PendingDeletes::Remove(const std::string& stored) {
  const auto found = std::find(entries_.begin(), entries_.end(), stored);
  if (found == entries_.end()) return false;
  // Only the first match goes: of two equal entries one stays listed.
  entries_.erase(found);
  // A failed write is only logged; the entry has left memory regardless.
  Save();
  return true;
}
