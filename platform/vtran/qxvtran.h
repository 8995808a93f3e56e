// Voice sentence translation stand-in: turns the text of one spoken variable
// into the names of the prompts that a voice service plays for it, one text per
// prompt, in playing order. It covers exactly three ways of speaking, chosen by
// "subtype":
//   kQXvtranDigits (0): a string of decimal digits, spoken one by one:
//       "407" -> "digit_4", "digit_0", "digit_7".
//   kQXvtranNumber (1): a whole number from 0 to 999999999 in decimal, spoken
//       as a cardinal: "1234" -> "number_1", "thousand", "number_2", "hundred",
//       "number_30", "number_4"; "0" -> "number_0"; groups use "million" and
//       "thousand", tens below 20 are one prompt ("number_13").
//   kQXvtranDate (2): a date "YYYYMMDD" (month 01-12, day 01-31), spoken as
//       "month_MM", "day_D" and the year as a number: "20260314" ->
//       "month_03", "day_14", "number_2", "thousand", "number_20", "number_6".
// Any other subtype, an empty text or a text outside the forms above is refused.
// Language and customer are passed through by the voice service; this stand-in
// speaks every language the same way and ignores both.
//
// Thread-safety: pure; any thread.
// Ownership: on success every text stored in "out" is allocated with malloc and
// belongs to the caller, who releases it with free().
#pragma once

inline constexpr int kQXvtranMaxTexts = 512;  // entries of the caller's array

inline constexpr int kQXvtranDigits = 0;
inline constexpr int kQXvtranNumber = 1;
inline constexpr int kQXvtranDate = 2;

// Result codes of QXvtran_PlayOut.
inline constexpr int kQXvtranOk = 0;
inline constexpr int kQXvtranBadSubtype = 1;  // not one of the three ways above
inline constexpr int kQXvtranBadText = 2;     // null, empty or not of the subtype's form
inline constexpr int kQXvtranNoMemory = 3;

// Fills "out" from its start with the prompt texts of "text" spoken as
// "subtype"; the entries after the last text are left as they were (the caller
// passes them null). Returns kQXvtranOk.
// REQUIRES: "out" has kQXvtranMaxTexts entries.
// On error: one of the codes above; "out" is left as it was.
int QXvtran_PlayOut(int language, int customer, int subtype, const char16_t* text, char16_t** out);
