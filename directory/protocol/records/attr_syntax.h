// Attribute syntaxes: how the values of an attribute type are normalised before
// they are compared. The table maps attribute types (compared without regard to
// ASCII case) to syntax flags; a type that is not in the table has the
// case-ignore string syntax, which is what every attribute of this directory
// has, so the table is normally empty.
//
// Thread-safety: fill the table at start-up, before any request is served;
// look-ups may then run on any thread at once. attr_syntax_add and
// attr_syntax_release must not run beside look-ups.
// Ownership: the table keeps its own copies of the types.
#pragma once

// Syntax flags. On the wire between front end and back end: never renumber.
inline constexpr int kSyntaxCaseIgnore = 0x01;  // compare ignoring ASCII case (upper-cased)
inline constexpr int kSyntaxTelephone = 0x08;   // with case-ignore: spaces and "-" do not count
inline constexpr int kSyntaxDn = 0x10;          // with case-ignore: the value is a DN

// Returns the syntax flags of "type": its entry in the table, else
// kSyntaxCaseIgnore. A null type has kSyntaxCaseIgnore.
int attr_type_syntax(const char* type);

// Records "syntax" for "type" (a copy of the text is kept). Returns 0, or -1
// when the type is already in the table (the table is unchanged). REQUIRES:
// "type" is not null.
int attr_syntax_add(const char* type, int syntax);

// Empties the table. Returns the number of types it held.
int attr_syntax_release();
