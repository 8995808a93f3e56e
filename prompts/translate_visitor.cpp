/*
 * Resolves one component at a time into play items. visitComponent picks the route by type: a
 * fixed prompt goes through build_fid, a spoken variable through play_out, and both append their
 * texts to the context. A non-zero result ends the walk that AcceptComponents drives, with the
 * items appended so far left in place.
 */
#include "prompts/translate_visitor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "prompts/qxplan.h"

namespace qx::plan {
namespace {

inline constexpr int kPlayOutTexts = 512;  // entries of the translator's array

bool PrintVoice() {
    // Presence alone counts: a variable set to empty text also turns printing on.
    return std::getenv(kPrintVoiceVar) != nullptr;
}

}  // namespace

int TranslateVisitor::visitComponent(Component& c) {
    switch (c.type()) {
        case kFixedPrompt:
            return FixedPrompt(c);
        case kSpokenVariable:
            return SpokenVariable(c);
        default:
            // An unknown type adds no item and lets the walk go on.
            return 0;
    }
}

int TranslateVisitor::FixedPrompt(const Component& c) {
    char16_t fid[kResolveFidUnits] = {};
    int rc = imports_.build_fid(context_.language, context_.customer, c.value(), fid, kResolveFidUnits);
    if (rc != 0) {
        if (PrintVoice()) std::printf("Error=%d\n", rc);
        return rc;
    }
    // The bounded length keeps the view inside the buffer even if no terminator was written.
    std::u16string_view text(fid, qx::text::LengthBounded(fid, kResolveFidUnits));
    return context_.AppendItem(text) ? 0 : QXPLAN_E_ITEMS_FULL;
}

int TranslateVisitor::SpokenVariable(const Component& c) {
    const char* variable = context_.Variable(c.value());
    if (variable == nullptr) {
        std::fputs(
            "\n  ***ERROR:Variable not resolved! VoiceSentence definition does not match the Template "
            "definition!\n\n",
            stderr);
        // An unresolved variable is reported but does not end the walk, so the remaining
        // components still resolve.
        return 0;
    }
    std::u16string text = qx::text::FromUtf8(variable);
    if (text.size() > kVariableUnits) text.resize(kVariableUnits);
    // The entries must start as null: the append loop stops at the first null, and the last loop
    // frees all 512, where free does nothing for null.
    char16_t* texts[kPlayOutTexts] = {};
    if (PrintVoice()) {
        std::printf("QXvtran_PlayOut: lang=%d, cust=%d, type=%d, value=%s ... ", context_.language,
                    context_.customer, c.subtype(), qx::text::ToUtf8(text).c_str());
    }
    int rc = imports_.play_out(context_.language, context_.customer, c.subtype(), text.c_str(), texts);
    int result = 0;
    if (rc == 0) {
        for (char16_t* t : texts) {
            if (t == nullptr) break;
            if (result == 0 && !context_.AppendItem(std::u16string_view(t, qx::text::Length(t)))) {
                result = QXPLAN_E_ITEMS_FULL;
            }
        }
    } else if (PrintVoice()) {
        std::printf("QXvtran_PlayOut,error=%d\n", rc);
    }
    // Every text the translator made is ours to free, also after a failure.
    for (char16_t* t : texts) std::free(t);
    return result;
}

}  // namespace qx::plan
