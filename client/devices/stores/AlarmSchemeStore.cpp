/*
 * Keeps the alarm schemes in a map by ID and mirrors them in an XML file. Load fills the map from
 * the file, or CreateDefaults builds and saves a fresh set when the document cannot be loaded. Get
 * hands out copies, so a change reaches the store only through Update, which writes the whole file
 * at once. `file_` links the two directions: the load receives it, and Save asks it before writing
 * over the file.
 */
#include "client/devices/stores/AlarmSchemeStore.h"

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"

// Only the reference is kept, so the context must outlive the store. The map stays empty until
// Load is called.
AlarmSchemeStore::AlarmSchemeStore(const StoreContext& context) : context_(context) {}

AlarmSchemeStore& AlarmSchemeStore::GetInstance() {
  static AlarmSchemeStore store(ProcessStoreContext());
  return store;
}

bool AlarmSchemeStore::Load() {
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, context_.FilePath(kFile), &file_)) {
    CreateDefaults();
    return true;
  }
  if (!doc.FindElement("Schemes") || !doc.EnterElement()) return true;
  while (doc.FindElement("Item")) {
    AlarmScheme scheme;
    scheme.ID = StoreIntFromText(doc.GetAttribute("ID"));
    scheme.Name = doc.GetAttribute("Name");
    scheme.Sound = StoreIntFromText(doc.GetAttribute("Sound"));
    scheme.SoundDuration = StoreIntFromText(doc.GetAttribute("SoundDuration"));
    scheme.Record = StoreIntFromText(doc.GetAttribute("Record"));
    scheme.RecTime = StoreIntFromText(doc.GetAttribute("RecTime"));
    scheme.Preview = StoreIntFromText(doc.GetAttribute("Preview"));
    scheme.Capture = StoreIntFromText(doc.GetAttribute("Capture"));
    schemes_.emplace(scheme.ID, scheme);
  }
  return true;
}

void AlarmSchemeStore::CreateDefaults() {
  const int language = context_.LanguageId();
  for (int id = 1; id <= 10; ++id) {
    AlarmScheme scheme;
    scheme.ID = id;
    // The name is fixed in the language of this moment. It is saved as plain text, so a later
    // change of language does not rename the schemes.
    scheme.Name = StoreDefaultName("报警策略%d", "Alarm Scheme%d", "Esquema %d", language, id);
    scheme.Sound = 1;
    scheme.SoundDuration = 5;
    scheme.Record = 1;
    scheme.RecTime = 10;
    scheme.Preview = 1;
    scheme.Capture = 1;
    schemes_.emplace(id, scheme);
  }
  // The result is not needed: if the write fails, the defaults still serve from memory and Load
  // still returns true.
  Save();
}

bool AlarmSchemeStore::Get(int id, AlarmScheme& scheme) const {
  const auto it = schemes_.find(id);
  if (it == schemes_.end()) return false;
  scheme = it->second;
  return true;
}

bool AlarmSchemeStore::Update(int id, const AlarmScheme& scheme, std::string* error) {
  const auto it = schemes_.find(id);
  if (it == schemes_.end()) return false;
  // Copied before the assignment, since Save writes from the map: the new values must be in place
  // for the write, and the old ones at hand if it fails.
  const AlarmScheme old = it->second;
  it->second = scheme;
  if (Save(error)) return true;
  it->second = old;
  return false;
}

bool AlarmSchemeStore::Save(std::string* error) {
  CXmlDoc doc;
  doc.SetDocText(kRootText);
  doc.FindElement("Schemes");
  doc.EnterElement();
  for (const auto& [id, scheme] : schemes_) {
    doc.AddElement("Item", nullptr, 0);
    const XmlElemIndex item = doc.GetCurrentElement();
    doc.SetAttributeInt(item, "ID", scheme.ID);
    doc.SetAttribute(item, "Name", scheme.Name);
    doc.SetAttributeInt(item, "Sound", scheme.Sound);
    doc.SetAttributeInt(item, "SoundDuration", scheme.SoundDuration);
    doc.SetAttributeInt(item, "Record", scheme.Record);
    doc.SetAttributeInt(item, "RecTime", scheme.RecTime);
    doc.SetAttributeInt(item, "Preview", scheme.Preview);
    doc.SetAttributeInt(item, "Capture", scheme.Capture);
  }
  doc.LeaveElement();
  // A damaged file holds the operator's schemes: it goes aside first.
  if (!file_.MayWrite(context_.FilePath(kFile), error)) return false;
  return SaveStoreDocument(doc, context_.FilePath(kFile), error);
}
