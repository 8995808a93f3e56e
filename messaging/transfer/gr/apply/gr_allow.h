// The attribute lines a GR partner's record may carry, per object class: the
// lines the partner's directory writes into its GR messages (the user's core
// data and the GR data collectors), and nothing else. A handler keeps only
// these and reports (by name, never by value) and drops every other line, so
// a record can never write an attribute its class does not replicate.
//
// Master-key lines ("key", "keysize", "keyversion") are fields of the record,
// not attribute lines: no class lists them.
//
// Callers accept GR messages only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: constant tables and pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/transfer/gr/qxmta_gr_compare.h"

namespace qx::transfer::gr {

// The attribute names "object_class" may carry; empty for a class with no
// list (every line of such a record is dropped).
std::span<const std::u16string_view> GRAllowedAttributes(std::u16string_view object_class);
// The object classes that have a list.
std::span<const std::u16string_view> GRAllowListClasses();

bool IsAllowedGRAttribute(std::u16string_view object_class, std::u16string_view name);

// True for a line whose value is a secret: a password, a salt, a key
// ("psswd" or "salt" in the name, or "key" itself). Reports and traces name
// such lines but never show their values.
bool IsSecretGRAttribute(std::u16string_view name);

// Removes from "attributes" (a record's lines: value at 2i, end mark at 2i+1)
// every line its class does not list, and lowers ulAttribQuantity. Returns
// the names removed, in order. The value list must hold two values per name
// (a shorter one is cut to the names that have both).
std::vector<std::u16string> DropUnlistedGRAttributes(_QXmta_UserAttributes* attributes);

}  // namespace qx::transfer::gr
