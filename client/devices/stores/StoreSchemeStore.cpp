/*
 * Holds the record schedules in a map by ID and mirrors them to one XML file. Load fills the map
 * from the file, or falls back to defaults that are saved at once; Update changes one record and
 * saves the whole map. Each save passes the damaged-file guard that Load may have marked.
 */
#include "client/devices/stores/StoreSchemeStore.h"

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"

StoreSchemeStore::StoreSchemeStore(const StoreContext& context) : context_(context) {}

StoreSchemeStore& StoreSchemeStore::GetInstance() {
  static StoreSchemeStore store(ProcessStoreContext());
  return store;
}

bool StoreSchemeStore::Load() {
  CXmlDoc doc;
  // Passing file_ matters: the Save inside CreateDefaults then puts a damaged file aside before
  // writing.
  if (!LoadStoreDocument(doc, context_.FilePath(kFile), &file_)) {
    CreateDefaults();
    return true;
  }
  if (!doc.FindElement("Schedules") || !doc.EnterElement()) return true;
  while (doc.FindElement("Item")) {
    StoreScheme schedule;
    schedule.ID = StoreIntFromText(doc.GetAttribute("ID"));
    schedule.Name = doc.GetAttribute("Name");
    schedule.Scheme = doc.GetAttribute("Scheme");
    // emplace does not overwrite, so of two Items with the same ID the first one stays.
    schedules_.emplace(schedule.ID, schedule);
  }
  return true;
}

void StoreSchemeStore::CreateDefaults() {
  const int language = context_.LanguageId();
  for (int id = 1; id <= 10; ++id) {
    StoreScheme schedule;
    schedule.ID = id;
    schedule.Name = StoreDefaultName("存储策略%d", "Store Scheme%d", "Agenda %d", language, id);
    schedules_.emplace(id, schedule);
  }
  Save();
}

bool StoreSchemeStore::Get(int id, StoreScheme& schedule) const {
  const auto it = schedules_.find(id);
  if (it == schedules_.end()) return false;
  schedule = it->second;
  return true;
}

bool StoreSchemeStore::Update(int id, const StoreScheme& schedule, std::string* error) {
  const auto it = schedules_.find(id);
  if (it == schedules_.end()) return false;
  // The copy lets a failed save be undone, so memory and file do not drift apart.
  const StoreScheme old = it->second;
  it->second = schedule;
  if (Save(error)) return true;
  it->second = old;
  return false;
}

bool StoreSchemeStore::Save(std::string* error) {
  // The document is built anew from the map, so anything else the old file held is not carried
  // over.
  CXmlDoc doc;
  doc.SetDocText(kRootText);
  doc.FindElement("Schedules");
  doc.EnterElement();
  for (const auto& [id, schedule] : schedules_) {
    doc.AddElement("Item", nullptr, 0);
    const XmlElemIndex item = doc.GetCurrentElement();
    doc.SetAttributeInt(item, "ID", schedule.ID);
    doc.SetAttribute(item, "Name", schedule.Name);
    doc.SetAttribute(item, "Scheme", schedule.Scheme);
  }
  doc.LeaveElement();
  // A damaged file holds the operator's schemes: it goes aside first.
  if (!file_.MayWrite(context_.FilePath(kFile), error)) return false;
  return SaveStoreDocument(doc, context_.FilePath(kFile), error);
}
