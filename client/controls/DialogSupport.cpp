#include "client/controls/DialogSupport.h"

#include <cstdio>

void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize) {
  if (!dx.m_bSaveAndValidate || dx.Failed() || fieldSize == 0 || text.size() < fieldSize) return;
  char message[128];
  std::snprintf(message, sizeof message, ui::kMaxCharsMessage, static_cast<int>(fieldSize - 1));
  dx.Fail(id, message);
}
