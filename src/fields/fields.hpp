#pragma once
// The field codec: every field type and the amount.
//
// Contract of every field type T: Size() is the length of the wire form;
// Serialize() returns fresh bytes; SerializeTo(out) appends the same bytes
// (what composite records use, so a record serialises into one buffer) and
// appends nothing on error; Parse(buf, pos) copies what it reads and returns
// the position behind the field, or an error.

#include "fields/amount.hpp"
#include "fields/byte_strings.hpp"
#include "fields/hash.hpp"
#include "fields/integers.hpp"
#include "fields/satoshi.hpp"
#include "fields/signs.hpp"
#include "fields/texts.hpp"
