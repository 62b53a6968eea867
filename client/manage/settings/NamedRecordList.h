#pragma once
// What the schedule and scheme dialogs share: the list of the ten named
// records of their store (a row per record: number, id, name) and the checks
// of a new name. `Store` has Get(id, Record&) and Records have a Name.
#include <string>

#include "client/devices/stores/StoreFile.h"
#include "client/manage/settings/SettingsTexts.h"
#include "platform/ui/ListView.h"

inline constexpr int kNamedRecordFirstId = 1;
inline constexpr int kNamedRecordLastId = 10;
inline constexpr int kNamedRecordIdColumn = 1;
inline constexpr int kNamedRecordNameColumn = 2;

// Empties the list, then appends a row for each of ids 1..10 the store holds
// ("%d" row number from 1, "%d" id, name); the first row is selected. The id
// of the first row; 0 when there is none.
template <class Record, class Store>
int FillNamedRecordList(ui::ListView& list, const Store& store) {
  list.DeleteAllItems();
  int first = 0;
  for (int id = kNamedRecordFirstId; id <= kNamedRecordLastId; ++id) {
    Record record;
    if (!store.Get(id, record)) continue;
    const int row = list.InsertItem(list.GetItemCount(), std::to_string(list.GetItemCount() + 1));
    list.SetItemText(row, kNamedRecordIdColumn, std::to_string(id));
    list.SetItemText(row, kNamedRecordNameColumn, record.Name);
    if (row == 0) {
      list.SetItemState(0, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
      first = id;
    }
  }
  return first;
}

// The id a row shows.
inline int NamedRecordRowId(const ui::ListView& list, int row) {
  return StoreIntFromText(list.GetItemText(row, kNamedRecordIdColumn));
}

// The checks of a name about to be saved for the record of `row`: an empty
// name shows [MSG_STRING] IDS_NAME_EMPTY; a name another record of ids 1..10
// has exactly (case counts) shows IDS_DUPLICATE_NAME and puts the row's
// stored name back into `name`. True when the name may be saved.
template <class Record, class Store>
bool CheckRecordName(ui::Window* parent, const Store& store, const ui::ListView& list, int row, std::string& name) {
  if (name.empty()) {
    ShowTipsMessage(parent, "IDS_NAME_EMPTY");
    return false;
  }
  const int id = NamedRecordRowId(list, row);
  for (int other = kNamedRecordFirstId; other <= kNamedRecordLastId; ++other) {
    Record record;
    if (other != id && store.Get(other, record) && record.Name == name) {
      ShowTipsMessage(parent, "IDS_DUPLICATE_NAME");
      name = list.GetItemText(row, kNamedRecordNameColumn);
      return false;
    }
  }
  return true;
}
