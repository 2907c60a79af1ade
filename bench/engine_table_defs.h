// The pieces a benchmark builds an engine table's definition from: one field
// descriptor, and one index of a single field encoded as the data file takes it.
#pragma once

#include <cstdint>

#include "engine/data_file.h"
#include "engine/index_file.h"

inline TFieldDescriptor Field(int number, const char* name, uint8_t type, uint8_t size = 0, uint8_t subtype = 0) {
  TFieldDescriptor f;
  f.SetFieldNumber(static_cast<int16_t>(number));
  f.SetFieldName(name);
  f.SetFieldType(type);
  f.SetSubtype(subtype);
  f.SetDeclaredSize(size);
  return f;
}

inline TDataFile::TIndexDefinition IndexDef(const char* name, uint16_t field, bool unique) {
  TIndexDescriptor d;
  d.Name = name;
  d.Unique = unique;
  d.FieldCount = 1;
  d.FieldNumbers[0] = field;
  TDataFile::TIndexDefinition bytes{};
  d.Encode(bytes.data());
  return bytes;
}
