/*
 * Holds the list of preview windows in a map by Index and moves it to and from an XML file. Load
 * and Add only insert, so a new list is stored by calling Clear, then Add for each window, then
 * Save.
 */
#include "client/devices/stores/LayoutStore.h"

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"

LayoutStore::LayoutStore(const StoreContext& context) : context_(context) {}

LayoutStore& LayoutStore::GetInstance() {
  static LayoutStore store(ProcessStoreContext());
  return store;
}

bool LayoutStore::Load() {
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, context_.FilePath(kFile), &file_)) return false;
  // A document without the root Layout adds nothing; the result then depends on what the map
  // already held.
  if (doc.FindElement("Layout") && doc.EnterElement()) {
    while (doc.FindElement("Item")) {
      LayoutItem item;
      item.Index = StoreIntFromText(doc.GetAttribute("Index"));
      item.WndIndex = StoreIntFromText(doc.GetAttribute("WndIndex"));
      item.ChannelID = StoreIntFromText(doc.GetAttribute("ChannelID"));
      items_.emplace(item.Index, item);
    }
  }
  return !items_.empty();
}

void LayoutStore::Add(const LayoutItem& item) { items_.emplace(item.Index, item); }

bool LayoutStore::Get(int key, LayoutItem& item) const {
  const auto it = items_.find(key);
  if (it == items_.end()) return false;
  item = it->second;
  return true;
}

bool LayoutStore::Save() {
  CXmlDoc doc;
  doc.SetDocText(kRootText);
  doc.FindElement("Layout");
  doc.EnterElement();
  // The map's order writes the items by rising Index, whatever the order they were added in.
  for (const auto& [index, item] : items_) {
    doc.AddElement("Item", nullptr, 0);
    const XmlElemIndex element = doc.GetCurrentElement();
    doc.SetAttributeInt(element, "Index", item.Index);
    doc.SetAttributeInt(element, "WndIndex", item.WndIndex);
    doc.SetAttributeInt(element, "ChannelID", item.ChannelID);
  }
  doc.LeaveElement();
  // Asked before the save, since the file on disk may be one that Load could not read.
  if (!file_.MayWrite(context_.FilePath(kFile))) return false;
  return SaveStoreDocument(doc, context_.FilePath(kFile));
}

bool LayoutStore::Clear() {
  items_.clear();
  CXmlDoc doc;
  // The root text is already the complete empty document, so no element has to be entered or
  // added.
  doc.SetDocText(kRootText);
  if (!file_.MayWrite(context_.FilePath(kFile))) return false;
  return SaveStoreDocument(doc, context_.FilePath(kFile));
}
